// tests/xml/xml_navigate_test.cpp: searches, the selection, arrays, child walks and the openNode
// cursor.
#include <gtest/gtest.h>

#include <string>

#include "tests/xml/xml_test_support.h"

namespace {

// Runs searches and walks over one reply: a TABLE with an OBJECT and a DATA of three ROWs, plus an
// element without a value. Searches and array calls leave their hit in selectedNode, from which
// child walks and attribute calls then start, so the order of calls within a test matters. Each
// fixture test gets a newly parsed doc with nothing selected, while the XmlArray tests parse
// smaller texts of their own. openNode is a separate cursor, moved by getChild and getParent.
const char kReply[] =
    "<SOAP-ENV:Envelope><SOAP-ENV:Body><REPLY>"
    "<TABLE name=\"O4SRV.TNODELST\"><OBJECT>ManagedSystem</OBJECT>"
    "<DATA><ROW><NODE>n1</NODE></ROW><ROW><NODE>n2</NODE></ROW><ROW><NODE>n3</NODE></ROW></DATA>"
    "</TABLE><empty/></REPLY></SOAP-ENV:Body></SOAP-ENV:Envelope>";

class XmlNavigate : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the bodies can rely on doc.root.
  void SetUp() override { ASSERT_EQ(0u, parseText(&doc, kReply)) << doc.lastError; }
  KSH_XML doc;
};

}  // namespace

TEST_F(XmlNavigate, AnyParentFindsAtAnyDepthAndNullParentOnlyTheRoot) {
  char* value = nullptr;
  int length = 0;
  char* tag = nullptr;
  EXPECT_EQ(0u, doc.getElementValue("NODE", &value, &length, &tag, KSH_AnyParent()));
  EXPECT_STREQ("n1", value);
  EXPECT_EQ(2, length);
  EXPECT_STREQ("NODE", tag);
  EXPECT_STREQ("NODE", doc.selectedNode->tagName);

  // A null parent matches only the node that has no parent. NODE is therefore not found, although
  // KSH_AnyParent found it just before, and the root is.
  EXPECT_EQ(5u, doc.getElementValue("NODE", nullptr, &length, nullptr, nullptr));
  EXPECT_EQ(0u, doc.getElementValue("SOAP-ENV:Envelope", nullptr, &length, nullptr, nullptr));
  EXPECT_EQ(doc.root, doc.selectedNode);

  // With a parent: only its children count.
  ASSERT_EQ(0u, doc.getElementValue("TABLE", nullptr, &length, nullptr, KSH_AnyParent()));
  KSH_DOMNode* table = doc.selectedNode;
  EXPECT_EQ(0u, doc.getElementValue("OBJECT", &value, &length, nullptr, table));
  EXPECT_STREQ("ManagedSystem", value);
  // NODE lies below TABLE through DATA and ROW, so it is not a direct child and the search gives
  // 5.
  EXPECT_EQ(5u, doc.getElementValue("NODE", &value, &length, nullptr, table));
  EXPECT_EQ(5u, doc.getElementValue("node", nullptr, &length, nullptr, KSH_AnyParent()))
      << "names are compared exactly";
}

TEST_F(XmlNavigate, ElementWithoutValueIsFoundOnlyWhenNoValueIsAsked) {
  char* value = nullptr;
  int length = -1;
  char* tag = nullptr;
  // Selects OBJECT first, so that the failing search below has a selection it could disturb.
  ASSERT_EQ(0u, doc.getElementValue("OBJECT", &value, &length, nullptr, KSH_AnyParent()));
  KSH_DOMNode* before = doc.selectedNode;
  // A non-null value pointer makes having a value part of the condition: the element exists but
  // has none, so the result is 5. With a null pointer the same element is found and selected.
  EXPECT_EQ(5u, doc.getElementValue("empty", &value, &length, &tag, KSH_AnyParent()));
  EXPECT_EQ(before, doc.selectedNode) << "an empty element leaves the selection alone";
  EXPECT_STREQ("empty", tag) << "the tag name is reported whenever a node was found";
  EXPECT_EQ(0u, doc.getElementValue("empty", nullptr, &length, nullptr, KSH_AnyParent()));
  EXPECT_STREQ("empty", doc.selectedNode->tagName);
  EXPECT_EQ(5u, doc.getElementValue("absent", nullptr, &length, nullptr, KSH_AnyParent()));
}

TEST_F(XmlNavigate, DataWithThreeRowsIsWalkedThroughItsChildren) {
  unsigned count = 0;
  ASSERT_EQ(0u, doc.getArray("DATA", &count));
  EXPECT_EQ(1u, count);
  EXPECT_STREQ("DATA", doc.selectedNode->tagName);
  const char* kNodes[] = {"n1", "n2", "n3"};
  for (int i = 0; i < 3; i++) {
    // Each step selects a ROW, yet getNextChild goes on among the children of DATA, because the
    // walk remembers its parent apart from the selection. Only the first step may use
    // getFirstChild; a second one would start from the selected ROW and go down to its NODE.
    KSH_DOMNode* row = i == 0 ? doc.getFirstChild() : doc.getNextChild();
    ASSERT_NE(nullptr, row) << i;
    EXPECT_STREQ("ROW", row->tagName);
    EXPECT_EQ(row, doc.selectedNode);
    EXPECT_EQ(kNodes[i], valueOf(row->getFirstChild())) << i;
  }
  EXPECT_EQ(nullptr, doc.getNextChild());
  // Running off the end clears the selection, so a caller that still needs the last ROW must keep
  // its own pointer.
  EXPECT_EQ(nullptr, doc.selectedNode);
}

TEST_F(XmlNavigate, ArrayCyclesThroughLikeNamedSiblings) {
  unsigned count = 0;
  ASSERT_EQ(0u, doc.getArray("ROW", &count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ("n1", valueOf(doc.selectedNode->getFirstChild()));
  EXPECT_EQ(0u, doc.nextNode());
  EXPECT_EQ("n2", valueOf(doc.selectedNode->getFirstChild()));
  EXPECT_EQ(0u, doc.nextNode());
  EXPECT_EQ("n3", valueOf(doc.selectedNode->getFirstChild()));
  // Three rows allow two steps. The third gives 5 and clears the selection, but the array itself
  // remains, which lets the next call begin at n1 again.
  EXPECT_EQ(5u, doc.nextNode());
  EXPECT_EQ(nullptr, doc.selectedNode);
  EXPECT_EQ(0u, doc.nextNode()) << "the call after the end starts over";
  EXPECT_EQ("n1", valueOf(doc.selectedNode->getFirstChild()));
  EXPECT_STREQ("DATA", doc.arrayParent->tagName);
  EXPECT_EQ(5u, doc.getArray("absent", &count));
  EXPECT_EQ(0u, count);
}

TEST(XmlArray, HoldsOnlyTheSiblingsOfTheFirstMatch) {
  KSH_XML doc;
  ASSERT_EQ(0u, parseText(&doc, "<r><g><i>1</i><x/><i>2</i></g><i>3</i></r>"));
  unsigned count = 0;
  ASSERT_EQ(0u, doc.getArray("i", &count));
  // The first i in document order lies in g, so the array holds 1 and 2. The x between them is
  // skipped, and 3 is left out because its parent is r.
  EXPECT_EQ(2u, count);
  ASSERT_EQ(0u, doc.getArray("r", &count));
  EXPECT_EQ(1u, count) << "the root is an array of itself";
  EXPECT_EQ(doc.root, doc.selectedNode);
  EXPECT_EQ(5u, doc.nextNode());
}

TEST(XmlArray, ImmediateArrayUsesTheParentOrTheSelection) {
  KSH_XML doc;
  ASSERT_EQ(0u, parseText(&doc, "<r><i>1</i><g><i>2</i><i>3</i></g><i>4</i></r>"));
  unsigned count = 0;
  EXPECT_EQ(5u, doc.getArrayImmediate("i", &count, nullptr)) << "neither parent nor selection";
  // Only direct children of the given parent count: 1 and 4, not the 2 and 3 inside g.
  ASSERT_EQ(0u, doc.getArrayImmediate("i", &count, doc.root));
  EXPECT_EQ(2u, count);
  EXPECT_EQ("1", valueOf(doc.selectedNode));
  ASSERT_EQ(0u, doc.nextNode());
  EXPECT_EQ("4", valueOf(doc.selectedNode));

  int length = 0;
  ASSERT_EQ(0u, doc.getElementValue("g", nullptr, &length, nullptr, KSH_AnyParent()));
  // With a null parent the selected g serves as the parent, so 2 and 3 are found and the selection
  // moves to 2.
  ASSERT_EQ(0u, doc.getArrayImmediate("i", &count, nullptr));
  EXPECT_EQ(2u, count);
  EXPECT_EQ("2", valueOf(doc.selectedNode));
  KSH_DOMNode* selected = doc.selectedNode;
  // The selection is now the leaf holding 2, which has no child g; the failed call leaves it in
  // place.
  EXPECT_EQ(5u, doc.getArrayImmediate("g", &count, nullptr));
  EXPECT_EQ(selected, doc.selectedNode);
}

TEST_F(XmlNavigate, AttributesOfTheSelection) {
  char* name = nullptr;
  char* value = nullptr;
  EXPECT_EQ(5u, doc.getAttribute("name", &value)) << "nothing selected";
  EXPECT_EQ(5u, doc.getAttributeList());
  EXPECT_EQ(5u, doc.getNextAttribute(&name, &value));
  int length = 0;
  ASSERT_EQ(0u, doc.getElementValue("TABLE", nullptr, &length, nullptr, KSH_AnyParent()));
  EXPECT_EQ(0u, doc.getAttribute("name", &value));
  EXPECT_STREQ("O4SRV.TNODELST", value);
  ASSERT_EQ(0u, doc.getAttributeList());
  EXPECT_EQ(0u, doc.getNextAttribute(&name, &value));
  EXPECT_STREQ("name", name);
  EXPECT_EQ(5u, doc.getNextAttribute(&name, &value));
  ASSERT_EQ(0u, doc.getAttributeList());
  EXPECT_EQ(0u, doc.getNextAttribute(&name, &value)) << "the list restarts the walk";
  ASSERT_EQ(0u, doc.getElementValue("DATA", nullptr, &length, nullptr, KSH_AnyParent()));
  EXPECT_EQ(5u, doc.getAttributeList()) << "DATA has no attributes";
}

TEST_F(XmlNavigate, NodeValueAndTagName) {
  char* value = nullptr;
  unsigned length = 0;
  char* tag = nullptr;
  EXPECT_EQ(5u, doc.getNodeTagname(&tag));
  // The root holds only child elements and so has no value, which gives 5 just as a null node
  // does.
  EXPECT_EQ(5u, doc.getNodeValue(doc.root, &value, &length));
  EXPECT_EQ(nullptr, value);
  EXPECT_EQ(5u, doc.getNodeValue(nullptr, &value, &length));
  int found = 0;
  ASSERT_EQ(0u, doc.getElementValue("OBJECT", nullptr, &found, nullptr, KSH_AnyParent()));
  EXPECT_EQ(0u, doc.getNodeValue(doc.selectedNode, &value, &length));
  EXPECT_STREQ("ManagedSystem", value);
  EXPECT_EQ(13u, length);
  EXPECT_EQ(0u, doc.getNodeTagname(&tag));
  EXPECT_STREQ("OBJECT", tag);
}

TEST_F(XmlNavigate, FirstChildWithoutSelectionIsTheRoot) {
  // With nothing selected the first step yields the root itself, and walkParent is null because
  // the root has no parent. The next call goes down from the root to Body, which has no sibling,
  // so the walk ends and the selection is cleared.
  EXPECT_EQ(doc.root, doc.getFirstChild());
  EXPECT_EQ(doc.root, doc.selectedNode);
  EXPECT_EQ(nullptr, doc.walkParent);
  KSH_DOMNode* body = doc.getFirstChild();
  ASSERT_NE(nullptr, body);
  EXPECT_STREQ("SOAP-ENV:Body", body->tagName);
  EXPECT_EQ(nullptr, doc.getNextChild());
  EXPECT_EQ(nullptr, doc.selectedNode);

  int length = 0;
  ASSERT_EQ(0u, doc.getElementValue("empty", nullptr, &length, nullptr, KSH_AnyParent()));
  KSH_DOMNode* empty = doc.selectedNode;
  EXPECT_EQ(nullptr, doc.getFirstChild()) << "a leaf has no first child";
  EXPECT_EQ(empty, doc.selectedNode) << "and the selection stays";
}

TEST_F(XmlNavigate, OpenNodeCursorMovesDownAndUp) {
  EXPECT_EQ(nullptr, doc.openNode);
  EXPECT_EQ(KSHXML_NO_CHILD, doc.getChild());
  EXPECT_EQ(KSHXML_NO_PARENT, doc.getParent());
  // Parsing leaves no open node, so the cursor has to be placed by hand before it can move.
  doc.openNode = doc.root;
  EXPECT_EQ(KSHXML_NO_PARENT, doc.getParent());
  // getChild takes the next child from the open node's own walk and makes it the open node. Going
  // down, up and down again therefore asks for the following sibling, not for the same child.
  ASSERT_EQ(KSHXML_OK, doc.getChild());
  EXPECT_STREQ("SOAP-ENV:Body", doc.openNode->tagName);
  ASSERT_EQ(KSHXML_OK, doc.getChild());
  EXPECT_STREQ("REPLY", doc.openNode->tagName);
  ASSERT_EQ(KSHXML_OK, doc.getParent());
  EXPECT_STREQ("SOAP-ENV:Body", doc.openNode->tagName);
  EXPECT_EQ(KSHXML_NO_CHILD, doc.getChild()) << "the body's walk already gave its only child";
}
