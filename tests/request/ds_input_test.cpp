// tests/request/ds_input_test.cpp: binding values to input markers of every type, on a
// descriptor of the test's own (the request is put in its created state by hand).
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "request/ds_request.h"
#include "request/hub.h"

namespace {

// One input descriptor with a single marker of the given type and maximum length.
class OneMarker {
 public:
  // The buffer is 8 bytes longer than the marker and filled with 0x55, so a write past the marker
  // shows up in guard(). Setting the phase by hand makes the request accept values without a
  // log-on or a prepared statement.
  OneMarker(int16_t type, int16_t maxLength)
      : buffer_(maxLength + 8, '\x55'),
        hub_("HUB_T", "soap", "t", nullptr),
        request_(&hub_, nullptr) {
    memset(&descriptor_, 0, sizeof descriptor_);
    // One entry allocated and one in use, so 0 is the only valid index.
    descriptor_.sqln = descriptor_.sqld = 1;
    descriptor_.sqlvar[0].sqltype = type;
    descriptor_.sqlvar[0].sqlmaxlen = maxLength;
    // The descriptor points into the vector's storage, so buffer_ must not be resized while the
    // marker is in use.
    descriptor_.sqlvar[0].sqldata = buffer_.data();
    request_._input = &descriptor_;
    request_._phase = DS_PHASE_CREATED;
  }
  // This body runs before the members are destroyed, so request_ no longer points at the
  // descriptor when its own destructor runs.
  ~OneMarker() {
    request_._input = nullptr;  // ours, not the data server's
    request_._phase = DS_PHASE_NONE;
  }
  DS_SQLRequest& request() { return request_; }
  sqlvar& entry() { return descriptor_.sqlvar[0]; }
  template <class T>
  T value() {
    // Copying the bytes avoids reading the char buffer through a pointer of another type, whose
    // alignment is not guaranteed.
    T v;
    memcpy(&v, buffer_.data(), sizeof v);
    return v;
  }
  std::string bytes(size_t n) { return std::string(buffer_.data(), n); }
  // For a marker of 4 bytes this is buffer_[4], which must still hold 0x55 after a value is
  // stored.
  char guard() { return buffer_[entry().sqlmaxlen]; }  // first byte past the marker

 private:
  std::vector<char> buffer_;
  sqlda descriptor_;
  WSQL_Hub hub_;
  DS_SQLRequest request_;
};

// Number texts follow the C prefixes: "0x10" is 16 and, for type 2, "010" is octal 8. Type 1008
// converts hexadecimal text at widths 1, 2 and 4.
TEST(InputBinding, NumericTextsConvertByType) {
  static const struct {
    int16_t type;
    int16_t max;
    const char* text;
    long long expected;
  } kCases[] = {{496, 4, "42", 42},
                {497, 4, "-7", -7},
                {500, 2, "0x10", 16},
                {500, 2, "-3", -3},
                {2, 2, "0x1F", 31},
                {2, 2, "010", 8},
                {1006, 4, "4000000000", 4000000000LL},
                {492, 8, "-9000000000", -9000000000LL},
                {1032, 8, "9000000000", 9000000000LL},
                {1008, 1, "0x1F", 0x1F},
                {1008, 2, "0X1234", 0x1234},
                {1008, 4, "0xDEADBEEF", 0xDEADBEEFLL}};
  for (const auto& c : kCases) {
    OneMarker marker(c.type, c.max);
    ASSERT_EQ(0, marker.request().setInputValue(0, c.text, -1)) << c.type << " " << c.text;
    long long got = 0;
    // The width and the type decide how the bytes are read back. Reading the 4000000000 of type
    // 1006 as a signed 32-bit number would give -294967296.
    switch (c.max) {
      case 1:
        got = marker.value<uint8_t>();
        break;
      case 2:
        got = c.type == 500 ? marker.value<int16_t>() : marker.value<uint16_t>();
        break;
      case 4:
        got = c.type == 1006 || c.type == 1008 ? static_cast<long long>(marker.value<uint32_t>())
                                               : marker.value<int32_t>();
        break;
      default:
        got = c.type == 1032 ? static_cast<long long>(marker.value<uint64_t>())
                             : marker.value<int64_t>();
    }
    EXPECT_EQ(c.expected, got) << c.type << " " << c.text;
    // A converted number takes up the whole marker, so the length equals the maximum.
    EXPECT_EQ(c.max, marker.entry().sqllen) << c.type << " " << c.text;
    EXPECT_EQ('\x55', marker.guard()) << c.type << " " << c.text;
  }
}

TEST(InputBinding, FloatingPointAndCopiedTypes) {
  for (int16_t type : {480, 1000}) {
    OneMarker marker(type, 8);
    ASSERT_EQ(0, marker.request().setInputValue(0, "2.5", -1)) << type;
    EXPECT_EQ(2.5, marker.value<double>()) << type;
  }
  // Type 1008 falls back to copying when the width is not 1, 2 or 4 or the text has no 0x prefix.
  // At width 3 "0x1F" is therefore cut to "0x1".
  static const struct {
    int16_t type;
    int16_t max;
    const char* text;
    const char* stored;
  } kCases[] = {{1008, 8, "0x1F", "0x1F"}, {1008, 3, "0x1F", "0x1"},   {1008, 4, "1F", "1F"},
                {460, 10, "text", "text"}, {484, 6, "12.50", "12.50"}, {999, 4, "abcdef", "abcd"}};
  for (const auto& c : kCases) {
    OneMarker marker(c.type, c.max);
    ASSERT_EQ(0, marker.request().setInputValue(0, c.text, -1)) << c.type << " " << c.text;
    EXPECT_EQ(c.stored, marker.bytes(strlen(c.stored))) << c.type << " " << c.text;
    // For copied text the length is that of the stored characters, not the size of the marker.
    EXPECT_EQ(static_cast<int16_t>(strlen(c.stored)), marker.entry().sqllen) << c.type;
    EXPECT_EQ('\x55', marker.guard()) << c.type << " " << c.text;
  }
}

// Types 452 and 1022 are blank-padded and report the full 8 bytes, so "EM" becomes "EM" and six
// blanks. Types 448 and 1018 report only what was stored. A length of -1 takes the whole text.
TEST(InputBinding, TextTypesAreCutToTheMarker) {
  static const struct {
    int16_t type;
    const char* text;
    int16_t length;
    const char* stored;
    int16_t len;
  } kCases[] = {{448, "demo1:DM", -1, "demo1:DM", 8},
                {1018, "abc", 2, "ab", 2},
                {452, "EM", 2, "EM      ", 8},
                {1022, "demo1:DM-long-name", -1, "demo1:DM", 8},
                {452, "x", -1, "x       ", 8}};
  for (const auto& c : kCases) {
    OneMarker marker(c.type, 8);
    // For types 452 and 1022 this call lays down blanks, the ones expected behind a short value.
    ASSERT_NE(nullptr, marker.request().cleanInputValue(0));
    ASSERT_EQ(0, marker.request().setInputValue(0, c.text, c.length)) << c.type << " " << c.text;
    EXPECT_EQ(c.stored, marker.bytes(strlen(c.stored))) << c.type << " " << c.text;
    EXPECT_EQ(c.len, marker.entry().sqllen) << c.type << " " << c.text;
    EXPECT_EQ('\x55', marker.guard()) << c.type << " " << c.text;
  }
}

TEST(InputBinding, NumericTypesRefuseAnExplicitLength) {
  OneMarker marker(496, 4);
  // An explicit length is refused even when it fits the text, while the same text with -1 is
  // accepted.
  EXPECT_EQ(-1, marker.request().setInputValue(0, "42", 2));
  EXPECT_EQ(0, marker.request().setInputValue(0, "42", -1));
  EXPECT_EQ(42, marker.value<int32_t>());
  EXPECT_EQ(0, marker.request().setInputValue(0, 7));
  EXPECT_EQ(7, marker.value<int32_t>());
  OneMarker text(452, 4);
  EXPECT_EQ(-1, text.request().setInputValue(0, 7));  // the integer form is for type 496 only
}

TEST(InputBinding, RawBytesAndNull) {
  OneMarker marker(452, 4);
  // The cast selects the form that takes raw bytes. Without it the literal would go to the text
  // form.
  EXPECT_EQ(0, marker.request().setInputValue(0, static_cast<const void*>("EMXYZ"), 5));
  EXPECT_EQ("EMXY", marker.bytes(4));  // cut to the marker
  EXPECT_EQ(4, marker.entry().sqllen);
  EXPECT_EQ('\x55', marker.guard());
  EXPECT_EQ(0, marker.request().setInputNull(0));
  // An indicator of -1 marks the entry as null.
  EXPECT_EQ(-1, marker.entry().sqlind);
  // A null text pointer binds null as well. The cast tells the compiler which pointer form is
  // meant.
  EXPECT_EQ(0, marker.request().setInputValue(0, static_cast<const char*>(nullptr), -1));
  EXPECT_EQ(-1, marker.entry().sqlind);
  EXPECT_EQ(0, marker.request().setInputValue(0, "EM", -1));
  EXPECT_EQ(0, marker.entry().sqlind);  // a value replaces the null
}

// Types 452, 453 and 1022 get blanks, 496 and 1018 get zeros, and 448 is left alone, so its bytes
// keep the 0x55 of the constructor.
TEST(InputBinding, CleanFillsByType) {
  static const struct {
    int16_t type;
    char fill;
  } kCases[] = {{452, ' '}, {1022, ' '}, {453, ' '}, {496, 0}, {1018, 0}, {448, '\x55'}};
  for (const auto& c : kCases) {
    OneMarker marker(c.type, 4);
    sqlvar* entry = marker.request().cleanInputValue(0);
    ASSERT_EQ(&marker.entry(), entry) << c.type;
    EXPECT_EQ(std::string(4, c.fill), marker.bytes(4)) << c.type;
  }
}

TEST(InputBinding, WrongPhaseOrIndexIsRefused) {
  OneMarker marker(496, 4);
  // Index 1 equals the number of markers and is the first one past the end.
  static const int kIndexes[] = {-1, 1, 100};
  for (int index : kIndexes) {
    EXPECT_EQ(nullptr, marker.request().cleanInputValue(index)) << index;
    EXPECT_EQ(-1, marker.request().setInputValue(index, "1", -1)) << index;
    EXPECT_EQ(-1, marker.request().setInputValue(index, 1)) << index;
    EXPECT_EQ(-1, marker.request().setInputNull(index)) << index;
  }
  // Index 0 is valid, so these refusals come from the phase alone.
  marker.request()._phase = DS_PHASE_OPEN;
  EXPECT_EQ(nullptr, marker.request().cleanInputValue(0));
  EXPECT_EQ(-1, marker.request().setInputValue(0, 1));
  marker.request()._phase = DS_PHASE_CREATED;
}

}  // namespace
