// tests/command/result_message_test.cpp: the table that turns the command's outcome into the
// coded result message.
#include <gtest/gtest.h>

#include <string>

#include "command/export_state.h"

namespace {

// Sets the outcome fields of kui by hand, lets KUI_FormatResultMessage write the coded message and
// compares the text. One test walks the table of error and return codes, the other checks a buffer
// too short for the message. Both work on shared state, so they reset it before use and again at
// the end.
TEST(ResultMessage, FollowsTheMessageTable) {
  static char base[] = "/exports";
  // clang-format off
  static const struct {
    int errCode, retCode;
    const char* listFile;
    // With no error and no list file, either a type count above zero or optionLess 'Y' produces
    // the 015I message; with neither, the message stays empty.
    int types;
    char optionLess;
    const char* message;
  } kCases[] = {
      /* errCode retCode list   -t  optionLess  message */
      {0, 0, "pcy.lst", 0, 'N', "013I@S@3@pcy.lst@HP@/exports"},
      {0, 0, nullptr, 1, 'N', "015I@S@2@HP@/exports"},
      {0, 0, nullptr, 0, 'Y', "015I@S@2@HP@/exports"},
      {0, 0, nullptr, 0, 'N', ""},
      {1, 2, nullptr, 0, 'N', "001E@S"},
      {2, 1, nullptr, 0, 'N', "002E@S@2@-t@-l"},
      {15, 1, nullptr, 0, 'N', "002E@S@2@-t@-n"},
      {16, 1, nullptr, 0, 'N', "002E@S@2@-n@-l"},
      {3, 9, nullptr, 0, 'N', "003E@S"},
      {4, 9, nullptr, 0, 'N', "004E@S"},
      {6, 6, nullptr, 0, 'N', "006E@S"},
      {7, 11, nullptr, 0, 'N', "007E@S@2@HP@/exports"},
      {8, 8, nullptr, 0, 'N', "008E@S"},
      {9, 9, nullptr, 0, 'N', "009E@S"},
      {10, 11, nullptr, 0, 'N', "010E@S"},
      {11, 6, "bad.lst", 0, 'N', "011E@S@1@bad.lst"},
      {12, 9, nullptr, 0, 'N', "012E@S"},
      {13, 8, nullptr, 0, 'N', "013E@C"},
      {14, 4, nullptr, 0, 'N', "014E@C"},
      {17, 9, nullptr, 0, 'N', "014I@S@1@HP"},
      {5, 5, nullptr, 0, 'N', "099E@S"},
      {18, 3, nullptr, 0, 'N', "099E@S"},
      {40, 0, nullptr, 0, 'N', "099E@S"},
      // A failure that left no message code is never written as a success.
      {0, 5, nullptr, 1, 'N', "099E@S"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    kui::resetState();
    kui::errCode = c.errCode;
    kui::retCode = c.retCode;
    kui::fileName = c.listFile;
    kui::typeCount = c.types;
    kui::optionLess = c.optionLess;
    kui::basePath = base;
    char message[KUI_MESSAGE_SIZE] = "";
    KUI_FormatResultMessage(message, sizeof message);
    EXPECT_STREQ(c.message, message) << "errCode " << c.errCode << " retCode " << c.retCode;
    // The count was set without a type list behind it, so it goes back to zero before the next
    // resetState.
    kui::typeCount = 0;
  }
  kui::resetState();
}

TEST(ResultMessage, IsCutToTheBuffer) {
  kui::resetState();
  kui::basePath = const_cast<char*>("/a/very/long/base/path");
  kui::optionLess = 'Y';
  // Ten bytes hold nine characters and the terminator, so the message stops after "015I@S@2@",
  // before the path part begins.
  char message[10];
  KUI_FormatResultMessage(message, sizeof message);
  EXPECT_STREQ("015I@S@2@", message);
  kui::resetState();
}

}  // namespace
