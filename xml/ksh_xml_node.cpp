// xml/ksh_xml_node.cpp: elements and attributes: construction, character data, child and
// attribute walks. A node is used by the one thread that uses its document.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "platform/ras1.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshxmlxp);

static char* heapCopy(const char* text) {
  if (text == nullptr) text = "";
  size_t length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy != nullptr) memcpy(copy, text, length + 1);
  return copy;
}

static uint16_t clampTagLength(size_t length) {
  return length > 0xFFFF ? uint16_t(0xFFFF) : static_cast<uint16_t>(length);
}

static bool isBlankPiece(const char* text, size_t length) {
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return false;
  }
  return true;
}

KSH_XMLAttribute::KSH_XMLAttribute(const char* attrName, const char* attrValue)
    : name(heapCopy(attrName)), value(heapCopy(attrValue)), _inArena(false) {}

KSH_XMLAttribute::~KSH_XMLAttribute() {
  if (_inArena) return;
  free(name);
  free(value);
}

KSH_DOMNode::KSH_DOMNode(KSH_XMLArena* arena, char* name, size_t nameLength)
    : tagName(name),
      value(nullptr),
      parent(nullptr),
      tagLength(clampTagLength(nameLength)),
      valueLength(0),
      children(nullptr, nullptr),
      attributes(nullptr, xmlAttributeDestructor),
      childIter(&children),
      attrIter(&attributes),
      _arena(arena),
      _nextNode(nullptr) {
  RAS1_TRACE(RAS1_FLOW, "KSH_DOMNode allocated @ %#.08X",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

KSH_DOMNode::KSH_DOMNode(const char* name, const char** attributeTexts)
    : KSH_DOMNode(nullptr, heapCopy(name), name != nullptr ? strlen(name) : 0) {
  (void)addAttributes(attributeTexts);  // a node outside a document has no one to report to
}

KSH_DOMNode::KSH_DOMNode(const char* name, LinkedList* attributeList)
    : KSH_DOMNode(nullptr, heapCopy(name), name != nullptr ? strlen(name) : 0) {
  (void)addAttributes(attributeList);
}

KSH_DOMNode::~KSH_DOMNode() {
  if (_arena != nullptr) return;  // texts live in the document's arena
  free(tagName);
  free(value);
}

void KSH_DOMNode::xmlAttributeDestructor(void* entry) {
  KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(entry);
  if (attribute->_inArena)
    attribute->~KSH_XMLAttribute();
  else
    delete attribute;
}

STC1_ KSH_DOMNode::addAttribute(const char* name, const char* text) {
  KSH_XMLAttribute* attribute;
  if (_arena != nullptr) {
    void* memory = _arena->allocate(sizeof(KSH_XMLAttribute));
    char* nameCopy = _arena->copyText(name, strlen(name));
    char* valueCopy = _arena->copyText(text, strlen(text));
    if (memory == nullptr || nameCopy == nullptr || valueCopy == nullptr) return KSH_NO_ROOM;
    attribute = new (memory) KSH_XMLAttribute(nameCopy, valueCopy, true);
  } else {
    attribute = new (std::nothrow) KSH_XMLAttribute(name, text);
    if (attribute == nullptr) return KSH_NO_ROOM;
    if (attribute->name == nullptr || attribute->value == nullptr) {
      delete attribute;
      return KSH_NO_ROOM;
    }
  }
  if (attributes.AppendEntry(attribute) != 0) {
    xmlAttributeDestructor(attribute);
    return KSH_NO_ROOM;
  }
  return KSH_OK;
}

STC1_ KSH_DOMNode::addAttributes(const char** texts) {
  if (texts == nullptr) return KSH_OK;
  for (; texts[0] != nullptr && texts[1] != nullptr; texts += 2) {
    STC1_ rc = addAttribute(texts[0], texts[1]);
    if (rc != KSH_OK) return rc;
  }
  return KSH_OK;
}

STC1_ KSH_DOMNode::addAttributes(LinkedList* list) {
  if (list == nullptr) return KSH_OK;
  // A walk of our own: the caller's list may be another node's, with a walk in progress.
  LinkedListIter walk(list);
  while (KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(walk.Next())) {
    STC1_ rc = addAttribute(attribute->name, attribute->value);
    if (rc != KSH_OK) return rc;
  }
  return KSH_OK;
}

bool KSH_DOMNode::appendValue(const char* text, size_t length) {
  size_t total = static_cast<size_t>(valueLength) + length;
  if (total > 0x7FFFFFFF) return false;  // valueLength is an int
  if (_arena == nullptr) {
    char* grown = static_cast<char*>(realloc(value, total + 1));
    if (grown == nullptr) return false;
    value = grown;
  } else if (value == nullptr ||
             !_arena->growLast(value, static_cast<size_t>(valueLength) + 1, total + 1)) {
    // Pieces of one text usually arrive back to back and grow in place; otherwise move the value.
    char* moved = _arena->allocateText(total);
    if (moved == nullptr) return false;
    if (valueLength > 0) memcpy(moved, value, static_cast<size_t>(valueLength));
    value = moved;
  }
  memcpy(value + valueLength, text, length);
  value[total] = '\0';
  valueLength = static_cast<int>(total);
  return true;
}

bool KSH_IsCredentialTag(const char* tagName) {
  return strcmp(tagName, "password") == 0 || strcmp(tagName, "userid") == 0;
}

void KSH_DOMNode::traceValue() {
  if (tagName == nullptr) return;  // a standalone node whose name could not be copied
  if (KSH_IsCredentialTag(tagName))
    RAS1_Printf(&RAS1__unit, __LINE__, "\"%s\" set to \"xxxxxxx\" ", tagName);
  else
    RAS1_Printf(&RAS1__unit, __LINE__, "\"%s\" set to \"%s\"", tagName, value);
}

void KSH_DOMNode::setValue(const char* text, int length) {
  if (text == nullptr || length <= 0) return;
  size_t size = static_cast<size_t>(length);
  if (isBlankPiece(text, size)) return;
  if (!appendValue(text, size)) return;  // dropped for want of memory; the value keeps what it had
  if (RAS1_LEVEL() & RAS1_FLOW) traceValue();
}

void KSH_DOMNode::setNativeValue(const char* text, int length) {
  setValue(text, length);
}

KSH_DOMNode* KSH_DOMNode::getFirstChild() {
  childIter.current = nullptr;
  childIter.start = nullptr;
  return static_cast<KSH_DOMNode*>(childIter.Next());
}

KSH_DOMNode* KSH_DOMNode::getNextChild() {
  return static_cast<KSH_DOMNode*>(childIter.Next());
}

STC1_ KSH_DOMNode::getAttribute(const char* name, char** text) {
  LinkedListIter walk(&attributes);  // leaves the node's own attribute walk where it is
  while (KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(walk.Next())) {
    if (strcmp(attribute->name, name) == 0) {
      *text = attribute->value;
      return KSH_OK;
    }
  }
  return KSH_NOT_FOUND;
}

STC1_ KSH_DOMNode::getNextAttribute(char** name, char** text) {
  KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(attrIter.Next());
  if (attribute == nullptr) return KSH_NOT_FOUND;
  *name = attribute->name;
  *text = attribute->value;
  return KSH_OK;
}
