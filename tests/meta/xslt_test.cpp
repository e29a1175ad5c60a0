// tests/meta/xslt_test.cpp: the style sheet transformer: a transform, the refusals of its
// security settings and the statuses of unusable style sheets.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "meta/xslt.h"
#include "meta_test_support.h"

namespace {

const char kToHtml[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"html\"/>"
    "<xsl:template match=\"/\"><html><body><xsl:for-each select=\"//ROW\">"
    "<p><xsl:value-of select=\"NAME\"/></p></xsl:for-each></body></html></xsl:template>"
    "</xsl:stylesheet>";

std::string sheetWith(const std::string& body) {
  return "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
         "<xsl:template match=\"/\">" +
         body + "</xsl:template></xsl:stylesheet>";
}

STC1_ transform(const char* sheet, std::string input, std::string* output) {
  WSQL_XSLT xslt;
  char* out = nullptr;
  unsigned length = 0;
  STC1_ rc =
      xslt.transformObject(&input[0], int(input.size()), const_cast<char*>(sheet), &out, &length);
  output->assign(out != nullptr ? out : "", length);
  free(out);
  return rc;
}

}  // namespace

TEST(StyleSheet, TransformsRowsIntoHtml) {
  const std::string& directory = TestFileDirectory();
  ASSERT_EQ(0u, WSQL_XSLT::initOnce());
  WriteFile(directory + "/rows.xsl", kToHtml);
  std::string html;
  ASSERT_EQ(0u, transform("rows.xsl",
                          "<DATA><ROW><NAME>a&amp;b</NAME></ROW><ROW><NAME>c</NAME></ROW></DATA>",
                          &html));
  EXPECT_NE(std::string::npos, html.find("<p>a&amp;b</p>\n<p>c</p>")) << html;
  EXPECT_NE(std::string::npos, html.find("<html>")) << html;
}

TEST(StyleSheet, DeniesWritesDirectoriesAndReadsOutside) {
  const std::string& directory = TestFileDirectory();
  std::string outside = FreshFolder("outside");
  WriteFile(outside + "/secret.xml", "<secret>s3cr3t</secret>");
  struct Case {
    const char* name;
    std::string body;
  };
  const Case kCases[] = {
      {"write.xsl", "<xsl:document href=\"" + outside + "/written.txt\">x</xsl:document>"},
      {"mkdir.xsl", "<xsl:document href=\"" + outside + "/newdir/written.txt\">x</xsl:document>"},
      {"read.xsl", "<r><xsl:copy-of select=\"document('" + outside + "/secret.xml')\"/></r>"},
      {"net.xsl", "<r><xsl:copy-of select=\"document('http://127.0.0.1:9/x.xml')\"/></r>"}};
  for (const Case& c : kCases) {
    WriteFile(directory + "/" + c.name, sheetWith(c.body));
    std::string output;
    STC1_ rc = transform(c.name, "<DATA/>", &output);
    if (strncmp(c.name, "read", 4) != 0) {
      EXPECT_EQ(WSQL_XSLT_BAD_INPUT, rc) << c.name << " " << output;
    }
    EXPECT_EQ(std::string::npos, output.find("s3cr3t")) << c.name;
  }
  struct stat status;
  EXPECT_NE(0, stat((outside + "/written.txt").c_str(), &status));
  EXPECT_NE(0, stat((outside + "/newdir").c_str(), &status));
}

TEST(StyleSheet, UnusableSheetsAndInputs) {
  const std::string& directory = TestFileDirectory();
  WriteFile(directory + "/rows.xsl", kToHtml);
  WriteFile(directory + "/plain.xsl", "<notasheet/>");
  std::string outside = FreshFolder("sheet");
  WriteFile(outside + "/evil.xsl", kToHtml);
  symlink((outside + "/evil.xsl").c_str(), (directory + "/link.xsl").c_str());
  static const struct {
    const char* sheet;
    const char* input;
    STC1_ rc;
  } kCases[] = {{"missing.xsl", "<DATA/>", WSQL_XSLT_UNAVAILABLE},
                {"plain.xsl", "<DATA/>", WSQL_XSLT_UNAVAILABLE},
                {"../rows.xsl", "<DATA/>", WSQL_XSLT_UNAVAILABLE},
                {"link.xsl", "<DATA/>", WSQL_XSLT_UNAVAILABLE},
                {nullptr, "<DATA/>", WSQL_XSLT_UNAVAILABLE},
                {"rows.xsl", "<A/><B/>", WSQL_XSLT_BAD_INPUT},
                {"rows.xsl", "<DATA>", WSQL_XSLT_BAD_INPUT}};
  for (const auto& c : kCases) {
    std::string output = "unchanged";
    EXPECT_EQ(c.rc, transform(c.sheet, c.input, &output))
        << (c.sheet ? c.sheet : "(null)") << " " << c.input;
    EXPECT_EQ("", output) << (c.sheet ? c.sheet : "(null)");
  }
}
