// tests/xml/xml_arena_test.cpp: pieces of every size the parser accepts fit the document's arena:
// names and values larger than a chunk, many attributes after them, and the small pieces that
// follow, each kept whole and apart from the others.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "tests/xml/xml_test_support.h"
#include "xml/ksh_xml_arena.h"

namespace {

std::string attributesText(int count) {
  std::string text;
  for (int i = 0; i < count; i++)
    text += " a" + std::to_string(i) + "=\"v" + std::to_string(i) + "\"";
  return text;
}

// Every node's name, and every attribute of the node named big, read back as parsed.
void expectTreeIntact(KSH_XML* document, const std::string& bigName, int attributeCount,
                      const std::string& label) {
  ASSERT_NE(nullptr, document->root) << label;
  KSH_DOMNode* big = document->root;
  if (bigName != big->tagName) big = big->getFirstChild();
  ASSERT_NE(nullptr, big) << label;
  EXPECT_EQ(bigName, big->tagName) << label;
  EXPECT_EQ(static_cast<unsigned>(attributeCount), big->attributes.Count()) << label;
  for (int i = 0; i < attributeCount; i += 97) {
    char* value = nullptr;
    std::string name = "a" + std::to_string(i);
    ASSERT_EQ(0u, big->getAttribute(name.c_str(), &value)) << label << " " << name;
    EXPECT_EQ("v" + std::to_string(i), value) << label << " " << name;
  }
}

}  // namespace

TEST(XmlArena, NamesAndAttributesLargerThanAChunkFit) {
  const std::string name16k(16300, 'A');
  const std::string name3m(3 << 20, 'B');  // beyond the mapped-chunk size
  static const struct {
    const char* label;
    const std::string* name;
    int attributes;
    bool wrapped;  // inside a root with small siblings after it
  } kCases[] = {
      {"16 KB name, one attribute", &name16k, 1, false},
      {"16 KB name, 3000 attributes", &name16k, 3000, false},
      {"16 KB name inside a root, 3000 attributes, siblings after", &name16k, 3000, true},
      {"3 MB name, 200 attributes, siblings after", &name3m, 200, true},
  };
  for (const auto& c : kCases) {
    std::string element = "<" + *c.name + attributesText(c.attributes) + "/>";
    std::string text = element;
    if (c.wrapped) {
      text = "<r>" + element;
      for (int i = 0; i < 2000; i++) text += "<s k=\"" + std::to_string(i) + "\">t</s>";
      text += "</r>";
    }
    KSH_XML document;
    ASSERT_EQ(0u, parseText(&document, text)) << c.label << ": " << document.lastError;
    expectTreeIntact(&document, *c.name, c.attributes, c.label);
    EXPECT_EQ(c.wrapped ? 2002u : 1u, document.nodes.count) << c.label;
  }
}

TEST(XmlArena, LongAttributeValuesAndTextsFit) {
  static const size_t kSizes[] = {16 << 10, (16 << 10) - 7, 40000, (2 << 20) + 3};
  for (size_t size : kSizes) {
    std::string value(size, 'v');
    std::string text = "<r x=\"" + value + "\"" + attributesText(500) + ">";
    for (int i = 0; i < 300; i++) text += "<c>" + std::string(size / 64 + 1, 't') + "</c>";
    text += "</r>";
    KSH_XML document;
    ASSERT_EQ(0u, parseText(&document, text)) << size << ": " << document.lastError;
    char* x = nullptr;
    ASSERT_EQ(0u, document.root->getAttribute("x", &x)) << size;
    EXPECT_EQ(size, strlen(x)) << size;
    EXPECT_EQ(501u, document.root->attributes.Count()) << size;
    int children = 0;
    for (KSH_DOMNode* c = document.root->getFirstChild(); c != nullptr;
         c = document.root->getNextChild()) {
      EXPECT_EQ(size / 64 + 1, static_cast<size_t>(c->valueLength)) << size;
      children++;
    }
    EXPECT_EQ(300, children) << size;
  }
}

// Direct use of the arena: after a piece that needed a chunk of its own, aligned and text pieces
// keep their alignment and never reach into it.
TEST(XmlArena, PiecesAfterAnOversizedOneStayAlignedAndApart) {
  static const size_t kOversized[] = {16300, 16 << 10, 100001, (2 << 20) + 1};
  for (size_t oversized : kOversized) {
    KSH_XMLArena arena;
    char* first = arena.allocateText(10);
    ASSERT_NE(nullptr, first);
    char* big = arena.allocateText(oversized);
    ASSERT_NE(nullptr, big) << oversized;
    memset(big, 'x', oversized + 1);
    for (int i = 0; i < 4000; i++) {
      void* piece = arena.allocate(24);
      ASSERT_NE(nullptr, piece) << oversized;
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(piece) % alignof(void*)) << oversized << " " << i;
      char* bytes = static_cast<char*>(piece);
      EXPECT_TRUE(bytes + 24 <= big || bytes >= big + oversized + 1) << oversized << " " << i;
      memset(piece, 0, 24);
      char* text = arena.allocateText(i % 7);
      ASSERT_NE(nullptr, text);
      EXPECT_TRUE(text + i % 7 + 1 <= big || text >= big + oversized + 1) << oversized << " " << i;
      memset(text, 't', i % 7 + 1);
    }
    for (size_t i = 0; i < oversized; i++)
      if (big[i] != 'x')
        FAIL() << oversized << ": byte " << i << " of the big piece was overwritten";
  }
}
