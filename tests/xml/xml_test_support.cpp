// tests/xml/xml_test_support.cpp: helpers shared by the XML tests.
#include "tests/xml/xml_test_support.h"

// Wraps the document calls that work with a pointer and a length, so that tests can pass and
// compare std::string values. An extract that fails or a missing value becomes a fixed string.
STC1_ parseText(KSH_XML* document, const std::string& text) {
  return document->parseMessage(text.data(), static_cast<unsigned>(text.size()));
}

std::string written(KSH_XML* document, KSH_DOMNode* node) {
  char* text = nullptr;
  unsigned length = 0;
  if (document->extractMessage(node, &text, &length) != 0) return "";
  // Copies the text, so the result stays usable after the next extract from the same document.
  return std::string(text, length);
}

std::string valueOf(const KSH_DOMNode* node) {
  if (node == nullptr) return "<no node>";
  if (node->value == nullptr) return "<none>";
  return std::string(node->value, static_cast<size_t>(node->valueLength));
}

std::string nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; i++) text += "<a>";
  for (int i = 0; i < depth; i++) text += "</a>";
  return text;
}
