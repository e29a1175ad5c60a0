// hosts/hubcmd/tests/hubcmd_test.cpp: the host's message catalog, encrypted lines, reply reading
// and the private-file checks of the stored log-on.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "command_line.h"
#include "credentials.h"
#include "export_crypt.h"
#include "messages.h"
#include "soap_client.h"

namespace {

// Checks the command's helpers without sending a request to a hub. Most tests run a table of
// literal inputs through one function and add the input to the failure message, so a failing row
// can be told from the others. The two HostFiles tests work on real files instead, in a temporary
// folder that the fixture creates, points HUBCMD_HOME into and removes again. Within those two the
// steps build on each other, because each relies on the files the step before has left.
TEST(MessageCatalog, RendersCodeAndSentence) {
  static const struct {
    const char* coded;
    const char* line;
  } kCases[] = {
      {"015I@S@2@HP@/x", "015I The policies were exported to /x."},
      {"013I@S@3@a.lst@HP@/x", "013I The policies named in list file a.lst were exported to /x."},
      {"002E@S@2@-t@-l",
       "002E The options -t and -l cannot be used together. Give only one of them."},
      {"011E@S@1@f@g", "011E The list file f@g is not valid, is empty, or names no valid policy."},
      {"001E@S",
       "001E You are not logged on to the hub. Log on with: hubcmd login --server URL "
       "--user USER"},
      {"099E@S", "099E The export ended with an unexpected failure; see the error lines above."},
      {"077E@S", "077E The export ended with an unexpected failure; see the error lines above."},
      {"", "099E The export ended with an unexpected failure; see the error lines above."},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.line, RenderMessage(c.coded)) << c.coded;
  EXPECT_NE(std::string::npos, CatalogText(kMessageCatalogName, "005I", "P1").find("policy P1"));
  EXPECT_EQ("", CatalogText("other.xml", "005I", "P1"));
}

// One SoapReply goes through all three parses, so each result has to replace what the previous one
// left behind.
TEST(SoapReply, ReadsRowsFaultsAndRefusals) {
  // The line breaks between the tags are part of the check: they must turn into neither columns
  // nor values. TABLE and OBJECT lie outside DATA and must leave no trace in the rows.
  const char kRows[] =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV='e'><SOAP-ENV:Body><TABLE name='T'><OBJECT>O</OBJECT>"
      "<DATA>\n<ROW>\n<A>1</A>\n<B><![CDATA[x & y]]></B>\n</ROW>\n<ROW><A>2</A><B></B></ROW></DATA>"
      "</TABLE></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  SoapReply reply;
  // The 1 taken off leaves out the terminating zero byte, which would be an error after the root
  // element.
  ParseSoapReply(kRows, sizeof kRows - 1, &reply);
  ASSERT_EQ(kSoapAnswered, reply.status);
  // An ASSERT, because the next line indexes into the rows and must not run when they are missing.
  ASSERT_EQ(2u, reply.rows.size());
  EXPECT_EQ("x & y", reply.rows[0][1].second);
  // The round trip drops the line breaks, writes the value holding & as CDATA again and keeps the
  // empty B, so both rows still have two columns.
  EXPECT_EQ("<DATA><ROW><A>1</A><B><![CDATA[x & y]]></B></ROW><ROW><A>2</A><B></B></ROW></DATA>",
            WriteDataText(reply.rows));

  const char kFault[] =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV='e'><SOAP-ENV:Body><SOAP-ENV:Fault>"
      "<faultcode>c</faultcode><faultstring>No way</faultstring></SOAP-ENV:Fault>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  ParseSoapReply(kFault, sizeof kFault - 1, &reply);
  EXPECT_EQ(kSoapFault, reply.status);
  EXPECT_EQ("No way", reply.fault);

  // The tag itself is well formed but never closed; it is refused because the text is parsed as
  // complete.
  ParseSoapReply("<html>", 6, &reply);
  EXPECT_EQ(kSoapTransport, reply.status);
}

TEST(SoapReply, NamesTheTableOfAStatement) {
  static const struct {
    const char* sql;
    const char* table;
  } kCases[] = {
      {"SELECT A FROM O4SRV.TPCYDESC WHERE X = 1", "O4SRV.TPCYDESC"},
      {"SELECT NODEL from O4SRV.TOBJACCL", "O4SRV.TOBJACCL"},
      {"SELECT 1", ""},
  };
  // The rows cover a dotted name that ends at a blank, a lower-case from with the name at the end
  // of the statement, and a statement without a table.
  for (const auto& c : kCases) EXPECT_EQ(c.table, TableOfStatement(c.sql)) << c.sql;
}

// The traps are a comma inside a literal after FROM, blanks around an item, a quoted label,
// DISTINCT, and a comma between parentheses. A * and a statement other than SELECT must both give
// no names at all.
TEST(SoapReply, NamesColumnsByTheSelectList) {
  static const struct {
    const char* sql;
    const char* names;
  } kCases[] = {
      {"SELECT PCYNAME,AFFINITIES FROM O4SRV.TPCYDESC WHERE TEXT = 'a,b'", "PCYNAME|AFFINITIES"},
      {"select NODEL from O4SRV.TOBJACCL", "NODEL"},
      {"SELECT O4SRV.TPCYDESC.PCYNAME , T.TEXT AS \"Label\" FROM O4SRV.TPCYDESC", "PCYNAME|Label"},
      {"SELECT DISTINCT AFFINITIES FROM X", "AFFINITIES"},
      {"SELECT COUNT(A, B) AS N, C FROM X", "N|C"},
      {"SELECT * FROM X", ""},
      {"UPDATE X SET A = 1", ""},
  };
  for (const auto& c : kCases) {
    // Joined with | so that order and number of the names are checked in one comparison; no names
    // give an empty string.
    std::string joined;
    for (const std::string& name : SelectedColumns(c.sql))
      joined += (joined.empty() ? "" : "|") + name;
    EXPECT_EQ(c.names, joined) << c.sql;
  }

  // Rows whose width differs from the select list keep the server's names.
  std::vector<ReplyRow> rows = {{{"Policy_Name", "p"}, {"Affinities", "a"}},
                                {{"Policy_Name", "q"}}};
  // Two names fit the first row, whose children are renamed by position, but not the second with
  // its single child.
  NameColumns({"PCYNAME", "AFFINITIES"}, &rows);
  EXPECT_EQ(
      "<DATA><ROW><PCYNAME>p</PCYNAME><AFFINITIES>a</AFFINITIES></ROW>"
      "<ROW><Policy_Name>q</Policy_Name></ROW></DATA>",
      WriteDataText(rows));
}

// The result is in lower case however the URL is written. One slash too few, or nothing after the
// slashes, counts as no scheme, just like a bare host and port.
TEST(ServerUrl, KeepsOnlyAnExplicitScheme) {
  static const struct {
    const char* url;
    const char* scheme;
  } kCases[] = {{"https://hub.example.com:8765/soap/", "https"},
                {"HTTPS://hub/soap/", "https"},
                {"http://127.0.0.1:8765/soap/", "http"},
                {"127.0.0.1:8765/soap/", ""},
                {"ftp://hub/soap/", ""},
                {"https:/hub/soap/", ""},
                {"https://", ""},
                {"", ""}};
  for (const auto& c : kCases) EXPECT_EQ(c.scheme, SchemeOf(c.url)) << c.url;
}

class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/hubcmd_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    home = pattern;
    // This subfolder does not exist yet, so the code under test has to create it, and its access
    // rights can be checked.
    setenv("HUBCMD_HOME", (home + "/home").c_str(), 1);
    // A key file named in the environment of whoever runs the tests must not be used or changed by
    // them.
    unsetenv("HUBCMD_KEY_FILE");
  }
  // Runs after a failed test too, so no credentials or keys from a test stay behind in the
  // temporary folder.
  void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + home + "'").c_str())); }
  // The folder above everything a test writes; HUBCMD_HOME is its subfolder home.
  std::string home;
};

TEST_F(HostFiles, CredentialsArePrivateAndRefusedWhenOpened) {
  Credentials saved{"http://127.0.0.1:1/soap/", "sysadmin", "s3cret"};
  std::string error;
  ASSERT_EQ(0, SaveCredentials(saved, &error)) << error;
  struct stat info;
  ASSERT_EQ(0, stat((home + "/home").c_str(), &info));
  // The mask removes the file type bits from st_mode and leaves the permissions: full access for
  // the owner and none for others.
  EXPECT_EQ(0700u, info.st_mode & 0777);
  std::string file = home + "/home/credentials";
  ASSERT_EQ(0, stat(file.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  Credentials loaded;
  ASSERT_EQ(kCredentialsOk, LoadCredentials(&loaded, &error)) << error;
  EXPECT_EQ("s3cret", loaded.password);
  // Makes the file readable for group and others. Loading must then refuse it, although its
  // content is unchanged, and the error must tell the user the chmod that cures it.
  ASSERT_EQ(0, chmod(file.c_str(), 0644));
  EXPECT_EQ(kCredentialsRefused, LoadCredentials(&loaded, &error));
  EXPECT_NE(std::string::npos, error.find("chmod 600")) << error;
  ASSERT_EQ(0, RemoveCredentials(&error));
  // A removed log-on is reported as absent, which is a different answer from a file that exists
  // but is refused.
  EXPECT_EQ(kCredentialsAbsent, LoadCredentials(&loaded, &error));
  // A URL kept without its scheme (an older log-on) is refused, not guessed at.
  Credentials bare{"127.0.0.1:1/soap/", "sysadmin", "s3cret"};
  // Saving accepts the bare address; it is loading that has to reject it.
  ASSERT_EQ(0, SaveCredentials(bare, &error)) << error;
  EXPECT_EQ(kCredentialsBroken, LoadCredentials(&loaded, &error));
  EXPECT_NE(std::string::npos, error.find("without http:// or https://")) << error;
}

TEST_F(HostFiles, SealedLinesOpenOnlyUnderTheirKey) {
  std::string error;
  // Has to run before any key exists: asked with false, the function must fail and not create one.
  // The next call, with true, creates the key that the rest of the test uses.
  EXPECT_EQ(1, LoadExportKey(false, &error)) << "no key is made for decrypting";
  ASSERT_EQ(0, LoadExportKey(true, &error)) << error;
  struct stat info;
  ASSERT_EQ(0, stat(ExportKeyPath().c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  // The empty line is included because it too must survive sealing and opening; the last one
  // brings quotes, an ampersand and CDATA marks.
  for (const char* line : {"", "<POLICY>", "<ROW><TEXT><![CDATA[O'Brien & co]]></TEXT></ROW>"}) {
    std::string sealed, opened;
    ASSERT_EQ(0, SealLine(line, &sealed)) << line;
    // A sealed line must itself fit on one line, or a file read line by line would break it apart.
    EXPECT_EQ(std::string::npos, sealed.find('\n'));
    ASSERT_EQ(0, OpenLine(sealed, &opened)) << line;
    EXPECT_EQ(line, opened);
    std::string damaged = sealed;
    // Changes exactly one character in the middle. The choice between A and B makes sure it really
    // differs, even where an A stood before.
    damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
    // The damage must be reported as a failure, not come back as altered text.
    EXPECT_EQ(1, OpenLine(damaged, &opened)) << line;
  }
}

}  // namespace

namespace {

// Puts the command's name first, as BulkExportWarnings gets the words of the command line with it.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  std::vector<std::string> out{"bulkexportpcy"};
  for (const char* w : list) out.push_back(w);
  return out;
}

}  // namespace

// The two kinds of option differ when an option follows them: -t before -d has no value and is
// ignored, while -p takes the next word whatever it is, so in "-p -t UX" the path is -t and UX is
// left over. The remark that every policy is exported is expected only where nothing else, such as
// -n, narrows the choice.
TEST(BulkExportWarnings, NameEachArgumentTheCommandIgnoresOrTakesOddly) {
  static const struct {
    std::initializer_list<const char*> arguments;
    // The expected warnings, in the order of the arguments. The whole list is compared, so an
    // extra or a missing line fails as well.
    std::vector<std::string> lines;
  } kCases[] = {
      {{"-p", "/x", "-t", "UX", "-d", "-F", "--Crypoff"}, {}},
      {{"-x"}, {"hubcmd: warning: -x is not an option of bulkexportpcy; ignored"}},
      {{"--type=UX", "-n", "a"},
       {"hubcmd: warning: --type=UX is not an option of bulkexportpcy; ignored"}},
      {{"-t"}, {"hubcmd: warning: -t has no product types; ignored, every policy is exported"}},
      {{"-t", "-d"},
       {"hubcmd: warning: -t has no product types; ignored, every policy is exported"}},
      {{"-T", "-n", "a"}, {"hubcmd: warning: -T has no product types; ignored"}},
      {{"-n", "a", "--names"}, {"hubcmd: warning: --names has no policy names; ignored"}},
      {{"-p"}, {"hubcmd: warning: -p has no value; ignored, the base path is the current folder"}},
      {{"-p", "/x", "-p"}, {"hubcmd: warning: -p has no value; ignored"}},
      {{"-l"}, {"hubcmd: warning: -l has no list file; ignored, every policy is exported"}},
      {{"-p", "-t", "UX"},
       {"hubcmd: warning: -p takes -t as its base path",
        "hubcmd: warning: UX is the value of no option; ignored"}},
      {{"-d", "stray", "-x", "-t"},
       {"hubcmd: warning: stray is the value of no option; ignored",
        "hubcmd: warning: -x is not an option of bulkexportpcy; ignored",
        "hubcmd: warning: -t has no product types; ignored, every policy is exported"}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> arguments = words(c.arguments);
    std::string shown;
    // Only for the failure message, as a list of words does not show which command line was tried.
    for (const std::string& a : arguments) shown += a + " ";
    EXPECT_EQ(c.lines, BulkExportWarnings(arguments)) << shown;
  }
}

TEST(ServerUrl, NamesWhatIsWrongWithAUrl) {
  static const struct {
    const char* url;
    // Empty when the URL is accepted.
    const char* problem;
  } kCases[] = {
      {"http://127.0.0.1:8765/soap/", ""},
      {"HTTPS://hub.example.test/soap", ""},
      {"http://[::1]:8765/soap/", ""},
      {"127.0.0.1:8765/soap/", "it has no scheme"},
      {"ftp://127.0.0.1/soap/", "its scheme ftp is not http or https"},
      {"http:///soap/", "it names no host"},
      {"http://:8765/soap/", "it names no host"},
      {"http://127.0.0.1:8765", "its path names no service"},
      {"http://127.0.0.1:8765/?x=1", "its path names no service"},
      {"http://127.0.0.1:8765/so ap/", "it holds blanks or control characters"},
  };
  // A host in brackets may hold colons, as [::1] does, whereas a port with nothing before it names
  // no host. A path of a lone slash, even with a query after it, names no service.
  for (const auto& c : kCases) EXPECT_EQ(c.problem, ServerUrlProblem(c.url)) << c.url;
}

// A return code of 0 together with an error line becomes 11, so that a script does not take a
// partial export for a success. A code other than 0 is kept, whatever the line says.
TEST(BulkExportExit, AnErrorLineNeverExitsZero) {
  static const struct {
    int rc;
    const char* line;
    int exit;
  } kCases[] = {
      {0, "015I The policies were exported to /x.", 0},
      {0, "009E Not every policy was exported", 11},
      {0, "099E The export ended", 11},
      {9, "004E No policy was exported", 9},
      {9, "014I Every policy found already had an export file", 9},
      {0, "", 0},
      {0, "10E x", 0},
  };
  // The last two rows are lines that must not count as errors: an empty one, and 10E, which has an
  // E but only two digits before it.
  for (const auto& c : kCases) EXPECT_EQ(c.exit, BulkExportExitCode(c.rc, c.line)) << c.line;
}
