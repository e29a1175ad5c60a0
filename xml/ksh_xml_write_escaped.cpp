// xml/ksh_xml_write_escaped.cpp: writing a subtree back as well-formed XML: values and attribute
// values escaped, so that text a client sent escaped (&lt;, &amp;, &quot;) comes out as it was
// sent and parses again. The document's extract buffer holds the text, as for extractMessage.
#include <stdlib.h>
#include <string.h>

#include "xml/ksh_xml.h"

namespace {

size_t tagLengthOf(const KSH_DOMNode* node) {
  return node->tagLength < 0xFFFF ? node->tagLength : strlen(node->tagName);
}

// The escape of c, or null when it stands for itself. Quotes matter inside attribute values only;
// ">" is escaped everywhere so that "]]>" never appears in content.
const char* escapeOf(char c, bool attribute) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return attribute ? "&quot;" : nullptr;
    default:
      return nullptr;
  }
}

size_t escapedLength(const char* text, size_t length, bool attribute) {
  size_t size = 0;
  for (size_t i = 0; i < length; ++i) {
    const char* escape = escapeOf(text[i], attribute);
    size += escape != nullptr ? strlen(escape) : 1;
  }
  return size;
}

size_t measureNode(const KSH_DOMNode* node) {
  size_t size = 2 * tagLengthOf(node) + 5 +
                escapedLength(node->value, static_cast<size_t>(node->valueLength), false);
  LinkedListIter attributes(const_cast<LinkedList*>(&node->attributes));
  while (KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(attributes.Next()))
    size += strlen(attribute->name) +
            escapedLength(attribute->value, strlen(attribute->value), true) + 4;
  LinkedListIter children(const_cast<LinkedList*>(&node->children));
  while (const KSH_DOMNode* child = static_cast<const KSH_DOMNode*>(children.Next()))
    size += measureNode(child);
  return size;
}

void put(char** position, const char* text, size_t length) {
  memcpy(*position, text, length);
  *position += length;
}

void putEscaped(char** position, const char* text, size_t length, bool attribute) {
  for (size_t i = 0; i < length; ++i) {
    const char* escape = escapeOf(text[i], attribute);
    if (escape != nullptr)
      put(position, escape, strlen(escape));
    else
      *(*position)++ = text[i];
  }
}

void writeNode(const KSH_DOMNode* node, char** position) {
  size_t tagLength = tagLengthOf(node);
  put(position, "<", 1);
  put(position, node->tagName, tagLength);
  LinkedListIter attributes(const_cast<LinkedList*>(&node->attributes));
  while (KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(attributes.Next())) {
    put(position, " ", 1);
    put(position, attribute->name, strlen(attribute->name));
    put(position, "=\"", 2);
    putEscaped(position, attribute->value, strlen(attribute->value), true);
    put(position, "\"", 1);
  }
  put(position, ">", 1);
  if (node->valueLength > 0)
    putEscaped(position, node->value, static_cast<size_t>(node->valueLength), false);
  LinkedListIter children(const_cast<LinkedList*>(&node->children));
  while (const KSH_DOMNode* child = static_cast<const KSH_DOMNode*>(children.Next()))
    writeNode(child, position);
  put(position, "</", 2);
  put(position, node->tagName, tagLength);
  put(position, ">", 1);
}

}  // namespace

STC1_ KSH_XML::extractEscapedMessage(KSH_DOMNode* node, char** text, unsigned* length) {
  if (node == nullptr) return KSH_NOT_FOUND;
  free(extractBuffer);
  size_t size = measureNode(node);
  extractBuffer = static_cast<char*>(malloc(size + 1));
  if (extractBuffer == nullptr) return KSH_NO_ROOM;
  char* position = extractBuffer;
  writeNode(node, &position);
  *position = '\0';
  *text = extractBuffer;
  *length = static_cast<unsigned>(position - extractBuffer);
  return KSH_OK;
}
