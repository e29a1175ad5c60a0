// tests/command/row_text_test.cpp: escaping, CDATA sections and the CMD wrap of activity rows.
#include <gtest/gtest.h>

#include <string>

#include "command/export_state.h"
#include "command/row_text.h"

namespace {

// Checks the text helpers for exported rows, each with a table of input and expected output:
// escaping and its reverse, wrapping an element's content in CDATA, choosing CDATA for values with
// markup, and quoting SQL literals. Each row starts from a fresh string because the helpers append
// to, or rewrite, the string they are given.
TEST(RowText, EscapesMarkupAndReplacesForbiddenControls) {
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"plain", "plain"},
      {"O'Brien & <co> \"x\"", "O&apos;Brien &amp; &lt;co&gt; &quot;x&quot;"},
      {"a]]>b", "a]]&gt;b"},
      {"tab\tline\nend", "tab\tline\nend"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    std::string out;
    KUI_AppendEscaped(&out, c.in, strlen(c.in));
    EXPECT_EQ(c.out, out) << c.in;
    std::string back;
    // The bell has been replaced by U+FFFD, the bytes EF BF BD, so this row cannot be turned back
    // and skips the round trip.
    if (strchr(c.in, '\x07') == nullptr) {
      KUI_AppendUnescaped(&back, out.data(), out.size());
      EXPECT_EQ(c.in, back) << c.in;
    }
  }
}

TEST(RowText, WrapsCmdInCdataAndSplitsTheTerminator) {
  static const struct {
    const char* in;
    int rc;
    const char* out;
  } kCases[] = {
      {"<ROW><CMD>echo</CMD></ROW>", 0, "<ROW><CMD><![CDATA[echo]]></CMD></ROW>"},
      {"<ROW><CMD>a &amp;&amp; b &lt;c&gt;</CMD></ROW>", 0,
       "<ROW><CMD><![CDATA[a && b <c>]]></CMD></ROW>"},
      {"<ROW><CMD>x]]&gt;y</CMD></ROW>", 0, "<ROW><CMD><![CDATA[x]]]]><![CDATA[>y]]></CMD></ROW>"},
      {"<ROW><CMD><![CDATA[a<b]]></CMD></ROW>", 0, "<ROW><CMD><![CDATA[a<b]]></CMD></ROW>"},
      {"<ROW><CMD></CMD></ROW>", 0, "<ROW><CMD><![CDATA[]]></CMD></ROW>"},
      {"<ROW><NAME>x</NAME></ROW>", 9, "<ROW><NAME>x</NAME></ROW>"},
      {"<ROW><CMD>open", 9, "<ROW><CMD>open"},
  };
  for (const auto& c : kCases) {
    std::string text = c.in;
    // Escaped content is unescaped before it is wrapped, and an existing section is left as it is.
    // A missing or unclosed CMD element gives 9 and leaves the text untouched.
    EXPECT_EQ(c.rc, wrapString(&text, "CMD")) << c.in;
    EXPECT_EQ(c.out, text) << c.in;
  }
}

TEST(RowText, ValuesWithMarkupBecomeCdataSections) {
  // A control character alone does not call for a section; it is just replaced. The apostrophe in
  // the O'Brien row does.
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"plain text", "plain text"},
      {"CPU & <memory>", "<![CDATA[CPU & <memory>]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"O'Brien\x01", "<![CDATA[O'Brien\xEF\xBF\xBD]]>"},
      {"bell\x07", "bell\xEF\xBF\xBD"},
  };
  for (const auto& c : kCases) {
    std::string out;
    KUI_AppendValue(&out, c.in, strlen(c.in));
    EXPECT_EQ(c.out, out) << c.in;
  }
}

TEST(RowText, LiteralsDoubleInnerQuotes) {
  static const struct {
    const char* in;
    // Two quotes become six: each inner one is doubled, and the pair around the literal is added.
    const char* out;
  } kCases[] = {{"plain", "'plain'"}, {"O'Brien", "'O''Brien'"}, {"''", "''''''"}, {"", "''"}};
  for (const auto& c : kCases) {
    std::string sql;
    KUI_AppendLiteral(&sql, c.in, strlen(c.in));
    EXPECT_EQ(c.out, sql) << c.in;
  }
}

}  // namespace
