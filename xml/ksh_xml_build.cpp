// xml/ksh_xml_build.cpp: the document's lifetime and its building operations, used by the parser
// callbacks and by code that builds or copies trees. One thread per document.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/ras1.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshxmlxp);

// A LinkedList counts its entries in 16 bits.
static const unsigned kMaxEntries = 0xFFFF;
static const char kNoMemory[] = "out of memory building the document";

KSH_XML::KSH_XML()
    : root(nullptr),
      lastNode(nullptr),
      openNode(nullptr),
      selectedNode(nullptr),
      arrayParent(nullptr),
      walkParent(nullptr),
      rootName(nullptr),
      nodes{nullptr, nullptr, 0},
      fragments(nullptr, xmlFragmentDestructor),
      arrayNodes(nullptr, nullptr),
      arrayIter(new (std::nothrow) LinkedListIter(&arrayNodes)),
      extractBuffer(nullptr),
      lastError(nullptr),
      messageLength(0),
      _parser(nullptr),
      _buildError(nullptr) {}

KSH_XML::~KSH_XML() {
  delete arrayIter;  // before arrayNodes goes, which it is registered on
  KSH_DOMNode* node = nodes.first;
  while (node != nullptr) {
    KSH_DOMNode* next = node->_nextNode;
    xmlElementDestructor(node);
    node = next;
  }
  free(extractBuffer);
  free(lastError);
  // rootName, the nodes' memory and their texts go with _arena; fragments with their list.
}

void KSH_XML::xmlElementDestructor(void* entry) {
  KSH_DOMNode* node = static_cast<KSH_DOMNode*>(entry);
  RAS1_TRACE(RAS1_FLOW, "delete KSH_DOMNode @ %#.08X",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)));
  if (node->_arena == nullptr) {
    delete node;
    return;
  }
  // A document's node without children or attributes holds nothing but arena memory: its lists
  // link no element and borrow no lock, so there is nothing to release before the arena goes.
  // Most nodes are such leaves; skipping their four member destructors keeps deletion cheap.
  if (node->children.head == nullptr && node->attributes.head == nullptr) return;
  node->~KSH_DOMNode();
}

void KSH_XML::xmlFragmentDestructor(void* entry) {
  delete static_cast<KSH_XML*>(entry);
}

STC1_ KSH_XML::initializeXML() {
  return KSH_OK;
}
STC1_ KSH_XML::terminateXML() {
  return KSH_OK;
}

void KSH_XML::linkNode(KSH_DOMNode* node) {
  if (nodes.last == nullptr)
    nodes.first = node;
  else
    nodes.last->_nextNode = node;
  nodes.last = node;
  nodes.count++;
}

STC1_ KSH_XML::startElement(const char* name, const char** attributeTexts,
                            LinkedList* attributeList) {
  if (name == nullptr) return fail("element without a name", KSH_MESSAGE_ERROR);
  // A child the open element could not list would be lost to every walk: refuse it instead.
  if (openNode != nullptr && openNode->children.Count() >= kMaxEntries)
    return fail("element has more than 65535 child elements", KSH_NO_ROOM);
  size_t nameLength = strlen(name);
  // The node and its name in one piece: the name follows the node.
  char* memory = static_cast<char*>(_arena.allocate(sizeof(KSH_DOMNode) + nameLength + 1));
  if (memory == nullptr) return fail(kNoMemory, KSH_NO_ROOM);
  char* nameCopy = memory + sizeof(KSH_DOMNode);
  memcpy(nameCopy, name, nameLength + 1);

  KSH_DOMNode* node = new (memory) KSH_DOMNode(&_arena, nameCopy, nameLength);
  STC1_ rc = attributeTexts != nullptr ? node->addAttributes(attributeTexts)
                                       : node->addAttributes(attributeList);
  if (rc == KSH_OK && openNode != nullptr && openNode->children.AppendEntry(node) != 0)
    rc = KSH_NO_ROOM;
  if (rc != KSH_OK) {
    bool tooMany = node->attributes.Count() >= kMaxEntries;
    node->~KSH_DOMNode();  // never linked: no walk can meet it
    return fail(tooMany ? "element has more than 65535 attributes" : kNoMemory, rc);
  }

  linkNode(node);
  if (rootName == nullptr) rootName = nameCopy;  // the root's name, kept as long as the arena
  lastNode = node;
  if (root == nullptr) root = node;
  if (openNode != nullptr) node->parent = openNode;
  openNode = node;
  RAS1_TRACE(RAS1_FLOW, "Nodename: \"%s\" (\"%s\")", name, name);
  return KSH_OK;
}

// Keeps the first reason a start failed (parseMessage reports it) and returns rc.
STC1_ KSH_XML::fail(const char* reason, STC1_ rc) {
  if (_buildError == nullptr) _buildError = reason;
  return rc;
}

STC1_ KSH_XML::addElement(const char* name, const char** attributes) {
  static const char* kNone[] = {nullptr, nullptr};
  return startElement(name, attributes != nullptr ? attributes : kNone, nullptr);
}

STC1_ KSH_XML::addElement(const char* name, LinkedList* attributes) {
  return startElement(name, nullptr, attributes);
}

void KSH_XML::closeElement() {
  if (openNode != nullptr) openNode = openNode->parent;
}

// During a parse a start that failed ends the parse; parseMessage reports _buildError with the
// position. Outside a parse (copying) the caller sees the status.
void KSH_XML::startXMLElement(void* data, const char* name, const char** attributes) {
  KSH_XML* document = static_cast<KSH_XML*>(data);
  // The parser always passes an attribute array, possibly empty.
  if (document->startElement(name, attributes, nullptr) != KSH_OK && document->_parser != nullptr)
    XML1_StopParser(document->_parser);
}

void KSH_XML::startXMLElement(void* data, const char* name, LinkedList* attributes) {
  KSH_XML* document = static_cast<KSH_XML*>(data);
  if (document->addElement(name, attributes) != KSH_OK && document->_parser != nullptr)
    XML1_StopParser(document->_parser);
}

void KSH_XML::endXMLElement(void* data, const char*) {
  static_cast<KSH_XML*>(data)->closeElement();
}

void KSH_XML::XMLCharDataHandler(void* data, const char* text, int length) {
  KSH_XML* document = static_cast<KSH_XML*>(data);
  if (document->lastNode != nullptr) document->lastNode->setValue(text, length);
}

void KSH_XML::XMLNativeCharDataHandler(void* data, const char* text, int length) {
  KSH_XML* document = static_cast<KSH_XML*>(data);
  if (document->lastNode != nullptr) document->lastNode->setNativeValue(text, length);
}
