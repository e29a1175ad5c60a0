// tests/request/result_format_test.cpp: how result values are written: numbers with scales,
// text with trailing blanks, CDATA (and a "]]>" inside it), national text, and the packed RESULTS
// column.
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/request_fixture.h"

using namespace requesttest;

namespace {

// A one-column output descriptor holding a value of type with the given bytes.
struct OneColumn {
  // The buffer takes the larger of length and maxLength plus one zero byte, so a value longer than
  // its declared maximum still fits and memcpy stays inside it.
  OneColumn(int type, const void* bytes, int length, int maxLength) {
    memset(&da, 0, sizeof da);
    data.assign(static_cast<size_t>(maxLength > length ? maxLength : length) + 1, '\0');
    memcpy(&data[0], bytes, static_cast<size_t>(length));
    da.sqld = da.sqln = 1;
    da.sqlvar[0].sqltype = static_cast<int16_t>(type);
    da.sqlvar[0].sqllen = static_cast<int16_t>(length);
    da.sqlvar[0].sqlmaxlen = static_cast<int16_t>(maxLength);
    da.sqlvar[0].sqldata = &data[0];
  }
  // sqldata points into data, so the two must stay together: a copied OneColumn would still point
  // at the bytes of the object it came from.
  sqlda da;
  std::string data;
};

// Writes a row of one column and cuts the Value element out of the reply; the 8 is the length of
// its closing tag. The opening tag is searched without its ">" because numbers carry a dt
// attribute. If no element was written, substr throws and the test fails.
std::string writeOne(int type, const void* bytes, int length, int scale, int maxLength = 64) {
  OneColumn column(type, bytes, length, maxLength);
  WSQL_Column c("VALUE", "Value", false);
  c.scale = scale;
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request request(DemoHubEnvironment::hub, &conn);
  request.writeRow(&column.da, {&c});
  std::string out = bufferText(conn);
  size_t start = out.find("<Value");
  size_t end = out.find("</Value>");
  return out.substr(start, end + 8 - start);
}

TEST(WriteRow, IntegersWithScales) {
  int32_t i = 12345;
  EXPECT_EQ("<Value dt=\"number\">123.45</Value>", writeOne(496, &i, 4, 2));
  EXPECT_EQ("<Value dt=\"number\">12345</Value>", writeOne(496, &i, 4, 0));
  // The scale counts the digits after the point, and missing digits are filled with zeros: -5 with
  // scale 3 has one digit and becomes -0.005, with the sign kept in front.
  static const struct {
    long long value;
    int scale;
    const char* text;
  } kBig[] = {{-5, 3, "-0.005"}, {1234567, 2, "12345.67"}, {5, 1, "0.5"}, {-1234, 2, "-12.34"}};
  for (const auto& c : kBig) {
    std::string expected = std::string("<Value dt=\"number\">") + c.text + "</Value>";
    EXPECT_EQ(expected, writeOne(492, &c.value, 8, c.scale)) << c.value << " scale " << c.scale;
  }
  int16_t s = -7;
  EXPECT_EQ("<Value dt=\"number\">-7</Value>", writeOne(500, &s, 2, 0));
  double d = 2.5;
  EXPECT_EQ("<Value>2.5</Value>", writeOne(480, &d, 8, 0));
}

// Type 452 loses its trailing blanks, and markup puts a value in CDATA. A "]]>" would close that
// section early, so it is split after "]]": x]]>y< becomes one section holding x]] and a second
// holding >y<. Type 452 also wraps non-ASCII bytes, which type 1022 writes plainly.
TEST(WriteRow, TextForms) {
  static const struct {
    int type;
    const char* value;
    const char* element;
  } kCases[] = {
      {452, "plain   ", "<Value>plain</Value>"},
      {452, "      ", "<Value></Value>"},
      {452, "a&b", "<Value><![CDATA[a&b]]></Value>"},
      {452, "x]]>y<", "<Value><![CDATA[x]]]]><![CDATA[>y<]]></Value>"},
      {452, "caf\xC3\xA9", "<Value><![CDATA[caf\xC3\xA9]]></Value>"},
      {1022, "caf\xC3\xA9", "<Value>caf\xC3\xA9</Value>"},
      {1022, "<b>", "<Value><![CDATA[<b>]]></Value>"},
      {448, "bell\x07", "<Value>bell </Value>"},  // XML cannot carry the control byte
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.element, writeOne(c.type, c.value, static_cast<int>(strlen(c.value)), 0))
        << c.type << " " << c.value;
}

// A reply declared UTF-8 is unreadable as a whole when one value holds a byte that is not part of
// a character XML may carry; such bytes are written as "?" and everything else stays.
TEST(WriteRow, BytesThatAreNotXmlCharactersBecomeQuestionMarks) {
  static const struct {
    int type;
    const char* value;
    const char* element;
  } kCases[] = {
      {452, "caf\xE9", "<Value>caf?</Value>"},               // a Latin-1 byte alone
      {452, "a\xC3", "<Value>a?</Value>"},                   // cut before its last byte
      {448, "\xC0\xAF/", "<Value>?\?/</Value>"},             // overlong "/"
      {448, "\xED\xA0\x80x", "<Value>?\?\?x</Value>"},       // a surrogate
      {1022, "\xEF\xBF\xBF!", "<Value>?\?\?!</Value>"},      // U+FFFF
      {1022, "\xF4\x90\x80\x80", "<Value>?\?\?\?</Value>"},  // past U+10FFFF
      {1018, "ok \xE2\x82\xAC \xFF", "<Value>ok \xE2\x82\xAC ?</Value>"},
      {452, "<\xF0\x9F\x98\x80\x80>", "<Value><![CDATA[<\xF0\x9F\x98\x80?>]]></Value>"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(c.element, writeOne(c.type, c.value, static_cast<int>(strlen(c.value)), 0))
        << c.type << " " << c.value;
}

TEST(WriteResultColumn, BytesThatAreNotXmlCharactersBecomeQuestionMarks) {
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request request(DemoHubEnvironment::hub, &conn);
  // The two bad bytes are treated differently: \xFF belongs to no character and becomes "?", while
  // \x01 is a valid character that XML cannot carry and becomes a blank.
  char value[] = "DEMOCPU.NAME=cpu\xFF\x01~!";
  static char scratch[40000];
  EXPECT_EQ(0u, request.writeResultColumn(value, strlen(value), scratch));
  EXPECT_NE(std::string::npos, bufferText(conn).find("<Name>cpu? </Name>")) << bufferText(conn);
}

TEST(WriteRow, VariableTextLongerThanItsMaximumIsEmpty) {
  // The length 6 exceeds the maximum 3, and the value is then written empty, not cut to "abc".
  EXPECT_EQ("<Value></Value>", writeOne(448, "abcdef", 6, 0, 3));
}

TEST(WriteResultColumn, PredicateAndRowsOfOneTable) {
  FakeConnection conn;
  conn.setBuffer(0);
  WSQL_Request request(DemoHubEnvironment::hub, &conn);
  char value[] =
      "*PREDICATE=X;DEMOCPU.BUSY=95;DEMOCPU.NAME=cpu0~DEMOCPU.BUSY=40;DEMOCPU.NAME=cpu1~!";
  static char scratch[40000];
  EXPECT_EQ(0u, request.writeResultColumn(value, strlen(value), scratch));
  std::string out = bufferText(conn);
  EXPECT_EQ(0u, out.find("<PREDICATE>X</PREDICATE>\n<TABLE name=\"KDM.DEMOCPU\">")) << out;
  size_t rows = 0;
  // Each search starts one past the last match, so a row is counted once and the loop ends at
  // npos.
  for (size_t at = out.find("<ROW>"); at != std::string::npos; at = out.find("<ROW>", at + 1))
    ++rows;
  EXPECT_EQ(2u, rows) << out;
  EXPECT_NE(std::string::npos, out.find("<Busy_Percent>40</Busy_Percent><Name>cpu1</Name>")) << out;
  EXPECT_NE(std::string::npos, out.rfind("</DATA>\n</TABLE>\n")) << out;
}

TEST(WriteResultColumn, MalformedFieldsStop) {
  // Compared with the well-formed value above, the first case ends the predicate with "~" where
  // ";" belongs, the second has no "=", and the third names a column without its table. All three
  // return 6.
  static const char* const kCases[] = {"*PREDICATE=X~", "DEMOCPU.BUSY~!", "BUSY=1~!"};
  for (const char* c : kCases) {
    FakeConnection conn;
    conn.setBuffer(0);
    WSQL_Request request(DemoHubEnvironment::hub, &conn);
    std::string value = c;
    static char scratch[40000];
    EXPECT_EQ(6u, request.writeResultColumn(&value[0], value.size(), scratch)) << c;
  }
}

}  // namespace
