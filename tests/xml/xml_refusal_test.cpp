// tests/xml/xml_refusal_test.cpp: what the parser refuses: DOCTYPE (and with it every entity
// declaration and external entity), nesting beyond the depth limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/bss1.h"
#include "platform/xml1.h"
#include "tests/xml/xml_test_support.h"

TEST(XmlRefusal, DoctypeIsRefusedWhateverItDeclares) {
  static const char* const kCases[] = {
      "<!DOCTYPE a><a/>",
      "<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE a [<!ENTITY x \"y\">]>\n<a>&x;</a>",
  };
  for (const char* text : kCases) {
    KSH_XML document;
    EXPECT_EQ(6u, parseText(&document, text)) << text;
    ASSERT_NE(nullptr, document.lastError) << text;
    EXPECT_NE(nullptr, strstr(document.lastError, ": DOCTYPE is not allowed\n"))
        << text << " -> " << document.lastError;
    EXPECT_EQ(nullptr, document.root) << text;
  }
}

TEST(XmlRefusal, EntityExpansionBombIsRefused) {
  std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
  for (int i = 1; i < 10; i++) {
    bomb += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; j++) bomb += i == 1 ? "&lol;" : "&lol" + std::to_string(i - 1) + ";";
    bomb += "\">\n";
  }
  bomb += "]>\n<lolz>&lol9;</lolz>\n";
  KSH_XML document;
  EXPECT_EQ(6u, parseText(&document, bomb));
  ASSERT_NE(nullptr, document.lastError);
  EXPECT_STREQ("2:15: DOCTYPE is not allowed\n", document.lastError);

  // Without a DOCTYPE an entity reference cannot be declared at all.
  KSH_XML undeclared;
  EXPECT_EQ(6u, parseText(&undeclared, "<lolz>&lol9;</lolz>"));
  EXPECT_STREQ("1:6: undefined entity\n", undeclared.lastError);
}

TEST(XmlRefusal, NestingUpToTheDefaultLimitIsAccepted) {
  ASSERT_EQ(256, XML1_MaxDepth()) << "the test runs without KSH_XML_MAX_DEPTH";
  KSH_XML document;
  EXPECT_EQ(0u, parseText(&document, nested(256))) << document.lastError;
  EXPECT_EQ(256u, document.nodes.count);
}

TEST(XmlRefusal, NestingBeyondTheLimitIsRefused) {
  KSH_XML document;
  EXPECT_EQ(6u, parseText(&document, nested(257)));
  ASSERT_NE(nullptr, document.lastError);
  EXPECT_STREQ("1:771: element nesting is deeper than the limit (KSH_XML_MAX_DEPTH)\n",
               document.lastError);
}

// The limit is read once per process, so the setting is tried in a process of its own.
namespace {

// Exits 0 when, under a limit of 4, four levels parse and five are refused.
void parseUnderALimitOfFour() {
  BSS1_SetEnv("KSH_XML_MAX_DEPTH", "4");
  KSH_XML ok, deep;
  bool refused = parseText(&ok, nested(4)) == 0 && parseText(&deep, nested(5)) == 6 &&
                 strstr(deep.lastError, "deeper") != nullptr;
  exit(refused ? 0 : 1);
}

}  // namespace

// The limit is read once per process, so the setting is tried in a process of its own.
TEST(XmlRefusalDeathTest, DepthLimitComesFromTheSetting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parseUnderALimitOfFour(), ::testing::ExitedWithCode(0), "");
}

TEST(XmlRefusal, ParserOperationsFollowExpat) {
  XML1_Parser parser = XML1_ParserCreate(nullptr);
  ASSERT_NE(nullptr, parser);
  struct Seen {
    int starts = 0, ends = 0;
    std::string text;
  } seen;
  XML1_SetUserData(parser, &seen);
  XML1_SetElementHandler(
      parser, [](void* data, const char*, const char**) { static_cast<Seen*>(data)->starts++; },
      [](void* data, const char*) { static_cast<Seen*>(data)->ends++; });
  XML1_SetCharacterDataHandler(parser, [](void* data, const char* s, int len) {
    static_cast<Seen*>(data)->text.append(s, static_cast<size_t>(len));
  });
  static const char kText[] = "<a><b>x</b>\n<c/></a>";
  char* buffer = static_cast<char*>(XML1_GetBuffer(parser, sizeof kText));
  ASSERT_NE(nullptr, buffer);
  memcpy(buffer, kText, sizeof kText);
  EXPECT_EQ(XML1_STATUS_OK, XML1_ParseBuffer(parser, sizeof kText - 1, 1));
  EXPECT_EQ(3, seen.starts);
  EXPECT_EQ(3, seen.ends);
  EXPECT_EQ("x\n", seen.text);
  EXPECT_EQ(0, XML1_GetErrorCode(parser));
  EXPECT_EQ(2u, XML1_GetCurrentLineNumber(parser));
  XML1_ParserFree(parser);
  EXPECT_EQ(nullptr, XML1_ErrorString(999));
  EXPECT_STREQ("DOCTYPE is not allowed", XML1_ErrorString(XML1_ERROR_DOCTYPE_REFUSED));
  XML1_ParserFree(nullptr);
}
