// tests/catalog/directory_reader_test.cpp: the directory reader the attribute scan runs on.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "attr_files.h"
#include "platform/bss1.h"
#include "platform/kglqp.h"

namespace {

// These tests open a folder, read its entries until the reader returns nonzero, and close it
// again. ReadAll does this for the first two tests, returning the names in the order read and
// passing back the directory reported for the last entry; with no entries that string stays
// untouched. The last test calls the functions directly to check what they refuse.
std::vector<std::string> ReadAll(const char* name, std::string* directory) {
  std::vector<std::string> names;
  KGLQP_Dir* handle = nullptr;
  EXPECT_EQ(0, kglqpopd(name, 'R', &handle)) << name;
  char entryName[KGLQP_NAME_SIZE];
  KGLQP_Entry* entry = nullptr;
  while (kglqprdd(handle, entryName, &entry) == 0) {
    names.push_back(entryName);
    char full[KGLQP_NAME_SIZE], dir[KGLQP_NAME_SIZE], reserved[3];
    EXPECT_EQ(0, kglqpqdr(entry, full, dir, reserved)) << entryName;
    *directory = dir;
  }
  EXPECT_EQ(nullptr, entry);
  EXPECT_EQ(0, kglqpcld(handle));
  return names;
}

TEST(DirectoryReader, ListsRegularFilesInNameOrder) {
  AttrDirectory dir;
  dir.Write("b.atr", "x");
  dir.Write("a.atr", "x");
  dir.Write("c.txt", "x");
  std::string sub = std::string(dir.c_str()) + "/sub.atr";
  // The folder's name ends like the attribute files, so its absence from the result shows that the
  // entry's kind decides, not its name.
  ASSERT_EQ(0, mkdir(sub.c_str(), 0700));
  std::string directory;
  std::vector<std::string> names = ReadAll(dir.c_str(), &directory);
  rmdir(sub.c_str());
  EXPECT_EQ((std::vector<std::string>{"a.atr", "b.atr", "c.txt"}), names);
  EXPECT_EQ(dir.c_str(), directory);
}

TEST(DirectoryReader, AnEnvironmentNameReachesTheDirectoryItHolds) {
  AttrDirectory dir;
  dir.Write("k.atr", "x");
  BSS1_SetEnv("KSH_TEST_ATTR_DIR", dir.c_str());
  std::string directory;
  EXPECT_EQ(std::vector<std::string>{"k.atr"}, ReadAll("KSH_TEST_ATTR_DIR", &directory));
  BSS1_SetEnv("KSH_TEST_ATTR_DIR", nullptr);
  EXPECT_EQ(dir.c_str(), directory);
}

TEST(DirectoryReader, RefusesMissingFoldersAndOtherModes) {
  // The handle starts out non-null so that the check after the failed open proves it was cleared.
  KGLQP_Dir* handle = reinterpret_cast<KGLQP_Dir*>(1);
  EXPECT_NE(0, kglqpopd("/nonexistent/folder", 'R', &handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_NE(0, kglqpopd(".", 'W', &handle));
  EXPECT_EQ(nullptr, handle);
  EXPECT_EQ(5, kglqprdd(nullptr, nullptr, nullptr));
  EXPECT_EQ(0, kglqpcld(nullptr));
}

}  // namespace
