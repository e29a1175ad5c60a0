// foundation/xml_chars.h: which bytes of a text an XML 1.0 document can carry as they are.
// Pure functions; callable from any thread.
#ifndef KSH_FOUNDATION_XML_CHARS_H
#define KSH_FOUNDATION_XML_CHARS_H

#include <stddef.h>

// Length of the UTF-8 character at p that an XML document may carry (at most end - p bytes), or
// 0: a stray or cut byte, an overlong form, a surrogate, a code point past U+10FFFF or one of the
// non-characters U+FFFE and U+FFFF would make the whole reply ill-formed.
inline size_t KSH_XmlCharLength(const unsigned char* p, const unsigned char* end) {
  static const unsigned kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  unsigned c = p[0];
  if (c < 0x80) return 1;
  size_t n = c >= 0xC2 && c <= 0xDF   ? 2
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xF0 && c <= 0xF4 ? 4
                                      : 0;
  if (n == 0 || static_cast<size_t>(end - p) < n) return 0;
  unsigned code = c & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if (code < kSmallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
      code == 0xFFFE || code == 0xFFFF)
    return 0;
  return n;
}

// Whether the byte c is a control character XML 1.0 cannot carry at all (below 0x20 other than
// tab, line feed and carriage return).
inline bool KSH_IsXmlForbiddenControl(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

#endif
