// xml/ksh_xml_navigate.cpp: searching, the selection, arrays of like-named siblings, child walks
// and the openNode cursor. The navigation state is the document's: one walk of each kind at a time.
#include <string.h>

#include <new>

#include "xml/ksh_xml.h"

static bool named(const KSH_DOMNode* node, const char* name) {
  return strcmp(node->tagName, name) == 0;
}

STC1_ KSH_XML::getElementValue(const char* name, char** value, int* length, char** tagName,
                               KSH_DOMNode* parent) {
  bool anyParent = parent == KSH_AnyParent();
  for (KSH_DOMNode* node = nodes.first; node != nullptr; node = node->_nextNode) {
    if (!named(node, name) || (!anyParent && node->parent != parent)) continue;
    if (tagName != nullptr) *tagName = node->tagName;
    if (value == nullptr) {
      selectedNode = node;
      return KSH_OK;
    }
    if (node->valueLength == 0) return KSH_NOT_FOUND;
    selectedNode = node;
    *value = node->value;
    if (length != nullptr) *length = node->valueLength;
    return KSH_OK;
  }
  return KSH_NOT_FOUND;
}

STC1_ KSH_XML::getAttribute(const char* name, char** value) {
  if (selectedNode == nullptr) return KSH_NOT_FOUND;
  return selectedNode->getAttribute(name, value);
}

STC1_ KSH_XML::getAttributeList() {
  if (selectedNode == nullptr || selectedNode->attributes.Count() == 0) return KSH_NOT_FOUND;
  selectedNode->attrIter.current = nullptr;
  selectedNode->attrIter.start = nullptr;
  return KSH_OK;
}

STC1_ KSH_XML::getNextAttribute(char** name, char** value) {
  if (selectedNode == nullptr) return KSH_NOT_FOUND;
  return selectedNode->getNextAttribute(name, value);
}

// Empties the array with a fresh iterator on it. 7 when the iterator cannot be made.
STC1_ KSH_XML::resetArray() {
  delete arrayIter;  // first: with an iterator registered, Clear would only mark the entries
  arrayIter = nullptr;
  arrayNodes.Clear();
  arrayParent = nullptr;
  arrayIter = new (std::nothrow) LinkedListIter(&arrayNodes);
  return arrayIter != nullptr ? KSH_OK : KSH_NO_ROOM;
}

// Fills the array with parent's children named name, selects the first and steps the iterator
// past it, so that the first nextNode gives the second. 0 when one was found, else 5; 7 when the
// array cannot hold them.
STC1_ KSH_XML::collectArray(KSH_DOMNode* parent, const char* name, unsigned* count) {
  arrayParent = parent;
  LinkedListIter walk(&parent->children);  // leaves the parent's own child walk alone
  while (KSH_DOMNode* child = static_cast<KSH_DOMNode*>(walk.Next())) {
    if (named(child, name) && arrayNodes.AppendEntry(child) != 0) return KSH_NO_ROOM;
  }
  *count = arrayNodes.Count();
  if (*count == 0) return KSH_NOT_FOUND;
  selectedNode = static_cast<KSH_DOMNode*>(arrayIter->Next());
  return KSH_OK;
}

STC1_ KSH_XML::getArray(const char* name, unsigned* count) {
  *count = 0;
  STC1_ rc = resetArray();
  if (rc != KSH_OK) return rc;
  KSH_DOMNode* first = nodes.first;
  while (first != nullptr && !named(first, name)) first = first->_nextNode;
  if (first == nullptr) return KSH_NOT_FOUND;
  selectedNode = nullptr;
  if (first->parent != nullptr) return collectArray(first->parent, name, count);
  // The root has no siblings: its array is the root alone.
  if (arrayNodes.AppendEntry(first) != 0) return KSH_NO_ROOM;
  selectedNode = static_cast<KSH_DOMNode*>(arrayIter->Next());
  *count = 1;
  return KSH_OK;
}

STC1_ KSH_XML::getArrayImmediate(const char* name, unsigned* count, KSH_DOMNode* parent) {
  *count = 0;
  if (parent == nullptr) parent = selectedNode;
  if (parent == nullptr) return KSH_NOT_FOUND;
  STC1_ rc = resetArray();
  if (rc != KSH_OK) return rc;
  return collectArray(parent, name, count);
}

STC1_ KSH_XML::nextNode() {
  if (arrayIter == nullptr) return KSH_NOT_FOUND;
  selectedNode = static_cast<KSH_DOMNode*>(arrayIter->Next());
  return selectedNode != nullptr ? KSH_OK : KSH_NOT_FOUND;
}

STC1_ KSH_XML::getNodeValue(KSH_DOMNode* node, char** value, unsigned* length) {
  if (node == nullptr || node->valueLength == 0) {
    *value = nullptr;
    *length = 0;
    return KSH_NOT_FOUND;
  }
  *value = node->value;
  *length = static_cast<unsigned>(node->valueLength);
  return KSH_OK;
}

STC1_ KSH_XML::getNodeTagname(char** tagName) {
  if (selectedNode == nullptr) return KSH_NOT_FOUND;
  *tagName = selectedNode->tagName;
  return KSH_OK;
}

KSH_DOMNode* KSH_XML::getFirstChild() {
  if (selectedNode == nullptr) {
    walkParent = nullptr;
    selectedNode = root;
    return root;
  }
  walkParent = selectedNode;
  KSH_DOMNode* child = walkParent->getFirstChild();
  if (child != nullptr) selectedNode = child;
  return child;
}

KSH_DOMNode* KSH_XML::getNextChild() {
  selectedNode = walkParent != nullptr ? walkParent->getNextChild() : nullptr;
  return selectedNode;
}

KSHXML_Status KSH_XML::getChild() {
  if (openNode == nullptr) return KSHXML_NO_CHILD;
  KSH_DOMNode* child = openNode->getNextChild();
  if (child == nullptr) return KSHXML_NO_CHILD;
  openNode = child;
  return KSHXML_OK;
}

KSHXML_Status KSH_XML::getParent() {
  if (openNode == nullptr || openNode->parent == nullptr) return KSHXML_NO_PARENT;
  openNode = openNode->parent;
  return KSHXML_OK;
}
