// fuzz/xml_document_fuzz.cpp: any bytes as an XML document. A parse ends in 0 or 6 with a reason;
// a parsed document is walked, copied and written back, and the written text parses again to the
// same tree whenever no value holds markup (values are written back unescaped by design).
#include <string.h>

#include <string>

#include "fuzz/fuzz_support.h"
#include "xml/ksh_xml.h"

namespace {

// Characters that a parser reads back differently when they are written bare: markup, a carriage
// return (read as a line feed), and in attribute values the blanks a parser normalises to spaces.
bool holdsMarkup(const char* text, size_t length, bool attribute) {
  const char* special = attribute ? "<>&\"'\r\n\t" : "<>&\"'\r";
  for (size_t i = 0; i < length; i++)
    if (text[i] != '\0' && strchr(special, text[i]) != nullptr) return true;
  return false;
}

// A text of the tree in document order: names, attributes and values, one line each. Empty when
// a value holds markup, so the round trip cannot be compared.
bool describe(KSH_DOMNode* node, std::string* out) {
  out->append("<").append(node->tagName).append("\n");
  for (LinkedListIter it(&node->attributes); auto* a = static_cast<KSH_XMLAttribute*>(it.Next());) {
    if (holdsMarkup(a->value, strlen(a->value), true)) return false;
    out->append(" ").append(a->name).append("=").append(a->value).append("\n");
  }
  if (node->valueLength > 0) {
    if (holdsMarkup(node->value, static_cast<size_t>(node->valueLength), false)) return false;
    out->append(" :").append(node->value, static_cast<size_t>(node->valueLength)).append("\n");
  }
  for (LinkedListIter it(&node->children); auto* child = static_cast<KSH_DOMNode*>(it.Next());)
    if (!describe(child, out)) return false;
  out->append(">\n");
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzQuietTrace();
  KSH_XML document;
  STC1_ rc =
      document.parseMessage(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
  FUZZ_CHECK(rc == 0 || rc == 6, "status %d", static_cast<int>(rc));
  if (rc != 0) {
    FUZZ_CHECK(document.lastError != nullptr && document.lastError[0] != '\0',
               "a refused parse without a reason");
    return 0;
  }
  FUZZ_CHECK(document.root != nullptr, "a parsed document without root");
  // Walks of the navigation calls over whatever the root holds.
  unsigned count = 0;
  if (document.getArray(document.root->tagName, &count) == 0)
    while (document.nextNode() == 0) {
    }
  for (KSH_DOMNode* n = document.getFirstChild(); n != nullptr; n = document.getNextChild()) {
  }
  char* text = nullptr;
  unsigned length = 0;
  FUZZ_CHECK(document.extractMessage(document.root, &text, &length) == 0, "extract failed");
  FUZZ_CHECK(length == KSH_XML::measureXML(document.root), "measured %zu, wrote %u",
             KSH_XML::measureXML(document.root), length);
  KSH_XML* fragment = document.createFragment(document.root);
  FUZZ_CHECK(fragment != nullptr && fragment->root != nullptr, "no copy of the root");
  std::string original, copied;
  if (!describe(document.root, &original)) return 0;
  FUZZ_CHECK(describe(fragment->root, &copied) && copied == original, "copy differs:\n%s\n%s",
             original.c_str(), copied.c_str());
  KSH_XML again;
  rc = again.parseMessage(text, length);
  FUZZ_CHECK(rc == 0, "written text does not parse again (%s):\n%.*s",
             again.lastError ? again.lastError : "", static_cast<int>(length), text);
  std::string reparsed;
  FUZZ_CHECK(describe(again.root, &reparsed) && reparsed == original,
             "round trip differs:\n%s\n---\n%s", original.c_str(), reparsed.c_str());
  return 0;
}
