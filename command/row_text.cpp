// command/row_text.cpp: escaped element writing and CDATA sections for the export files.
#include "command/row_text.h"

#include <string.h>

#include "foundation/markup.h"
#include "xml/ksh_xml.h"

void KUI_AppendEscaped(std::string* out, const char* text, size_t length) {
  KSH_AppendMarkup(out, text, length, KSH_MARKUP_XML | KSH_ESCAPE_CONTROLS);
}

void KUI_AppendCdata(std::string* out, const char* text, size_t length) {
  KSH_AppendCdata(out, text, length);
}

void KUI_AppendUnescaped(std::string* out, const char* text, size_t length) {
  static const struct {
    const char* entity;
    size_t length;
    char c;
  } kEntities[] = {{"&amp;", 5, '&'},
                   {"&lt;", 4, '<'},
                   {"&gt;", 4, '>'},
                   {"&quot;", 6, '"'},
                   {"&apos;", 6, '\''}};
  size_t i = 0;
  while (i < length) {
    const char* amp = static_cast<const char*>(memchr(text + i, '&', length - i));
    if (amp == nullptr) break;
    size_t at = static_cast<size_t>(amp - text);
    out->append(text + i, at - i);
    i = at + 1;
    char decoded = '&';
    for (const auto& e : kEntities) {
      if (length - at >= e.length && memcmp(text + at, e.entity, e.length) == 0) {
        decoded = e.c;
        i = at + e.length;
        break;
      }
    }
    out->push_back(decoded);
  }
  out->append(text + i, length - i);
}

void KUI_AppendValue(std::string* out, const char* text, size_t length) {
  bool markup = false, controls = false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    markup = markup || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
    controls = controls || KSH_IsXmlForbiddenControl(c);
  }
  if (!markup) {
    KUI_AppendEscaped(out, text, length);  // only replaces forbidden controls
    return;
  }
  if (!controls) {
    KUI_AppendCdata(out, text, length);
    return;
  }
  // Only the controls are replaced: the markup characters stand as they are inside the section.
  std::string clean;
  for (size_t i = 0; i < length; ++i) {
    if (KSH_IsXmlForbiddenControl(static_cast<unsigned char>(text[i])))
      clean.append("\xEF\xBF\xBD");  // U+FFFD
    else
      clean.push_back(text[i]);
  }
  KUI_AppendCdata(out, clean.data(), clean.size());
}

void KUI_AppendElement(std::string* out, const KSH_DOMNode* node) {
  size_t nameLength = strlen(node->tagName);
  out->push_back('<');
  out->append(node->tagName, nameLength);
  LinkedListIter attributes(const_cast<LinkedList*>(&node->attributes));
  while (auto* attribute = static_cast<KSH_XMLAttribute*>(attributes.Next())) {
    out->push_back(' ');
    out->append(attribute->name);
    out->append("=\"");
    KUI_AppendEscaped(out, attribute->value, strlen(attribute->value));
    out->push_back('"');
  }
  out->push_back('>');
  if (node->valueLength > 0) KUI_AppendValue(out, node->value, node->valueLength);
  LinkedListIter children(const_cast<LinkedList*>(&node->children));
  while (auto* child = static_cast<const KSH_DOMNode*>(children.Next()))
    KUI_AppendElement(out, child);
  out->append("</");
  out->append(node->tagName, nameLength);
  out->push_back('>');
}
