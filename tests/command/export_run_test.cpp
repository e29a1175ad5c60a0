// tests/command/export_run_test.cpp: whole runs of the command against the fake host, writing
// export files into a temporary folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command/export_state.h"
#include "fake_host.h"
#include "xml/ksh_xml.h"

namespace {

// Each test sets up policies, answers or failures in the fake host, runs the whole command through
// RunCommand, and compares the return code, the message and the files written. SetUp creates a
// fresh folder and points the fake host at it, and TearDown deletes it. Between runs inside one
// test the files stay, so a later run meets those of an earlier one. The host's records of
// statements and questions also carry over, which is why some tests clear them before the next
// run.
class ExportRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array, and dir is
    // copied from it only afterwards.
    char pattern[] = "/tmp/kui_export_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir = pattern;
    ResetFakeHost(dir);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }
  std::string file(const std::string& type, const std::string& name) {
    return dir + "/" + type + "/" + name + ".xml";
  }
  bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
  }
  // A missing file and an empty one both give an empty string. The overwrite test uses this to
  // tell rewritten files from truncated ones.
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every file below dir (relative names), so a test can see exactly what was written.
  std::set<std::string> written() {
    std::set<std::string> names;
    DIR* top = opendir(dir.c_str());
    // A folder that cannot be opened counts as one without entries, here and in the inner loop,
    // and a null handle is never passed to readdir or closedir.
    while (dirent* type = top != nullptr ? readdir(top) : nullptr) {
      // This passes over "." and "..", and with them other names that start with a point.
      if (type->d_name[0] == '.') continue;
      std::string sub = dir + "/" + type->d_name;
      DIR* d = opendir(sub.c_str());
      while (dirent* f = d != nullptr ? readdir(d) : nullptr)
        if (f->d_name[0] != '.') names.insert(std::string(type->d_name) + "/" + f->d_name);
      if (d != nullptr) closedir(d);
    }
    if (top != nullptr) closedir(top);
    return names;
  }
  // The file parses, holds POLICY with two TABLE elements, and the policy's name and text.
  void expectPolicyFile(const std::string& path, const FakePolicy& policy) {
    std::string text = read(path);
    KSH_XML document;
    ASSERT_EQ(0u, document.parseMessage(text.data(), static_cast<unsigned>(text.size())))
        << path << ": " << (document.lastError ? document.lastError : "") << "\n"
        << text;
    ASSERT_STREQ("POLICY", document.root->tagName) << path;
    EXPECT_EQ(2, document.root->children.Count()) << path;
    char* value = nullptr;
    int length = 0;
    ASSERT_EQ(0u, document.getElementValue("PCYNAME", &value, &length, nullptr, KSH_AnyParent()));
    EXPECT_EQ(policy.name, value) << path;
    ASSERT_EQ(0u, document.getElementValue("TEXT", &value, &length, nullptr, KSH_AnyParent()));
    EXPECT_EQ(policy.text, value) << path;
    EXPECT_NE(std::string::npos, text.find("<QIBCLASSID>5130</QIBCLASSID><AUTOSTART>")) << path;
    // The closing tag has 9 characters and the two line ends make 11, so the plain form must
    // finish with an empty line.
    EXPECT_EQ("</POLICY>\n\n", text.substr(text.size() - 11)) << path;
  }
  const FakePolicy& policy(const std::string& name) {
    for (const FakePolicy& p : fake.policies)
      if (p.name == name) return p;
    // An unknown name yields an empty policy, which lets the comparisons fail with a message. It
    // is static because the function returns a reference that has to outlive the call.
    static FakePolicy none;
    return none;
  }

  std::string dir;
  std::string message;
};

TEST_F(ExportRun, WithoutOptionsExportsEveryPolicyByAffinity) {
  EXPECT_EQ(0, RunCommand({}, &message));
  EXPECT_EQ("015I@S@2@HP@" + dir, message);
  EXPECT_EQ((std::set<std::string>{"NT/NT_CPU_&_Memory.xml", "Others/All_Systems.xml",
                                   "Others/Unassigned.xml", "UX/UX_Disk.xml", "UX/UX_O'Brien.xml"}),
            written());
  for (const FakePolicy& p : fake.policies) {
    // Policies without an affinity, or with one that starts with '#', belong in the Others folder;
    // the rest go by the product that the fake host assigns to their affinity.
    std::string type =
        p.affinity.empty() || p.affinity[0] == '#' ? "Others" : fake.productOfAffinity[p.affinity];
    expectPolicyFile(file(type, p.name), p);
  }
  // The activity whose command holds "]]>" reads back whole.
  std::string text = read(file("UX", "UX_Disk"));
  KSH_XML document;
  ASSERT_EQ(0u, document.parseMessage(text.data(), static_cast<unsigned>(text.size())));
  std::vector<std::string> commands;
  // The walk follows document order, so the commands are compared in the order in which they were
  // written. An element without a value counts as an empty string.
  for (KSH_DOMNode* n = document.nodes.first; n != nullptr; n = n->nextInDocument())
    if (strcmp(n->tagName, "CMD") == 0) commands.push_back(n->value != nullptr ? n->value : "");
  EXPECT_EQ((std::vector<std::string>{"*START", "rm a && echo ]]> done"}), commands);
}

TEST_F(ExportRun, ByTypeHandlesOthersFirstAndRecordsBadTypes) {
  // The two bad types raise the return code to 11 but do not stop the run: the files for ux and
  // Others are still written, and "ux" is accepted in lower case.
  EXPECT_EQ(11, RunCommand({"-t", "ux", "Others", "u", "zz"}, &message));
  EXPECT_EQ("010E@S", message);  // some types had nothing: the invalid ones
  EXPECT_EQ((std::set<std::string>{"Others/All_Systems.xml", "Others/Unassigned.xml",
                                   "UX/UX_Disk.xml", "UX/UX_O'Brien.xml"}),
            written());
  EXPECT_TRUE(KUI_ListHas(&kui::errList, "u::Product type more than 2 characters"));
  EXPECT_TRUE(KUI_ListHas(&kui::errList, "zz::Not a valid Product Code"));
  size_t others = 0, ux = 0;
  // These are positions in the order in which the statements were sent. Others was given second
  // but must be queried first; if neither statement is found, both stay 0 and the comparison
  // fails.
  for (size_t i = 0; i < fake.statements.size(); ++i) {
    if (fake.statements[i].find("AFFINITIES LIKE '####") != std::string::npos) others = i;
    if (fake.statements[i].find("AFFINITIES LIKE '%IBM.KUX'") != std::string::npos) ux = i;
  }
  EXPECT_LT(others, ux) << "Others sorts before UX";
}

TEST_F(ExportRun, OnlyInvalidTypesExportNothing) {
  // The type selection fails with 9; the summary of the type errors then names the outcome.
  EXPECT_EQ(9, RunCommand({"-t", "zz"}, &message));
  EXPECT_EQ("004E@S", message);
  EXPECT_TRUE(written().empty());
}

TEST_F(ExportRun, DynamicAffinityStatementCarriesTheJoinedLength) {
  fake.dynamicAffinity = 9;
  // The two affinities of UX are joined with a comma into "%IBM.K,%IBM.KUX", and the statement
  // must carry the length of that whole text, 15.
  fake.productOfAffinity = {{"%IBM.KUX", "UX"}, {"%IBM.K", "UX"}};  // 8 + 1 + 6
  fake.policies.push_back({"UX_Short", "%IBM.K", "short", {"*START"}, {}});
  EXPECT_EQ(0, RunCommand({"-t", "UX"}, &message));
  bool found = false;
  for (const std::string& s : fake.statements)
    found = found || s.find("SYSTEM.PARMA('AFFSYS', '%IBM.K,%IBM.KUX', 15)") != std::string::npos;
  EXPECT_TRUE(found);
  EXPECT_TRUE(exists(file("UX", "UX_Short")));
}

TEST_F(ExportRun, ByNamesSortsCutsAndReportsMissingNames) {
  std::string longName = "UX_O'Brien" + std::string(30, 'z');  // cut to 32 characters
  // UX_O'Brien is given twice but appears once in the statement below, so duplicates are dropped.
  // The order there is by character code, which puts "NT_" before "Nope" because 'T' is less than
  // 'o'.
  EXPECT_EQ(11,
            RunCommand({"-n", "UX_O'Brien", "Nope", "UX_O'Brien", "NT_CPU_&_Memory"}, &message));
  EXPECT_EQ("007E@S@2@HP@" + dir, message);
  EXPECT_TRUE(KUI_ListHas(&kui::errList, "Nope::No record exist in QRAV for this policy name"));
  EXPECT_NE(
      std::string::npos,
      fake.statements[0].find(
          "(PCYNAME = 'NT_CPU_&_Memory') OR (PCYNAME = 'Nope') OR (PCYNAME = 'UX_O''Brien')"));
  // The missing name affects only the return code and the error list; the two policies that exist
  // are still exported.
  expectPolicyFile(file("UX", "UX_O'Brien"), policy("UX_O'Brien"));
  expectPolicyFile(file("NT", "NT_CPU_&_Memory"), policy("NT_CPU_&_Memory"));

  // Without this, statements[0] would still be the one from the previous run.
  fake.statements.clear();
  RunCommand({"-n", longName}, &message);
  ASSERT_FALSE(fake.statements.empty());
  // The name has 10 characters, so 22 of the 30 z's fit into 32. The quote is doubled for the
  // statement after the cut and does not count towards the length.
  EXPECT_NE(std::string::npos,
            fake.statements[0].find("(PCYNAME = 'UX_O''Brien" + std::string(22, 'z') + "')"))
      << fake.statements[0];
}

TEST_F(ExportRun, ListFileNamesAreExportedAsGiven) {
  fake.listFileNames = {"UX_Disk", "Unassigned"};
  EXPECT_EQ(0, RunCommand({"-l", "names.lst"}, &message));
  EXPECT_EQ("013I@S@3@names.lst@HP@" + dir, message);
  EXPECT_EQ((std::set<std::string>{"Others/Unassigned.xml", "UX/UX_Disk.xml"}), written());
  // An empty list returns 6 and a list that fails to load returns 9, yet both give message 011E
  // with the file's name, so only the return code separates them.
  fake.listFileNames.clear();
  EXPECT_EQ(6, RunCommand({"-l", "empty.lst"}, &message));
  EXPECT_EQ("011E@S@1@empty.lst", message);
  fake.listFileResult = 5;
  EXPECT_EQ(9, RunCommand({"-l", "bad.lst"}, &message));
  EXPECT_EQ("011E@S@1@bad.lst", message);
}

TEST_F(ExportRun, DistributionJoinsNodesAndIsEmptyWithoutOne) {
  EXPECT_EQ(0, RunCommand({"-d", "-n", "UX_Disk", "UX_O'Brien"}, &message));
  EXPECT_NE(std::string::npos,
            read(file("UX", "UX_Disk")).find("<DISTRIBUTION>n1,n2</DISTRIBUTION></ROW>"));
  // A policy without nodes keeps its DISTRIBUTION element, only empty, so the row has the same
  // shape either way.
  EXPECT_NE(std::string::npos,
            read(file("UX", "UX_O'Brien")).find("<DISTRIBUTION></DISTRIBUTION></ROW>"));
  bool parma = false;
  for (const std::string& s : fake.statements)
    parma =
        parma || s.find("OBJCLASS = '5130' AND SYSTEM.PARMA(\"QIBNODE\", \"QPANOSCOPE\", 32)") !=
                     std::string::npos;
  EXPECT_TRUE(parma);
}

TEST_F(ExportRun, OverwriteAnswersDecideEachExistingFile) {
  // This first run creates the three files that the cases below are asked about.
  ASSERT_EQ(0, RunCommand({"-f", "-t", "UX", "NT"}, &message));
  struct {
    std::vector<char> answers;
    size_t asked;
    int rewritten;
  } kCases[] = {
      {{'y', 'n', 'y'}, 3, 2},  // each file asked for
      {{'n', 'a'}, 2, 2},       // "a" overwrites this and every later one
      {{'q'}, 1, 0},            // "q" keeps this and every later one
  };
  for (const auto& c : kCases) {
    // The files are emptied but left in place: they still exist, so the command has to ask, and
    // content found afterwards can only come from this run.
    for (const char* f : {"UX/UX_Disk.xml", "UX/UX_O'Brien.xml", "NT/NT_CPU_&_Memory.xml"})
      ASSERT_EQ(0, truncate((dir + "/" + f).c_str(), 0));
    fake.answers = c.answers;
    fake.questions.clear();
    RunCommand({"-t", "UX", "NT"}, &message);
    EXPECT_EQ(c.asked, fake.questions.size()) << c.answers[0];
    int rewritten = 0;
    for (const char* f : {"UX/UX_Disk.xml", "UX/UX_O'Brien.xml", "NT/NT_CPU_&_Memory.xml"})
      rewritten += read(dir + "/" + f).empty() ? 0 : 1;
    EXPECT_EQ(c.rewritten, rewritten) << c.answers[0];
  }
}

TEST_F(ExportRun, EveryFileKeptGivesMessageFourteen) {
  ASSERT_EQ(0, RunCommand({"-n", "UX_Disk"}, &message));
  // The only file was written by the run before, so this single refusal leaves nothing exported,
  // and the command returns 9.
  fake.answers = {'n'};
  EXPECT_EQ(9, RunCommand({"-n", "UX_Disk"}, &message));
  EXPECT_EQ("014I@S@1@HP", message);
  EXPECT_EQ(1, kui::errCodeSet);
  fake.answers.clear();
  EXPECT_EQ(0, RunCommand({"-f", "-n", "UX_Disk"}, &message));  // force: nothing asked
  // The one question comes from the refused run. The list was not cleared, so a second entry would
  // mean that the forced run had asked as well.
  EXPECT_TRUE(fake.questions.size() == 1);
}

TEST_F(ExportRun, EncryptedFormPassesEveryLineThroughTheWriter) {
  EXPECT_EQ(0, RunCommand({"-c", "-n", "UX_O'Brien"}, &message));
  std::string text = read(file("UX", "UX_O'Brien"));
  EXPECT_EQ(0u, text.find("ENC:<POLICY>\nENC:<TABLE>\nENC:<ROW>")) << text;
  // The 14 characters are the 4 of "ENC:", the 9 of the closing tag and one line end; the second
  // line end of the plain form is not written.
  EXPECT_EQ("ENC:</POLICY>\n", text.substr(text.size() - 14)) << "no empty line ends the file";
  EXPECT_EQ(8, fake.encryptedLines);

  fake.failEncryption = true;
  // UX_Disk was not exported earlier in this test, so its absence afterwards shows that the failed
  // run left no partial file.
  EXPECT_EQ(8, RunCommand({"-c", "-f", "-n", "UX_Disk"}, &message));
  EXPECT_EQ("013E@C", message);
  EXPECT_FALSE(exists(file("UX", "UX_Disk"))) << "no half-encrypted file";
}

TEST_F(ExportRun, PoliciesWithoutFileNamesAreListedAndSkipped) {
  fake.policies.push_back({"a/b", "%IBM.KUX", "slash", {"*START"}, {}});
  fake.policies.push_back({"..", "%IBM.KUX", "dots", {"*START"}, {}});
  fake.policies.push_back({".hidden", "%IBM.KUX", "dot", {"*START"}, {}});
  // Valid names stand before and after the three bad ones, which shows that the run skips a bad
  // name and goes on.
  RunCommand({"-n", "UX_Disk", "a/b", "..", ".hidden", "UX_O'Brien"}, &message);
  EXPECT_EQ("008E@S", message);
  EXPECT_EQ((std::set<std::string>{"UX/UX_Disk.xml", "UX/UX_O'Brien.xml"}), written());
  int listed = 0;
  LinkedListIter iter(&kui::errList);
  while (const char* line = static_cast<const char*>(iter.Next()))
    listed += strstr(line, "cannot be a file name") != nullptr ? 1 : 0;
  EXPECT_EQ(3, listed);
}

TEST_F(ExportRun, PolicyWithoutActivitiesIsReported) {
  // One policy has no activity rows at all, the other has a row without a command. Both must go
  // unwritten, while UX_Disk in the same run is still exported.
  fake.policies.push_back({"UX_Bare", "%IBM.KUX", "bare", {}, {}});
  fake.policies.push_back({"UX_NoCmd", "%IBM.KUX", "no cmd", {"-"}, {}});
  RunCommand({"-n", "UX_Disk", "UX_Bare", "UX_NoCmd"}, &message);
  EXPECT_EQ("009E@S", message);
  EXPECT_TRUE(exists(file("UX", "UX_Disk")));
  EXPECT_FALSE(exists(file("UX", "UX_Bare")));
  EXPECT_TRUE(
      KUI_ListHas(&kui::errList, "UX_Bare::TACTYPCY values are not available for this policy"));
  EXPECT_FALSE(exists(file("UX", "UX_NoCmd"))) << "its last activity row has no CMD";
}

TEST_F(ExportRun, FailuresBeforeTheExportStillGiveAMessage) {
  // clang-format off
  static const struct {
    bool loggedOn;
    // A dynamicAffinity of 4, 7 or 5 comes back as the return code itself, whereas 9 does not end
    // a run, as the test of the joined length shows. A basePathResult of 8 is passed on, but 5
    // turns into 9.
    int dynamicAffinity, basePathResult;
    bool failQueries;
    int rc;
    const char* message;
  } kCases[] = {
      /* logged dynAff base fail  rc  message */
      {false, 0, 0, false, 2, "001E@S"},
      {true, 4, 0, false, 4, "014E@C"},
      {true, 7, 0, false, 7, "014E@C"},
      {true, 5, 0, false, 5, "099E@S"},
      {true, 0, 8, false, 8, "008E@S"},
      {true, 0, 5, false, 9, "003E@S"},
      {true, 0, 0, true, 4, "014E@C"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    // The reset comes before the settings of each case, so that a failure set for one row does not
    // reach the next.
    ResetFakeHost(dir);
    fake.loggedOn = c.loggedOn;
    fake.dynamicAffinity = c.dynamicAffinity;
    fake.basePathResult = c.basePathResult;
    fake.failQueries = c.failQueries;
    EXPECT_EQ(c.rc, RunCommand({"-n", "UX_Disk"}, &message)) << c.message;
    EXPECT_EQ(c.message, message);
  }
}

TEST_F(ExportRun, EachRunStartsFromAFreshState) {
  // Without policies the run fails and leaves a message and state behind. The following run in the
  // same process must succeed with its own message and an empty error list.
  fake.policies = {};
  EXPECT_EQ(9, RunCommand({}, &message));
  EXPECT_EQ("009E@S", message);
  ResetFakeHost(dir);
  EXPECT_EQ(0, RunCommand({}, &message));
  EXPECT_EQ("015I@S@2@HP@" + dir, message);
  EXPECT_EQ(0, kui::errList.Count());
}

}  // namespace
