// command/row_text.cpp: escaped element writing and CDATA sections for the export files.
#include "command/row_text.h"

#include <string.h>

#include "xml/ksh_xml.h"

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

bool forbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

}  // namespace

void KUI_AppendEscaped(std::string* out, const char* text, size_t length) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    const char* entity = nullptr;
    switch (c) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      default:
        if (forbiddenControl(c)) entity = kReplacement;
        break;
    }
    if (entity == nullptr) continue;
    out->append(text + start, i - start);
    out->append(entity);
    start = i + 1;
  }
  out->append(text + start, length - start);
}

void KUI_AppendCdata(std::string* out, const char* text, size_t length) {
  out->append("<![CDATA[");
  const char* end = text + length;
  const char* cursor = text;
  while (cursor < end) {
    const char* split = static_cast<const char*>(memmem(cursor, end - cursor, "]]>", 3));
    if (split == nullptr) break;
    // "]]" ends this section; the ">" opens the next one, so no section holds the terminator.
    out->append(cursor, split + 2 - cursor);
    out->append("]]><![CDATA[");
    cursor = split + 2;
  }
  out->append(cursor, end - cursor);
  out->append("]]>");
}

void KUI_AppendUnescaped(std::string* out, const char* text, size_t length) {
  static const struct { const char* entity; size_t length; char c; } kEntities[] = {
      {"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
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
    controls = controls || forbiddenControl(c);
  }
  if (!markup) {
    KUI_AppendEscaped(out, text, length);  // only replaces forbidden controls
    return;
  }
  if (!controls) {
    KUI_AppendCdata(out, text, length);
    return;
  }
  std::string clean;
  for (size_t i = 0; i < length; ++i) {
    if (forbiddenControl(static_cast<unsigned char>(text[i]))) clean.append(kReplacement);
    else clean.push_back(text[i]);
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
  while (auto* child = static_cast<const KSH_DOMNode*>(children.Next())) KUI_AppendElement(out, child);
  out->append("</");
  out->append(node->tagName, nameLength);
  out->push_back('>');
}
