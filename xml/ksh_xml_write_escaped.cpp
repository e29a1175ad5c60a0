// xml/ksh_xml_write_escaped.cpp: writing a subtree back as well-formed XML: values and attribute
// values escaped, so that text a client sent escaped (&lt;, &amp;, &quot;) comes out as it was
// sent and parses again. The document's extract buffer holds the text, as for extractMessage.
#include <stdlib.h>
#include <string.h>

#include "foundation/markup.h"
#include "xml/ksh_xml.h"

namespace {

size_t tagLengthOf(const KSH_DOMNode* node) {
  return node->tagLength < 0xFFFF ? node->tagLength : strlen(node->tagName);
}

// What is escaped: '>' everywhere, so that "]]>" never appears in content; quotes matter inside
// attribute values only.
unsigned optionsFor(bool attribute) {
  return attribute ? KSH_ESCAPE_GT | KSH_ESCAPE_QUOTE : KSH_ESCAPE_GT;
}

size_t escapedLength(const char* text, size_t length, bool attribute) {
  return KSH_EscapedMarkupLength(text, length, optionsFor(attribute));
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
  KSH_EscapeMarkup(text, length, optionsFor(attribute),
                   [position](const char* piece, size_t n) { put(position, piece, n); });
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
