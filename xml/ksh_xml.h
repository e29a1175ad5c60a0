// xml/ksh_xml.h: the system's XML document: a tree of elements parsed from a message or built by
// code, searched and walked through a small cursor state, copied and written back as text.
// A document and its nodes are used by one thread at a time.
//
// Storage: a document keeps its nodes, their attributes and texts in its own arena, and deletes
// them all when it is deleted. Nodes are never deleted one by one; never delete a node, an
// attribute or a text obtained from a document. Texts handed out (values, names) are the
// document's; callers may change them in place but must not free them.
//
// Limits: nesting depth as the parser allows (KSH_XML_MAX_DEPTH, platform/xml1.h); at most 65,535
// child elements and 65,535 attributes per element (the bound of a LinkedList): a parse beyond
// either fails with status 6 and a clear lastError.
#ifndef KSH_XML_KSH_XML_H
#define KSH_XML_KSH_XML_H

#include <stddef.h>
#include <stdint.h>

#include "foundation/linked_list.h"
#include "foundation/status.h"
#include "platform/xml1.h"
#include "xml/ksh_xml_arena.h"

class KSH_XML;
class KSH_DOMNode;

// Result of the cursor moves getChild and getParent.
typedef int KSHXML_Status;
enum : KSHXML_Status { KSHXML_OK = 0, KSHXML_NO_CHILD = 7, KSHXML_NO_PARENT = 8 };

// The parent argument of getElementValue that matches a node at any depth (the all-ones pointer).
inline KSH_DOMNode* KSH_AnyParent() {
  return reinterpret_cast<KSH_DOMNode*>(~uintptr_t(0));
}

// Elements whose values are log-on credentials ("userid", "password"): the trace shows their
// values as seven x characters, never as they are.
bool KSH_IsCredentialTag(const char* tagName);

// One attribute: owned copies of its name and value.
class KSH_XMLAttribute {
 public:
  // Heap copies of both texts (null becomes ""); freed by the destructor.
  KSH_XMLAttribute(const char* name, const char* value);
  virtual ~KSH_XMLAttribute();
  KSH_XMLAttribute(const KSH_XMLAttribute&) = delete;
  KSH_XMLAttribute& operator=(const KSH_XMLAttribute&) = delete;

  char* name;
  char* value;

 private:
  friend class KSH_DOMNode;
  // Texts already copied into a document's arena; the destructor leaves them alone.
  KSH_XMLAttribute(char* arenaName, char* arenaValue, bool)
      : name(arenaName), value(arenaValue), _inArena(true) {}
  bool _inArena;
};

// One element. Its children belong to the document, never to the node.
class KSH_DOMNode {
 public:
  // A node outside any document: heap copies of the name and of the attributes, given as
  // name, value, ..., null pairs (null = none; a pair with a null member ends the list) or as a
  // list of KSH_XMLAttribute (null = none). Trace at flow level "KSH_DOMNode allocated @ ...".
  KSH_DOMNode(const char* name, const char** attributes);
  KSH_DOMNode(const char* name, LinkedList* attributes);
  virtual ~KSH_DOMNode();
  KSH_DOMNode(const KSH_DOMNode&) = delete;
  KSH_DOMNode& operator=(const KSH_DOMNode&) = delete;

  // The destructor of the attributes list.
  static void xmlAttributeDestructor(void* attribute);

  // Appends a piece of character data. A null text and a piece made only of blanks (tab, line
  // feed, carriage return, space) are ignored; a piece that cannot be stored for want of memory is
  // dropped. The value of an element named "password" is traced as seven x characters.
  void setValue(const char* text, int length);
  void setNativeValue(const char* text, int length);

  // Restarts the node's child walk; the first child, or null.
  KSH_DOMNode* getFirstChild();
  // The next child of the walk; null after the last (the call after that starts over).
  KSH_DOMNode* getNextChild();
  // The value of the first attribute named exactly name: 0, or 5 when there is none.
  STC1_ getAttribute(const char* name, char** value);
  // The next attribute of the node's attribute walk: 0, or 5 after the last (then starts over).
  STC1_ getNextAttribute(char** name, char** value);

  // The node created after this one in its document (document order); null for the last.
  KSH_DOMNode* nextInDocument() const { return _nextNode; }

  char* tagName;
  char* value;  // null until a non-blank piece arrives; always terminated
  KSH_DOMNode* parent;
  uint16_t tagLength;  // length of tagName, 65,535 for longer names
  int valueLength;
  LinkedList children;    // no destructor: the document owns every node
  LinkedList attributes;  // deletes its KSH_XMLAttribute entries
  LinkedListIter childIter;
  LinkedListIter attrIter;

 private:
  friend class KSH_XML;
  // A node of a document: name already in the arena, attributes added by addAttribute.
  KSH_DOMNode(KSH_XMLArena* arena, char* name, size_t nameLength);
  STC1_ addAttribute(const char* name, const char* value);
  STC1_ addAttributes(const char** attributes);
  STC1_ addAttributes(LinkedList* attributes);
  bool appendValue(const char* text, size_t length);
  void traceValue();

  KSH_XMLArena* _arena;  // null for a node outside any document (heap texts)
  KSH_DOMNode* _nextNode;
};

// Every node of a document in creation order, which is document order. Linked through the nodes
// themselves: a document may hold far more nodes than a LinkedList's 65,535 entries, and the chain
// costs no allocation per node.
struct KSH_NodeChain {
  KSH_DOMNode* first;
  KSH_DOMNode* last;
  size_t count;
};

class KSH_XML {
 public:
  // An empty document.
  KSH_XML();
  // Deletes every node, every fragment, the array and the owned texts.
  virtual ~KSH_XML();
  KSH_XML(const KSH_XML&) = delete;
  KSH_XML& operator=(const KSH_XML&) = delete;

  // --- Building --------------------------------------------------------------------------------

  // Parses length bytes of text into the tree. 0, or 6 with lastError set: "LINE:COLUMN: TEXT\n"
  // for malformed text and for the refusals of the parser (DOCTYPE, nesting depth), or
  // "no ending tag for tag name \"NAME\"" when the text ends inside an element. An empty text is a
  // document without element (6). A document parses once; a second call is refused with 6.
  STC1_ parseMessage(const char* text, unsigned length);

  // Starts an element inside the open one (the first becomes the root). Attributes are copied,
  // given as name, value, ..., null (a pair with a null member ends them) or as a list of
  // KSH_XMLAttribute (null = none). 0; 1 for a null name; 7 when memory is short or the open
  // element already holds 65,535 children (nothing is added then).
  STC1_ addElement(const char* name, const char** attributes);
  STC1_ addElement(const char* name, LinkedList* attributes);
  // Ends the innermost open element; nothing when none is open.
  void closeElement();

  // Parser callbacks (document as user data) and their twins used when copying trees.
  static void startXMLElement(void* document, const char* name, const char** attributes);
  static void startXMLElement(void* document, const char* name, LinkedList* attributes);
  static void endXMLElement(void* document, const char* name);
  static void XMLCharDataHandler(void* document, const char* text, int length);
  static void XMLNativeCharDataHandler(void* document, const char* text, int length);
  static void xmlElementDestructor(void* node);
  static void xmlFragmentDestructor(void* document);

  void reportXMLParserError(XML1_Parser parser);
  void reportXMLIncompleteError(XML1_Parser parser, const char* name);

  // No process-wide state: both return 0.
  static STC1_ initializeXML();
  static STC1_ terminateXML();

  // --- Navigation ------------------------------------------------------------------------------

  // Finds the first node in document order named exactly name whose parent is parent (or at any
  // depth with KSH_AnyParent(); a null parent finds only the root). With value null: selects it, 0.
  // Otherwise only a node with a non-empty value is selected and reported (0); an empty one gives 5
  // and leaves the selection. tagName (may be null) receives the name whenever a node was found.
  // 5 when none was found; the outputs are then unchanged.
  STC1_ getElementValue(const char* name, char** value, int* length, char** tagName,
                        KSH_DOMNode* parent);
  // The selection's attribute: 0, or 5 (also without a selection).
  STC1_ getAttribute(const char* name, char** value);
  // Restarts the selection's attribute walk: 0 when it has attributes, else 5.
  STC1_ getAttributeList();
  // The next attribute of the selection's walk: 0, or 5 after the last or without a selection.
  STC1_ getNextAttribute(char** name, char** value);
  // The array of the first node named name and its like-named siblings, in order; selects the
  // first. 0; 5 when no node has the name; 7 when the array cannot be made. count is 0 on failure.
  STC1_ getArray(const char* name, unsigned* count);
  // The array of parent's children named name (null parent = the selection); selects the first.
  // 0 when at least one was found, else 5 (and 5 with neither a parent nor a selection).
  STC1_ getArrayImmediate(const char* name, unsigned* count, KSH_DOMNode* parent);
  // Selects the next node of the array: 0, or 5 after the last (selection null; the call after
  // that starts again at the first).
  STC1_ nextNode();
  // The node's value and its length: 0, or 5 when it has none (outputs then null and 0).
  STC1_ getNodeValue(KSH_DOMNode* node, char** value, unsigned* length);
  // The selection's name: 0, or 5 when nothing is selected.
  STC1_ getNodeTagname(char** tagName);
  // With a selection: walks its children; selects and returns the first (null, selection kept,
  // when it has none). Without a selection: selects and returns the root.
  KSH_DOMNode* getFirstChild();
  // Selects and returns the next child of the walk; null (and no selection) after the last.
  KSH_DOMNode* getNextChild();
  // Moves openNode to the next child of its child walk: 0, or 7 when there is none.
  KSHXML_Status getChild();
  // Moves openNode to its parent: 0, or 8 at the top (or with no openNode).
  KSHXML_Status getParent();

  // --- Copying and writing ---------------------------------------------------------------------

  // A new document holding a deep copy of node's subtree (null node = the selection). Owned by
  // this document and deleted with it, never by the caller; null when it cannot be made.
  KSH_XML* createFragment(KSH_DOMNode* node);
  // Copies node's subtree into target through target's building operations. 0, or 7 when memory
  // is short (target then holds a partial copy).
  STC1_ dupTree(KSH_XML* target, KSH_DOMNode* node);

  // Writes node's subtree as text into extractBuffer (owned by the document, replaced by the next
  // call): 0; 5 for a null node; 7 when the buffer cannot be allocated.
  // Values and attribute values are written exactly as stored, decoded and UNESCAPED: a value
  // holding "&" or "<" comes out bare, and the text is then no longer well-formed XML. Callers that
  // place outside text in a tree protect it themselves (for example in a CDATA section). No
  // declaration, namespaces, line breaks or indentation are added; a value comes before children.
  STC1_ extractMessage(KSH_DOMNode* node, char** text, unsigned* length);
  // As extractMessage, but the text is well-formed XML: "&", "<" and ">" in values and those and
  // '"' in attribute values are escaped, so text that arrived escaped is written as it arrived.
  // Nothing is traced.
  STC1_ extractEscapedMessage(KSH_DOMNode* node, char** text, unsigned* length);
  // Appends the subtree's text at *position (room for it is the caller's affair; see
  // measureXML) and advances it. Always 0. Unescaped, as extractMessage.
  STC1_ buildXML(KSH_DOMNode* node, char** position);
  // Appends the node's name.
  void insertTagname(KSH_DOMNode* node, char** position);
  // Appends the node's value, if any, after one blank when leadingBlank is set.
  void insertNodeValue(KSH_DOMNode* node, char** position, bool leadingBlank);
  // The number of bytes buildXML writes for node's subtree (without a terminating zero).
  static size_t measureXML(const KSH_DOMNode* node);

  // --- State -----------------------------------------------------------------------------------

  KSH_DOMNode* root;
  KSH_DOMNode* lastNode;
  KSH_DOMNode* openNode;
  KSH_DOMNode* selectedNode;
  KSH_DOMNode* arrayParent;
  KSH_DOMNode* walkParent;
  char* rootName;
  KSH_NodeChain nodes;
  LinkedList fragments;  // deletes its KSH_XML entries
  LinkedList arrayNodes;
  LinkedListIter* arrayIter;
  char* extractBuffer;
  char* lastError;
  int messageLength;

 private:
  STC1_ startElement(const char* name, const char** attributes, LinkedList* attributeList);
  void linkNode(KSH_DOMNode* node);
  STC1_ fail(const char* reason, STC1_ rc);
  STC1_ resetArray();
  STC1_ collectArray(KSH_DOMNode* parent, const char* name, unsigned* count);
  STC1_ copySubtree(KSH_XML* target, KSH_DOMNode* node);
  void setLastError(const char* text);
  STC1_ refuseParse(const char* text, int line);
  // The parse itself; *parser is set to the parser it creates, which the caller frees.
  STC1_ parseWith(XML1_Parser* parser, const char* text, unsigned length);
  void traceExtract(KSH_DOMNode* node);

  KSH_XMLArena _arena;
  XML1_Parser _parser;      // set while parseMessage runs
  const char* _buildError;  // first reason an element could not be added; null otherwise
};

#endif
