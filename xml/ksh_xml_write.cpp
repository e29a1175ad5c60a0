// xml/ksh_xml_write.cpp: writing a subtree back as text. Nothing is escaped: values and attribute
// values are written as stored (decoded); callers protect outside text themselves.
#include <stdlib.h>
#include <string.h>

#include "platform/ras1.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshxmlxp);

static const char kMask[] = "xxxxxxx";

static size_t tagLengthOf(const KSH_DOMNode* node) {
  return node->tagLength < 0xFFFF ? node->tagLength : strlen(node->tagName);
}

static void put(char** position, const char* text, size_t length) {
  memcpy(*position, text, length);
  *position += length;
}

// Writes the subtree; with maskPasswords the value of every "password" element is written as
// seven x characters (for the trace only).
static void writeNode(const KSH_DOMNode* node, char** position, bool maskPasswords) {
  size_t tagLength = tagLengthOf(node);
  put(position, "<", 1);
  put(position, node->tagName, tagLength);
  LinkedListIter attributes(const_cast<LinkedList*>(&node->attributes));
  while (KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(attributes.Next())) {
    put(position, " ", 1);
    put(position, attribute->name, strlen(attribute->name));
    put(position, "=\"", 2);
    put(position, attribute->value, strlen(attribute->value));
    put(position, "\"", 1);
  }
  put(position, ">", 1);
  if (node->valueLength > 0) {
    if (maskPasswords && strcmp(node->tagName, "password") == 0)
      put(position, kMask, sizeof kMask - 1);
    else
      put(position, node->value, static_cast<size_t>(node->valueLength));
  }
  LinkedListIter children(const_cast<LinkedList*>(&node->children));
  while (const KSH_DOMNode* child = static_cast<const KSH_DOMNode*>(children.Next()))
    writeNode(child, position, maskPasswords);
  put(position, "</", 2);
  put(position, node->tagName, tagLength);
  put(position, ">", 1);
}

// Bytes writeNode writes without masking; counts the subtree's "password" elements with a value.
static size_t measureNode(const KSH_DOMNode* node, size_t* passwords) {
  size_t size = 2 * tagLengthOf(node) + 5 + static_cast<size_t>(node->valueLength);
  if (node->valueLength > 0 && strcmp(node->tagName, "password") == 0) ++*passwords;
  LinkedListIter attributes(const_cast<LinkedList*>(&node->attributes));
  while (KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(attributes.Next()))
    size += strlen(attribute->name) + strlen(attribute->value) + 4;
  LinkedListIter children(const_cast<LinkedList*>(&node->children));
  while (const KSH_DOMNode* child = static_cast<const KSH_DOMNode*>(children.Next()))
    size += measureNode(child, passwords);
  return size;
}

size_t KSH_XML::measureXML(const KSH_DOMNode* node) {
  size_t passwords = 0;
  return node != nullptr ? measureNode(node, &passwords) : 0;
}

STC1_ KSH_XML::buildXML(KSH_DOMNode* node, char** position) {
  if (node != nullptr) writeNode(node, position, false);
  return KSH_OK;
}

void KSH_XML::insertTagname(KSH_DOMNode* node, char** position) {
  put(position, node->tagName, tagLengthOf(node));
}

void KSH_XML::insertNodeValue(KSH_DOMNode* node, char** position, bool leadingBlank) {
  if (node->valueLength == 0) return;
  if (leadingBlank) put(position, " ", 1);
  put(position, node->value, static_cast<size_t>(node->valueLength));
}

// The flow trace of an extracted text, with every password value masked: a subtree holding one
// is written a second time, masked, for the trace alone.
void KSH_XML::traceExtract(KSH_DOMNode* node) {
  size_t passwords = 0;
  size_t size = measureNode(node, &passwords);
  RAS1_Printf(&RAS1__unit, __LINE__, "XML:");
  if (passwords == 0) {
    RAS1_Printf(&RAS1__unit, __LINE__, "\"%s\"", extractBuffer);
    return;
  }
  char* masked = static_cast<char*>(malloc(size + passwords * (sizeof kMask - 1) + 1));
  if (masked == nullptr) return;  // no trace rather than an unmasked one
  char* position = masked;
  writeNode(node, &position, true);
  *position = '\0';
  RAS1_Printf(&RAS1__unit, __LINE__, "\"%s\"", masked);
  free(masked);
}

STC1_ KSH_XML::extractMessage(KSH_DOMNode* node, char** text, unsigned* length) {
  if (node == nullptr) return KSH_NOT_FOUND;
  free(extractBuffer);
  size_t size = measureXML(node);
  extractBuffer = static_cast<char*>(malloc(size + 1));
  if (extractBuffer == nullptr) return KSH_NO_ROOM;
  char* position = extractBuffer;
  writeNode(node, &position, false);
  *position = '\0';
  *text = extractBuffer;
  *length = static_cast<unsigned>(strlen(extractBuffer));
  if (RAS1_LEVEL() & RAS1_FLOW) traceExtract(node);
  return KSH_OK;
}
