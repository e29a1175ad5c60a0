// tests/xml/xml_build_test.cpp: building the tree from a message or by code, values, attributes,
// parse errors and the masked password trace.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "tests/support/trace_capture.h"
#include "tests/xml/xml_test_support.h"

// Feeds XML texts through parseText into a KSH_XML, or builds a tree with addElement and
// closeElement, then checks the nodes, the status and lastError. A successful parse gives 0, a
// refused one 6 with an error text, and an attribute that is absent or past the end of the walk 5.
// Links, values and attributes are read straight from the nodes, while written and valueOf turn
// them into strings for comparing. A document takes one parse only, so the table-driven tests make
// a new one for each case. One test reads a captured trace, where values must appear masked.
TEST(XmlBuild, PrettyAndCompactFormsGiveEqualTrees) {
  static const char kPretty[] =
      "<?xml version=\"1.0\"?>\n"
      "<SOAP-ENV:Envelope>\n"
      "  <SOAP-ENV:Body>\n"
      "    <CT_Get>\n"
      "\t<userid>sysadmin</userid>\r\n"
      "      <table>O4SRV.TNODELST</table>\n"
      "    </CT_Get>\n"
      "  </SOAP-ENV:Body>\n"
      "</SOAP-ENV:Envelope>\n";
  static const char kCompact[] =
      "<SOAP-ENV:Envelope><SOAP-ENV:Body><CT_Get><userid>sysadmin</userid>"
      "<table>O4SRV.TNODELST</table></CT_Get></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  KSH_XML pretty, compact;
  ASSERT_EQ(0u, parseText(&pretty, kPretty)) << pretty.lastError;
  ASSERT_EQ(0u, parseText(&compact, kCompact)) << compact.lastError;
  EXPECT_EQ(kCompact, written(&pretty, pretty.root));
  EXPECT_EQ(written(&compact, compact.root), written(&pretty, pretty.root));
  // Envelope, Body, CT_Get, userid and table make five; the declaration and the blanks between the
  // tags add no node.
  EXPECT_EQ(5u, pretty.nodes.count);
  EXPECT_STREQ("SOAP-ENV:Envelope", pretty.rootName);
  // The length covers the whole input with its declaration and blanks, not just what the tree
  // keeps; sizeof counts the terminating zero, hence the minus one.
  EXPECT_EQ(static_cast<int>(sizeof kPretty - 1), pretty.messageLength);
}

// One run of text may arrive in several pieces, and each piece is tested for blanks by itself
// before it is appended. "x &amp; y" comes as "x ", "&" and " y" and joins to "x & y", whereas the
// line break in "one\ntwo" is a blank piece and is lost.
TEST(XmlBuild, CharacterDataIsJoinedAndBlankPiecesDropped) {
  static const struct {
    const char* text;
    const char* value;  // of the root
  } kCases[] = {
      {"<a>x &amp; y</a>", "x & y"},  // split around the reference, joined
      {"<a>&lt;b&gt;</a>", "<b>"},    // decoded
      {"<a>one\ntwo</a>", "onetwo"},  // the line break arrives as a piece of its own
      {"<a>  lead</a>", "  lead"},    // blanks inside a non-blank piece stay
      {"<a>  \n\t  </a>", "<none>"},  // only blanks: no value
      {"<a></a>", "<none>"},         {"<a><![CDATA[x<y]]></a>", "x<y"},
      {"<a>&#65;&#x42;</a>", "AB"},
  };
  for (const auto& c : kCases) {
    KSH_XML document;
    ASSERT_EQ(0u, parseText(&document, c.text)) << c.text;
    EXPECT_EQ(c.value, valueOf(document.root)) << c.text;
    if (document.root->value == nullptr) {
      EXPECT_EQ(0, document.root->valueLength) << c.text;
    }
  }
}

// Text follows the last started element, not the open one: b is already closed when "two" arrives,
// yet its value grows from "one" to "onetwo" and a stays without a value. Code that reads mixed
// content has to expect this.
TEST(XmlBuild, TextAfterAClosedElementGoesToTheLastStartedOne) {
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, "<a><b>one</b>two</a>"));
  KSH_DOMNode* b = document.root->getFirstChild();
  ASSERT_NE(nullptr, b);
  EXPECT_EQ("onetwo", valueOf(b));
  EXPECT_EQ("<none>", valueOf(document.root));
}

TEST(XmlBuild, TreeLinksParentsChildrenAndDocumentOrder) {
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, "<r><a><b/></a><c/></r>"));
  const char* kOrder[] = {"r", "a", "b", "c"};
  // The nodes are chained in the order of their start tags, so b, the child of a, comes before c,
  // the sibling of a.
  KSH_DOMNode* node = document.nodes.first;
  for (const char* name : kOrder) {
    ASSERT_NE(nullptr, node) << name;
    EXPECT_STREQ(name, node->tagName);
    EXPECT_EQ(strlen(name), node->tagLength);
    node = node->nextInDocument();
  }
  EXPECT_EQ(nullptr, node);
  KSH_DOMNode* r = document.root;
  EXPECT_EQ(nullptr, r->parent);
  // Both child calls share one position kept in the node, so their order matters: a, then c, then
  // null at the end, then a again.
  KSH_DOMNode* a = r->getFirstChild();
  KSH_DOMNode* c = r->getNextChild();
  EXPECT_EQ(nullptr, r->getNextChild());
  EXPECT_EQ(a, r->getNextChild()) << "a walk starts over after its end";
  EXPECT_STREQ("c", c->tagName);
  EXPECT_EQ(r, a->parent);
  EXPECT_EQ(a, a->getFirstChild()->parent);
  // The last end tag leaves no element open, while lastNode still points to c, the last one
  // started.
  EXPECT_EQ(nullptr, document.openNode);
  EXPECT_EQ(c, document.lastNode);
}

TEST(XmlBuild, AttributesKeepDocumentOrder) {
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, "<a z=\"1\" b=\"2 &amp; 3\" m=\"\"><e/></a>"));
  KSH_DOMNode* a = document.root;
  const char* kNames[] = {"z", "b", "m"};
  const char* kValues[] = {"1", "2 & 3", ""};
  for (int i = 0; i < 3; i++) {
    char* name = nullptr;
    char* value = nullptr;
    ASSERT_EQ(0u, a->getNextAttribute(&name, &value)) << i;
    EXPECT_STREQ(kNames[i], name);
    EXPECT_STREQ(kValues[i], value);
  }
  char* name = nullptr;
  char* value = nullptr;
  // The loop used up the walk, so a fourth call gives 5. The lookup by name that follows still
  // works, as it does not depend on the walk's position.
  EXPECT_EQ(5u, a->getNextAttribute(&name, &value));
  EXPECT_EQ(0u, a->getAttribute("b", &value));
  EXPECT_STREQ("2 & 3", value);
  EXPECT_EQ(5u, a->getAttribute("B", &value)) << "names are case-sensitive";
  EXPECT_EQ(0, a->getFirstChild()->attributes.Count());
}

// Lines count from 1 and columns from 0. In "<a>\n  <b></a>" the second line has two blanks, "<b>"
// in columns 2 to 4 and "</" in 5 and 6, so the wrong name is reported at 2:7.
TEST(XmlBuild, MalformedTextReportsLineAndColumn) {
  static const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"", "1:0: no element found\n"},
      {"   \n", "2:0: no element found\n"},
      {"<a>\n  <b></a>", "2:7: mismatched tag\n"},
      {"<a x=1/>", "1:5: not well-formed (invalid token)\n"},
      {"<a/><b/>", "1:4: junk after document element\n"},
      {"<a>&nope;</a>", "1:3: undefined entity\n"},
      {"<a", "1:0: unclosed token\n"},
  };
  for (const auto& c : kCases) {
    KSH_XML document;
    EXPECT_EQ(6u, parseText(&document, c.text)) << c.text;
    ASSERT_NE(nullptr, document.lastError) << c.text;
    EXPECT_STREQ(c.error, document.lastError) << c.text;
  }
}

// The innermost element still open is named: in "<a><b><c/>" c has closed itself, so b is reported
// although a is open too. Unlike the parser's own errors, this text has no position and no line
// break.
TEST(XmlBuild, UnclosedElementIsNamed) {
  static const struct {
    const char* text;
    const char* error;
  } kCases[] = {
      {"<a><b>text</b>", "no ending tag for tag name \"a\""},
      {"<a><b><c/>", "no ending tag for tag name \"b\""},
      {"<a>text", "no ending tag for tag name \"a\""},
  };
  for (const auto& c : kCases) {
    KSH_XML document;
    EXPECT_EQ(6u, parseText(&document, c.text)) << c.text;
    ASSERT_NE(nullptr, document.lastError) << c.text;
    EXPECT_STREQ(c.error, document.lastError) << c.text;
  }
}

TEST(XmlBuild, LongTagNamesCannotOverflowTheErrorTexts) {
  std::string name(5000, 'n');
  KSH_XML unclosed;
  EXPECT_EQ(6u, parseText(&unclosed, "<" + name + ">"));
  ASSERT_NE(nullptr, unclosed.lastError);
  // 31 characters are the 27 of the fixed words with their blanks, the quote and three n. The name
  // must be cut somewhere after that for the text to stay below 512.
  EXPECT_EQ(0, strncmp(unclosed.lastError, "no ending tag for tag name \"nnn", 31));
  EXPECT_LT(strlen(unclosed.lastError), 512u);

  KSH_XML mismatched;
  EXPECT_EQ(6u, parseText(&mismatched, "<" + name + "></" + name + "x>"));
  ASSERT_NE(nullptr, mismatched.lastError);
  // The name in the end tag follows "<", 5000 letters, ">" and "</", so it starts at column 1 +
  // 5000 + 1 + 2 = 5004.
  EXPECT_STREQ("1:5004: mismatched tag\n", mismatched.lastError);
}

TEST(XmlBuild, SecondParseIsRefusedAndKeepsTheTree) {
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, "<a>1</a>"));
  // The refusal has to leave the first tree alone, so the count stays 1 and the root is still a.
  EXPECT_EQ(6u, parseText(&document, "<b>2</b>"));
  ASSERT_NE(nullptr, document.lastError);
  EXPECT_NE(nullptr, strstr(document.lastError, "already"));
  EXPECT_EQ(1u, document.nodes.count);
  EXPECT_STREQ("a", document.root->tagName);
}

TEST(XmlBuild, CodeBuildsTreesWithBothAttributeForms) {
  KSH_XML document;
  // The pairs end at the first null, even where it stands for a value: "ignored" is dropped and
  // "after" is not reached.
  const char* pairs[] = {"id", "7", "kind", "x", "ignored", nullptr, "after", "y", nullptr};
  ASSERT_EQ(0u, document.addElement("root", pairs));
  LinkedList list(nullptr, KSH_DOMNode::xmlAttributeDestructor);
  ASSERT_EQ(0, list.AppendEntry(new KSH_XMLAttribute("n", "v")));
  ASSERT_EQ(0u, document.addElement("child", &list));
  // Calls the parser's callback directly, with the document as its user data. The text lands in
  // child because that element was started last.
  KSH_XML::XMLCharDataHandler(&document, "text", 4);
  document.closeElement();
  document.closeElement();
  EXPECT_EQ(nullptr, document.openNode);
  EXPECT_EQ("<root id=\"7\" kind=\"x\"><child n=\"v\">text</child></root>",
            written(&document, document.root));
  // A null name gives 1. The cast selects the form that takes pairs, since a bare nullptr would
  // fit the list form as well.
  EXPECT_EQ(1u, document.addElement(nullptr, static_cast<const char**>(nullptr)));
}

TEST(XmlBuild, StandaloneNodeOwnsItsCopies) {
  const char* pairs[] = {"a", "1", nullptr};
  KSH_DOMNode* node = new KSH_DOMNode("solo", pairs);
  // Both setters append: "x", then two blanks that are dropped, then "y", which leaves "xy".
  node->setValue("x", 1);
  node->setNativeValue("  ", 2);
  node->setValue("y", 1);
  EXPECT_EQ("xy", valueOf(node));
  char* value = nullptr;
  EXPECT_EQ(0u, node->getAttribute("a", &value));
  EXPECT_STREQ("1", value);
  KSH_XML::xmlElementDestructor(node);  // a heap node is deleted, as a document's are destroyed
}

TEST(XmlBuild, DocumentsLargerThanOneListHoldEveryNode) {
  // 800 rows of 100 cells: far more nodes than a LinkedList could hold.
  std::string text = "<DATA>";
  for (int row = 0; row < 800; row++) {
    text += "<ROW>";
    for (int cell = 0; cell < 100; cell++)
      text += "<C>" + std::to_string(row * 100 + cell) + "</C>";
    text += "</ROW>";
  }
  text += "</DATA>";
  KSH_XML document;
  ASSERT_EQ(0u, parseText(&document, text)) << document.lastError;
  // One DATA, 800 ROWs and 800 * 100 cells; the last cell is 799 * 100 + 99 = 79999.
  EXPECT_EQ(1u + 800u + 80000u, document.nodes.count);
  EXPECT_EQ("79999", valueOf(document.nodes.last));
}

TEST(XmlBuild, MoreChildrenThanAListHoldsIsRefusedClearly) {
  std::string text = "<r>";
  // One child more than the limit; the second half of the test parses exactly 65535 to show that
  // the limit itself is accepted.
  for (int i = 0; i < 65536; i++) text += "<i/>";
  text += "</r>";
  KSH_XML document;
  EXPECT_EQ(6u, parseText(&document, text));
  ASSERT_NE(nullptr, document.lastError);
  EXPECT_NE(nullptr, strstr(document.lastError, "more than 65535 child elements"))
      << document.lastError;

  text = "<r>";
  for (int i = 0; i < 65535; i++) text += "<i/>";
  text += "</r>";
  KSH_XML full;
  EXPECT_EQ(0u, parseText(&full, text)) << full.lastError;
  EXPECT_EQ(65535, full.root->children.Count());
}

TEST(XmlBuild, PasswordValueIsMaskedInTheTrace) {
  TraceCapture capture("flow:kshxmlxp");
  ASSERT_TRUE(capture.Started()) << capture.Path();
  {
    // The document is destroyed at the end of this block, before the capture stops, so anything
    // traced by its destruction is checked too.
    KSH_XML document;
    ASSERT_EQ(0u, parseText(&document,
                            "<login><userid>joe</userid><password>s3cr&amp;t"
                            "</password></login>"));
    char* text = nullptr;
    unsigned length = 0;
    ASSERT_EQ(0u, document.extractMessage(document.root, &text, &length));
    EXPECT_NE(nullptr, strstr(text, "s3cr&t")) << "the written text itself is not masked";
  }
  capture.Stop();
  std::string trace = capture.Text();
  // The mask is seven x whatever the length of the value: joe has three characters, s3cr&t has
  // six.
  EXPECT_NE(std::string::npos, trace.find("\"password\" set to \"xxxxxxx\" ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("\"userid\" set to \"xxxxxxx\" ")) << trace;
  EXPECT_NE(std::string::npos, trace.find("<userid>xxxxxxx</userid>")) << trace;
  EXPECT_NE(std::string::npos, trace.find("<password>xxxxxxx</password>")) << trace;
  EXPECT_EQ(std::string::npos, trace.find("joe")) << trace;
  EXPECT_NE(std::string::npos, trace.find("Nodename: \"login\" (\"login\")")) << trace;
  // The password is split at its reference, so the search is for the first piece alone; looking
  // for the joined value would miss a line that shows just that piece.
  EXPECT_EQ(std::string::npos, trace.find("s3cr")) << trace;
}
