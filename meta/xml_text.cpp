// meta/xml_text.cpp: escaped XML writing of element trees for redirected envelopes and inserted
// XML. Reentrant; walks a tree with iterators of its own so the tree's walk state is untouched.
#include "meta/xml_text.h"

#include <string.h>

#include "foundation/markup.h"
#include "xml/ksh_xml.h"

void WSQL_AppendEscaped(const char* text, std::string* out) {
  if (text != nullptr) KSH_AppendMarkup(out, text, strlen(text), KSH_MARKUP_XML);
}

void WSQL_WriteEscapedTree(const KSH_DOMNode* node, const char* extraAttribute, std::string* out) {
  if (node == nullptr) return;
  KSH_DOMNode* n = const_cast<KSH_DOMNode*>(node);
  out->push_back('<');
  out->append(n->tagName);
  LinkedListIter attributes(&n->attributes);
  for (void* entry; (entry = attributes.Next()) != nullptr;) {
    KSH_XMLAttribute* attribute = static_cast<KSH_XMLAttribute*>(entry);
    if (extraAttribute != nullptr &&
        strncmp(extraAttribute, attribute->name, strlen(attribute->name)) == 0 &&
        extraAttribute[strlen(attribute->name)] == '=')
      continue;  // replaced by the caller's value
    out->push_back(' ');
    out->append(attribute->name);
    out->append("=\"");
    WSQL_AppendEscaped(attribute->value, out);
    out->push_back('"');
  }
  if (extraAttribute != nullptr) {
    out->push_back(' ');
    out->append(extraAttribute);
  }
  out->push_back('>');
  WSQL_AppendEscaped(n->value, out);
  LinkedListIter children(&n->children);
  for (void* entry; (entry = children.Next()) != nullptr;)
    WSQL_WriteEscapedTree(static_cast<KSH_DOMNode*>(entry), nullptr, out);
  out->append("</");
  out->append(n->tagName);
  out->push_back('>');
}
