// tests/foundation/kshutil_test.cpp: comparison, copies, attribute names, time stamp, the
// date/time variable, and the markup escaper with its CDATA sections.
#include "foundation/kshutil.h"
#include "foundation/markup.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

// Reduces a comparison result to -1, 0 or 1, because the tables below fix only its direction and
// not its size.
int sign(int v) {
  return (v > 0) - (v < 0);
}

// struct tm counts years from 1900 and months from 0, so 2007 and 3 become 107 and 2. The weekday,
// day of the year and daylight flag stay 0, since nothing here normalises the value.
struct tm localTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// An empty string passes, so callers check the length separately. The cast is needed because
// isdigit is undefined for a negative char other than EOF.
bool allDigits(const std::string& s) {
  for (char c : s) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

TEST(CaseCompare, IgnoresCaseAndOrdersPrefixesFirst) {
  static const struct {
    const char* a;
    const char* b;
    int sign;
  } kCases[] = {{"abc", "ABC", 0}, {"abc", "abd", -1}, {"ABD", "abc", 1},    {"ab", "abc", -1},
                {"abc", "ab", 1},  {"", "", 0},        {"Hub_1", "hUB_1", 0}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.sign, sign(WSQL_CaseCompare(c.a, c.b))) << c.a << " vs " << c.b;
  }
}

// A count of 3 ends before X and Y differ, while 4 reaches them. A count of 10 on two-letter
// strings still gives equality, so the comparison ends at the terminator, and a count of 0
// compares nothing.
TEST(CaseCompare, CountedFormStopsAtTheCount) {
  static const struct {
    const char* a;
    const char* b;
    unsigned long n;
    int sign;
  } kCases[] = {{"abcX", "ABCY", 3, 0},
                {"abcX", "ABCY", 4, -1},
                {"x", "y", 0, 0},
                {"ab", "AB", 10, 0},
                {"ab", "abc", 3, -1}};
  for (const auto& c : kCases) {
    EXPECT_EQ(c.sign, sign(WSQL_NCaseCompare(c.a, c.b, c.n))) << c.a << " vs " << c.b << " " << c.n;
  }
}

// A positive length is taken literally, even across a NUL: 5 copies a, b, NUL, c, d. Length 0
// means up to the first NUL, which is 2 bytes here. A null source or a negative length gives null.
TEST(Strdup, CopiesExactlyTheLengthGiven) {
  static const char kSource[] = "ab\0cdef";
  static const struct {
    int length;
    size_t bytes;
  } kCases[] = {{5, 5}, {0, 2}, {1, 1}, {7, 7}};
  for (const auto& c : kCases) {
    char* copy = WSQL_Strdup(kSource, c.length);
    ASSERT_NE(nullptr, copy) << c.length;
    // memcmp is used because a string comparison would stop at the NUL inside the copy and miss
    // the bytes after it.
    EXPECT_EQ(0, memcmp(kSource, copy, c.bytes)) << c.length;
    EXPECT_EQ('\0', copy[c.bytes]) << c.length;
    free(copy);
  }
  EXPECT_EQ(nullptr, WSQL_Strdup(nullptr, 0));
  EXPECT_EQ(nullptr, WSQL_Strdup("abc", -1));
}

// Length 0 takes the whole string. A positive one cuts first and trims afterwards: 5 characters of
// "ABC  DEF" are "ABC  ", which becomes "ABC". Only blanks go, so a trailing tab stays.
TEST(CopyUnpad, DropsOnlyTrailingBlanks) {
  static const struct {
    const char* in;
    int length;
    const char* out;
  } kCases[] = {{"AB  ", 0, "AB"},   {"AB", 0, "AB"},     {"   ", 0, ""},
                {"A B ", 0, "A B"},  {"AB\t", 0, "AB\t"}, {"ABC  DEF", 5, "ABC"},
                {"ABCDEF", 2, "AB"}, {"", 0, ""}};
  for (const auto& c : kCases) {
    char source[32];
    snprintf(source, sizeof source, "%s", c.in);
    char dst[32];
    // The filler leaves no zero byte in the buffer, so a terminator found later was written by the
    // call.
    memset(dst, 'x', sizeof dst);
    EXPECT_EQ(dst, WSQL_CopyUnpad(dst, source, c.length)) << "'" << c.in << "'";
    EXPECT_STREQ(c.out, dst) << "'" << c.in << "' " << c.length;
    // A null destination trims the source itself. This has to follow the copying call, because it
    // overwrites the input that call reads.
    EXPECT_EQ(source, WSQL_CopyUnpad(nullptr, source, c.length)) << "'" << c.in << "'";
    EXPECT_STREQ(c.out, source) << "in place, '" << c.in << "' " << c.length;
  }
}

// Digits and underscores survive only after the first letter: "_9_x" loses its first three
// characters, while "Write_Time" keeps its underscore. Other characters are dropped anywhere, and
// a name without a letter ends up empty. The buffer is edited in place.
TEST(ConvertAttr, KeepsIdentifierCharacters) {
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {{"Write_Time", "Write_Time"},
                {"%_CPU.Used", "CPUUsed"},
                {"9ab", "ab"},
                {"...", ""},
                {"", ""},
                {"_9_x", "x"},
                {"a b-c", "abc"},
                {"99", ""}};
  for (const auto& c : kCases) {
    char buf[32];
    snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(0u, WSQL_ConvertAttr(buf)) << c.in;
    EXPECT_STREQ(c.out, buf) << c.in;
  }
}

// The width includes the terminator, so 8 holds seven characters: "abcdefg" fits and returns 0,
// "abcdefgh" loses its h and returns 1. A null source counts as an empty string and is not a cut.
TEST(CopyField, IsBoundedAndAlwaysTerminated) {
  static const struct {
    const char* src;
    size_t width;
    int cut;
    const char* out;
  } kCases[] = {{"abc", 8, 0, "abc"},
                {"abcdefg", 8, 0, "abcdefg"},
                {"abcdefgh", 8, 1, "abcdefg"},
                {"abcdefghij", 4, 1, "abc"},
                {"a", 1, 1, ""},
                {"", 1, 0, ""},
                {nullptr, 4, 0, ""}};
  for (const auto& c : kCases) {
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(c.cut, WSQL_CopyField(buf, c.width, c.src)) << (c.src ? c.src : "(null)");
    EXPECT_STREQ(c.out, buf) << (c.src ? c.src : "(null)") << " width " << c.width;
    for (size_t i = c.width; i < sizeof buf; ++i) {
      EXPECT_EQ('#', buf[i]) << "written past the width, " << (c.src ? c.src : "(null)");
    }
  }
  // With width 0 there is no room even for the terminator, so the byte must stay as it was while
  // the cut is still reported.
  char untouched = '#';
  EXPECT_EQ(1, WSQL_CopyField(&untouched, 0, "a"));
  EXPECT_EQ('#', untouched);
}

// The stamp is three digits of years since 1900, two each for month, day, hour, minute and second,
// then "000". 2007 gives 107 and 1999 gives 099. That makes 16 characters, hence the 17-byte
// buffers.
TEST(TimeStamp, HasTheHubForm) {
  static const struct {
    struct tm local;
    const char* stamp;
  } kCases[] = {{localTime(2007, 3, 2, 4, 5, 6), "1070302040506000"},
                {localTime(1999, 12, 31, 23, 59, 59), "0991231235959000"},
                {localTime(2000, 1, 1, 0, 0, 0), "1000101000000000"}};
  for (const auto& c : kCases) {
    char out[17];
    genTimeStampFor(out, &c.local);
    EXPECT_STREQ(c.stamp, out) << c.stamp;
  }
  char now[17];
  genTimeStamp(now);
  EXPECT_EQ(16u, strlen(now));
  EXPECT_TRUE(allDigits(now)) << now;
}

TEST(Markup, EachOptionEscapesWhatItNames) {
  using namespace std::string_literals;  // "..."s keeps a NUL inside the text
  // With no option set, & and < are still escaped; the options only add to these two.
  const unsigned kXml = KSH_MARKUP_XML, kHtml = KSH_MARKUP_HTML, kNone = 0;
  const unsigned kAttribute = KSH_ESCAPE_GT | KSH_ESCAPE_QUOTE;
  const unsigned kPeer = KSH_ESCAPE_QUOTE | KSH_ESCAPE_BLANKS;
  const unsigned kRows = KSH_MARKUP_XML | KSH_ESCAPE_CONTROLS;
  // clang-format off
  const struct {
    std::string text;
    unsigned options;
    std::string escaped;
  } kCases[] = {
      /* text                options     escaped */
      {"plain text", kXml, "plain text"},
      {"", kXml, ""},
      {"a&b<c>d\"e'f", kXml, "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      {"a&b<c>d\"e'f", kHtml, "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {"a&b<c>d\"e'f", kAttribute, "a&amp;b&lt;c&gt;d&quot;e'f"},
      {"a&b<c>d\"e'f", KSH_ESCAPE_GT, "a&amp;b&lt;c&gt;d\"e'f"},
      {"a&b<c>d\"e'f", kNone, "a&amp;b&lt;c>d\"e'f"},
      {"a&b<c>d\"e'f", kPeer, "a&amp;b&lt;c>d&quot;e'f"},
      {"'both'", KSH_ESCAPE_APOS | KSH_ESCAPE_APOS_NUMERIC, "&apos;both&apos;"},
      {"t\tn\nr\r", kPeer, "t&#9;n&#10;r&#13;"},
      {"t\tn\nr\r", kXml, "t\tn\nr\r"},
      {"t\tn\nr\r", kRows, "t\tn\nr\r"},
      {"\x01x\x1f", kRows, "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {"\x01x\x1f", kXml, "\x01x\x1f"},
      {"nul\0<after"s, kXml, "nul\0&lt;after"s},
      {"&&&", kXml, "&amp;&amp;&amp;"},
      {"]]>", kXml, "]]&gt;"},
      {"\xC3\xA9'", kHtml, "\xC3\xA9&#39;"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    // The text already in the string shows that the call appends instead of replacing.
    std::string out = "kept:";
    KSH_AppendMarkup(&out, c.text.data(), c.text.size(), c.options);
    EXPECT_EQ("kept:" + c.escaped, out) << c.text << " options " << c.options;
    // The length function must agree with the appender on the escaped text alone, without the
    // "kept:" prefix.
    EXPECT_EQ(c.escaped.size(), KSH_EscapedMarkupLength(c.text.data(), c.text.size(), c.options))
        << c.text;
    for (char ch : c.text) {
      size_t n = 1;
      (void)KSH_MarkupEscapeOf(ch, c.options, &n);
      EXPECT_LE(n, KSH_MARKUP_LONGEST_ESCAPE) << c.text;
    }
  }
}

// A terminator in the text is split between two sections: for "x]]>y" the first ends after "]]"
// and the second begins with ">". Joined again, the contents give the original text. A final "]]"
// needs no split.
TEST(Markup, CdataSectionsNeverHoldTheirTerminator) {
  static const struct {
    const char* text;
    const char* section;
  } kCases[] = {
      {"", "<![CDATA[]]>"},
      {"a<b&c", "<![CDATA[a<b&c]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"]]", "<![CDATA[]]]]>"},
  };
  for (const auto& c : kCases) {
    std::string out;
    KSH_AppendCdata(&out, c.text, strlen(c.text));
    EXPECT_EQ(c.section, out) << c.text;
  }
}

// The code mm is a month beside yy and a minute beside hh: "$yymmdd$" gives kinds 123, "$hhmmss$"
// gives 456. With only dd next to it the result is 6, whereas mo and mi need no neighbour. An
// unknown pair such as xx gets kind 0. The end is one past the closing $, so "log$yymmdd$.txt"
// gives 3 and 11.
TEST(DateTimeVariable, ParsesCodesByTheirNeighbours) {
  static const struct {
    const char* text;
    STC1_ rc;
    int start, end;
    std::string kinds;  // one digit per field kind, checked when rc is 0
  } kCases[] = {
      {"no variable", 5, -1, 0, ""},
      {"one $ only", 5, -1, 0, ""},
      {"$yymmdd$", 0, 0, 8, "123"},
      {"$hhmmss$", 0, 0, 8, "456"},
      {"$mmdd$", 6, 0, 6, ""},
      {"$ddmm$", 6, 0, 6, ""},
      {"$YYMODD$", 0, 0, 8, "123"},
      {"$Hh$", 0, 0, 4, "4"},
      {"log$yymmdd$.txt", 0, 3, 11, "123"},
      {"$yyxx$", 0, 0, 6, "10"},
      {"$$", 0, 0, 2, ""},
      {"$yymmddhhmiss$", 0, 0, 14, "123456"},
      {"$yymmddhhmissyy$", 6, 0, 16, ""},
      {"$yym$", 6, 0, 5, ""},
      {"a$mo$b$dd$", 0, 1, 5, "2"},
  };
  for (const auto& c : kCases) {
    dateTimeVariableParms parms;
    // The fill pattern ensures that the start compared below was set by the parser, also when it
    // returns 5 or 6.
    memset(&parms, 0x5a, sizeof parms);
    EXPECT_EQ(c.rc, parseDateTimeVariable(c.text, &parms)) << c.text;
    EXPECT_EQ(c.start, parms.start) << c.text;
    // After a failure fieldCount may still hold the fill pattern, so the loop over the kinds must
    // not run.
    if (c.rc != 0) continue;
    EXPECT_EQ(c.end, parms.end) << c.text;
    std::string kinds;
    for (int i = 0; i < parms.fieldCount; ++i) kinds += static_cast<char>('0' + parms.kinds[i]);
    EXPECT_EQ(c.kinds, kinds) << c.text;
  }
}

// Each known code becomes two digits and an unknown one "00", so "$yyxx$" gives "0700". Both $
// signs disappear, and only the first variable is replaced.
TEST(DateTimeVariable, InsertsTheLocalTime) {
  const struct tm local = localTime(2007, 3, 2, 4, 5, 6);
  static const struct {
    const char* src;
    const char* out;
  } kCases[] = {{"log$yymmdd$.txt", "log070302.txt"},
                {"$hhmmss$", "040506"},
                {"no variable", "no variable"},
                {"$YYMODD$", "070302"},
                {"$yyxx$", "0700"},
                {"a$mo$b$dd$", "a03b$dd$"},
                {"$$x", "x"},
                {"$yymmddhhmiss$", "070302040506"}};
  for (const auto& c : kCases) {
    dateTimeVariableParms parms;
    STC1_ rc = parseDateTimeVariable(c.src, &parms);
    // Result 5 is accepted too: with no variable found, the insertion must copy the text
    // unchanged.
    ASSERT_TRUE(rc == 0 || rc == 5) << c.src;
    char dst[64];
    EXPECT_EQ(0u, insertDateTimeValueFor(c.src, dst, &parms, &local)) << c.src;
    EXPECT_STREQ(c.out, dst) << c.src;
    char inPlace[64];
    snprintf(inPlace, sizeof inPlace, "%s", c.src);
    // Source and destination may be the same buffer. The parsed positions still apply because the
    // text is the same, and in these cases the result is never longer than the input.
    insertDateTimeValueFor(inPlace, inPlace, &parms, &local);
    EXPECT_STREQ(c.out, inPlace) << "in place, " << c.src;
  }
}

// The clock decides the digits, so only the shape is checked: 3 characters before, 6 digits and 4
// after make 13.
TEST(DateTimeVariable, CurrentTimeKeepsTheTextAround) {
  const char* src = "log$yymmdd$.txt";
  dateTimeVariableParms parms;
  ASSERT_EQ(0u, parseDateTimeVariable(src, &parms));
  char dst[32];
  EXPECT_EQ(0u, insertDateTimeValue(src, dst, &parms));
  std::string out(dst);
  // This must stop the test on a short result, because substr throws when its start lies past the
  // end.
  ASSERT_EQ(13u, out.size()) << out;
  EXPECT_EQ("log", out.substr(0, 3)) << out;
  EXPECT_TRUE(allDigits(out.substr(3, 6))) << out;
  EXPECT_EQ(".txt", out.substr(9)) << out;
}

}  // namespace
