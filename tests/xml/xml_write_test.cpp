// tests/xml/xml_write_test.cpp: writing subtrees back as text, fragments and tree copies.
#include <gtest/gtest.h>

#include <string>

#include "tests/xml/xml_test_support.h"

// Parses short documents, writes subtrees back as text and compares the exact characters.
// extractMessage writes values as they are stored, while extractEscapedMessage puts the escapes
// back so that the result parses again. Further tests append single pieces to a buffer of their
// own and copy subtrees into other documents, where equal written text stands for equal trees.
TEST(XmlWrite, ExtractsAttributesInOrderAndTheValueBetweenTheTags) {
  static const struct {
    const char* text;
    const char* written;
  } kCases[] = {
      {"<e a='1' b=\"2\">v</e>", "<e a=\"1\" b=\"2\">v</e>"},
      {"<e/>", "<e></e>"},
      {"<p>x<c>1</c><d/></p>", "<p>x<c>1</c><d></d></p>"},        // the value comes before children
      {"<p><c>1</c>y</p>", "<p><c>1y</c></p>"},                   // text goes to the last started
      {"<a>Tom &amp; Jerry &lt;3</a>", "<a>Tom & Jerry <3</a>"},  // written back unescaped
      {"<a q=\"&quot;&amp;\"/>", "<a q=\"\"&\"></a>"},
      {"<ns:e xmlns:ns=\"urn:x\"/>", "<ns:e xmlns:ns=\"urn:x\"></ns:e>"},
  };
  for (const auto& c : kCases) {
    KSH_XML document;
    ASSERT_EQ(0u, parseText(&document, c.text)) << c.text;
    char* text = nullptr;
    unsigned length = 0;
    ASSERT_EQ(0u, document.extractMessage(document.root, &text, &length)) << c.text;
    EXPECT_STREQ(c.written, text) << c.text;
    EXPECT_EQ(strlen(c.written), length) << c.text;
    // The text is the document's own extractBuffer and not a copy, so it has to be used before the
    // next extract replaces it.
    EXPECT_EQ(text, document.extractBuffer);
    // The measured length leaves out the terminating zero: "<e></e>" gives 7.
    EXPECT_EQ(length, KSH_XML::measureXML(document.root)) << c.text;
  }
}

// Content and attribute values both get &, < and > escaped, but a double quote only in attribute
// values, where it would end the value. Escaping > matters for content such as "]]>", which XML
// does not allow in plain text.
TEST(XmlWrite, EscapedExtractWritesWhatWasSentAndParsesAgain) {
  static const struct {
    const char* text;
    const char* written;
  } kCases[] = {
      {"<a>Tom &amp; Jerry &lt;3 &gt;</a>", "<a>Tom &amp; Jerry &lt;3 &gt;</a>"},
      {"<a q=\"&quot;&amp;&lt;\"/>", "<a q=\"&quot;&amp;&lt;\"></a>"},
      {"<a>say \"hi\" it's</a>", "<a>say \"hi\" it's</a>"},  // quotes need no escape in content
      {"<p>x<c k='&lt;b&gt;'>]]&gt;</c></p>", "<p>x<c k=\"&lt;b&gt;\">]]&gt;</c></p>"},
      {"<e a='1'/>", "<e a=\"1\"></e>"},
  };
  for (const auto& c : kCases) {
    KSH_XML document;
    ASSERT_EQ(0u, parseText(&document, c.text)) << c.text;
    char* text = nullptr;
    unsigned length = 0;
    ASSERT_EQ(0u, document.extractEscapedMessage(document.root, &text, &length)) << c.text;
    EXPECT_STREQ(c.written, text) << c.text;
    EXPECT_EQ(strlen(c.written), length) << c.text;
    KSH_XML again;
    EXPECT_EQ(0u, parseText(&again, text)) << text;
  }
  KSH_XML document;
  char* text = nullptr;
  unsigned length = 0;
  EXPECT_EQ(5u, document.extractEscapedMessage(nullptr, &text, &length));
}

TEST(XmlWrite, ExtractOfNothingIsNotFoundAndBuffersAreReplaced) {
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, "<r><a>1</a><b>2</b></r>"));
  char* text = nullptr;
  unsigned length = 0;
  EXPECT_EQ(5u, document.extractMessage(nullptr, &text, &length));
  // These two calls leave the root's child walk just past b. The last check relies on that: had
  // writing moved the walk, it could return a child instead of null.
  KSH_DOMNode* a = document.root->getFirstChild();
  KSH_DOMNode* b = document.root->getNextChild();
  ASSERT_EQ(0u, document.extractMessage(a, &text, &length));
  EXPECT_STREQ("<a>1</a>", text);
  ASSERT_EQ(0u, document.extractMessage(b, &text, &length));
  EXPECT_STREQ("<b>2</b>", text);
  EXPECT_EQ(nullptr, document.root->getNextChild())
      << "writing leaves the node's own child walk where it was";
}

TEST(XmlWrite, PiecesAppendAtTheWritePosition) {
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, "<n k=\"v\">val</n>"));
  char area[64] = {};
  // Each call writes at position and moves it past what it wrote. The tag name gives "n " with a
  // blank, the two value calls give "val" whichever flag is passed, and buildXML adds the 16
  // characters of the element: 24 in all, well within the 64 bytes.
  char* position = area;
  document.insertTagname(document.root, &position);
  document.insertNodeValue(document.root, &position, true);
  document.insertNodeValue(document.root, &position, false);
  EXPECT_EQ(0u, document.buildXML(document.root, &position));
  *position = '\0';
  EXPECT_STREQ("n valval<n k=\"v\">val</n>", area);
}

TEST(XmlWrite, FragmentCopiesSerialiseLikeTheirSource) {
  static const char kText[] =
      "<ENTERPRISE><HUB name=\"a\" port=\"1920\"><ALIAS>one &amp; only</ALIAS>"
      "<PATH><P>x</P><P>y</P></PATH></HUB><HUB name=\"b\"/></ENTERPRISE>";
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, kText));
  unsigned count = 0;
  ASSERT_EQ(0u, document.getArray("HUB", &count));
  ASSERT_EQ(2u, count);
  KSH_DOMNode* hub = document.selectedNode;
  // Kept as a string of its own, so later extracts cannot change what the fragment is compared
  // with.
  std::string source = written(&document, hub);

  KSH_XML* fragment = document.createFragment(nullptr);  // the selection
  ASSERT_NE(nullptr, fragment);
  EXPECT_EQ(1, document.fragments.Count());
  // The fragment takes over the message length of its source, not the length of its own text.
  EXPECT_EQ(document.messageLength, fragment->messageLength);
  EXPECT_EQ(source, written(fragment, fragment->root));
  EXPECT_STREQ("HUB", fragment->rootName);
  EXPECT_EQ(nullptr, fragment->openNode);
  // HUB, ALIAS, PATH and two P; the second HUB is a sibling and is not copied.
  EXPECT_EQ(5u, fragment->nodes.count);

  // The copy is searched like a parsed document.
  char* value = nullptr;
  int length = 0;
  EXPECT_EQ(0u, fragment->getElementValue("ALIAS", &value, &length, nullptr, KSH_AnyParent()));
  EXPECT_STREQ("one & only", value);
  // A null parent finds only a root, so this shows that the copied HUB has no parent in the
  // fragment, although it had one in the source.
  ASSERT_EQ(0u, fragment->getElementValue("HUB", nullptr, &length, nullptr, nullptr));
  EXPECT_EQ(0u, fragment->getAttribute("port", &value));
  EXPECT_STREQ("1920", value);
  EXPECT_EQ(0u, fragment->getArray("P", &count));
  EXPECT_EQ(2u, count);

  KSH_XML copy;
  // dupTree fills a document that the caller owns and adds nothing to fragments, which is why the
  // count at the end is 2 and not 3.
  ASSERT_EQ(0u, document.dupTree(&copy, document.root));
  EXPECT_EQ(written(&document, document.root), written(&copy, copy.root));

  EXPECT_EQ(nullptr, KSH_XML().createFragment(nullptr)) << "neither a node nor a selection";
  // The array of HUBs is still in place after the extracts and copies above, so this step selects
  // the second one.
  ASSERT_EQ(0u, document.nextNode());
  ASSERT_NE(nullptr, document.createFragment(document.selectedNode));
  EXPECT_EQ(2, document.fragments.Count());  // both deleted with the document
}
