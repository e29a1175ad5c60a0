// tests/server/hub_file_test.cpp: the hub file's rewrites, the media type table, the published
// service name and the hub list search.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/bss1.h"
#include "request/hub.h"
#include "server/file_server.h"
#include "server/server_start.h"
#include "server/service_binding.h"

namespace {

// Tests changes to a hub file on disk along with some lookups that need no running daemon. The
// file tests write a small file into a temporary folder, let WSQL_Remove_Hubs rewrite it and read
// it back. The folder is made on first use, and KSH_DIRECTORY is pointed at it then, so
// writeHubFile() has to run before the code under test.
std::string folder() {
  static std::string path = [] {
    char name[] = "/tmp/hub-file-test-XXXXXX";
    std::string made = mkdtemp(name);
    BSS1_SetEnv("KSH_DIRECTORY", made.c_str());
    return made;
  }();
  return path;
}

void writeHubFile(const std::string& text) {
  BSS1_SetEnv("KSH_HUB_FILE", "hubs_test.xml");
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(folder() + "/hubs_test.xml") << text;
}

std::string readHubFile() {
  std::ifstream in(folder() + "/hubs_test.xml");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string entry(int n) {
  return "\n<HUB>\n<QMX_Name>H" + std::to_string(n) + "</QMX_Name>\n<Alias>a" + std::to_string(n) +
         "</Alias>\n</HUB>\n";
}

// The list is worked through in step with the file: "#3#1" drops only H3, because entry 1 has
// already gone by when its number comes up. A list without numbers drops nothing and still returns
// 0.
TEST(RemoveHubs, DropsTheNumberedEntriesInAscendingLists) {
  static const struct {
    const char* list;
    const char* kept;
    const char* dropped;
  } kCases[] = {{"#1#3", "H2", "H1 H3"},
                {"#3#1", "H1 H2", "H3"},
                {"#2", "H1 H3", "H2"},
                {"x", "H1 H2 H3", ""}};
  for (const auto& c : kCases) {
    writeHubFile("<ENTERPRISE>" + entry(1) + entry(2) + entry(3) + "</ENTERPRISE>\n");
    EXPECT_EQ(0, WSQL_Remove_Hubs(c.list)) << c.list;
    std::string text = readHubFile();
    // Splitting at blanks turns an empty string into no names, so its loop does not run.
    std::istringstream kept(c.kept), dropped(c.dropped);
    for (std::string name; kept >> name;)
      EXPECT_NE(std::string::npos, text.find("<QMX_Name>" + name + "<")) << c.list << "\n" << text;
    for (std::string name; dropped >> name;)
      EXPECT_EQ(std::string::npos, text.find("<QMX_Name>" + name + "<")) << c.list << "\n" << text;
    EXPECT_NE(std::string::npos, text.find("</ENTERPRISE>")) << c.list;
  }
}

TEST(RemoveHubs, KeepsTheRootAfterAOneLineEntry) {
  writeHubFile("<ENTERPRISE>\n<HUB><QMX_Name>H1</QMX_Name><Alias>a</Alias></HUB>\n</ENTERPRISE>\n");
  EXPECT_EQ(0, WSQL_Remove_Hubs("#1"));
  EXPECT_EQ("<ENTERPRISE>\n</ENTERPRISE>\n", readHubFile());
}

TEST(RemoveHubs, KeepsTheBackupOfThePreviousFile) {
  std::string before = "<ENTERPRISE>" + entry(1) + "</ENTERPRISE>\n";
  writeHubFile(before);
  EXPECT_EQ(0, WSQL_Remove_Hubs("#1"));
  // The backup stands beside the file, with "_" before and "~" after its name.
  std::ifstream backup(folder() + "/_hubs_test.xml~");
  std::stringstream text;
  text << backup.rdbuf();
  EXPECT_EQ(before, text.str());
}

// For "my.page.htm" the extension is "page.htm", which gets the same value as a.png and not the 6
// of a.htm.
TEST(MediaType, FollowsTheExtensionAfterTheFirstPoint) {
  static const struct {
    const char* name;
    KDH1_media_t media;
  } kCases[] = {{"a.htm", 6},  {"a.HTML", 6}, {"a.txt", 2},   {"a.kpl", 2},
                {"a.xml", 17}, {"a.xsl", 17}, {"a.wsdl", 17}, {"a.css", 16},
                {"a.pdf", 60}, {"a.png", 44}, {"readme", 2},  {"my.page.htm", 44}};
  for (const auto& c : kCases)
    EXPECT_EQ(c.media, WSQL_FileServer::determineMediaType(c.name)) << c.name;
}

TEST(PublishedName, CutsMsAndAppendsTheIdentifier) {
  WSQL_Hub hub("HUB", "soap", "a", nullptr);
  hub.setServerPath("", "HUB_ms");
  char name[256];
  BSS1_SetEnv("KSH_SERVICEPOINT", nullptr);
  WSQL_PublishedName(&hub, name, sizeof name);
  EXPECT_STREQ("HUB_qmx", name);
  BSS1_SetEnv("KSH_SERVICEPOINT", "node");
  WSQL_PublishedName(&hub, name, sizeof name);
  EXPECT_STREQ("node_qmx", name);
  // 260 characters do not fit the 256-byte buffer, so the test expects no part of this value in
  // the name.
  BSS1_SetEnv("KSH_SERVICEPOINT", std::string(260, 'p').c_str());
  WSQL_PublishedName(&hub, name, sizeof name);
  EXPECT_EQ(std::string::npos, std::string(name).find("ppp")) << name;
  BSS1_SetEnv("KSH_SERVICEPOINT", nullptr);
}

TEST(SearchHubList, IgnoresCase) {
  LinkedList list(static_cast<WSQL_Lock*>(nullptr), nullptr);
  WSQL_Hub one("H1", "one", "First", nullptr), two("H2", "two", "Second", nullptr);
  list.AppendEntry(&one);
  list.AppendEntry(&two);
  LinkedList* saved = gHubList;
  gHubList = &list;
  EXPECT_EQ(&two, searchHubList("SECOND"));
  EXPECT_EQ(&one, searchHubList("first"));
  EXPECT_EQ(nullptr, searchHubList("third"));
  // The list is local to this test, so the global must not keep pointing at it.
  gHubList = saved;
}

}  // namespace
