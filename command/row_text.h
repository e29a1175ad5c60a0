// command/row_text.h: writing reply rows back as well-formed XML text for the export files.
// Values are escaped, so every file re-parses with the values it was given; reentrant.
#ifndef KSH_COMMAND_ROW_TEXT_H
#define KSH_COMMAND_ROW_TEXT_H

#include <stddef.h>

#include <string>

class KSH_DOMNode;

// Appends text escaped for element content and attribute values (& < > " '). Control characters
// that XML 1.0 cannot carry (below 0x20 other than tab, line feed, carriage return) become U+FFFD.
void KUI_AppendEscaped(std::string* out, const char* text, size_t length);
// Appends text as the content of a CDATA section, splitting every "]]>" across two sections.
void KUI_AppendCdata(std::string* out, const char* text, size_t length);
// Appends the unescaped form of text written by KUI_AppendEscaped.
void KUI_AppendUnescaped(std::string* out, const char* text, size_t length);
// Appends an element value: as it is when it holds no markup character, else as a CDATA section
// (readers then get it in one piece, blanks between markup characters included). Forbidden
// controls become U+FFFD either way.
void KUI_AppendValue(std::string* out, const char* text, size_t length);
// Appends node's subtree without declaration or indentation: attributes, then the value, then the
// children, everything escaped.
void KUI_AppendElement(std::string* out, const KSH_DOMNode* node);

#endif
