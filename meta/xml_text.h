// meta/xml_text.h: XML text of element trees and client texts, escaped where they enter XML.
#ifndef KSH_META_XML_TEXT_H
#define KSH_META_XML_TEXT_H

#include <string>

class KSH_DOMNode;

// Appends text with & < > " ' escaped.
void WSQL_AppendEscaped(const char* text, std::string* out);
// Appends node's subtree: start tag with its attributes (extraAttribute, a ready name="value"
// text, after them when given), the value, the children, the end tag; values and attribute values
// escaped.
void WSQL_WriteEscapedTree(const KSH_DOMNode* node, const char* extraAttribute, std::string* out);

#endif
