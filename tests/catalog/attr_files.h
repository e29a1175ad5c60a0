// tests/catalog/attr_files.h: a temporary attribute directory and a fresh global catalog per test.
#ifndef KSH_TESTS_CATALOG_ATTR_FILES_H
#define KSH_TESTS_CATALOG_ATTR_FILES_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"

class AttrDirectory {
 public:
  AttrDirectory() {
    std::string pattern = testing::TempDir() + "ksh_attr_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    path_ = mkdtemp(buffer.data());
  }
  ~AttrDirectory() {
    for (const std::string& file : files_) unlink((path_ + "/" + file).c_str());
    rmdir(path_.c_str());
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(path_ + "/" + name) << text;
    files_.push_back(name);
  }
  const char* c_str() const { return path_.c_str(); }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Each test starts with no global catalog and leaves none behind.
class FreshCatalog : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    delete WSQL_CatalogPtr;
    WSQL_CatalogPtr = nullptr;
  }
};

#endif
