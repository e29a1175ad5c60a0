// foundation/markup.h: the one escaper of text written into XML and HTML, and CDATA sections.
// Every writer of markup escapes through here; what differs between them (the apostrophe, the
// quote, '>', controls, blanks in attribute values) is an explicit option, so that each keeps the
// bytes it has always written. Header-only, so that hosts that do not link the library use it
// too; pure functions, callable from any thread.
#ifndef KSH_FOUNDATION_MARKUP_H
#define KSH_FOUNDATION_MARKUP_H

#include <stddef.h>
#include <string.h>

#include <string>

#include "foundation/xml_chars.h"

// What is escaped beyond '&' and '<', which always are.
enum : unsigned {
  KSH_ESCAPE_GT = 1u << 0,            // '>' as &gt; (so that "]]>" never stands in content)
  KSH_ESCAPE_QUOTE = 1u << 1,         // '"' as &quot;
  KSH_ESCAPE_APOS = 1u << 2,          // '\'' as &apos;
  KSH_ESCAPE_APOS_NUMERIC = 1u << 3,  // '\'' as &#39; (HTML pages: older HTML knows no &apos;)
  KSH_ESCAPE_CONTROLS = 1u << 4,      // controls XML 1.0 cannot carry as U+FFFD
  KSH_ESCAPE_BLANKS = 1u << 5,        // tab, line feed, carriage return as character references
                                      // (an attribute value keeps them through normalisation)
};

// The usual sets: all five markup characters for XML; for HTML pages the apostrophe numeric.
const unsigned KSH_MARKUP_XML = KSH_ESCAPE_GT | KSH_ESCAPE_QUOTE | KSH_ESCAPE_APOS;
const unsigned KSH_MARKUP_HTML = KSH_ESCAPE_GT | KSH_ESCAPE_QUOTE | KSH_ESCAPE_APOS_NUMERIC;
// The longest escape of one byte under any options ("&quot;", "&apos;").
const size_t KSH_MARKUP_LONGEST_ESCAPE = 6;

// The escape of the byte c under options and its length, or null when c stands for itself.
// Inline with constant options, the tests on them fold away.
inline const char* KSH_MarkupEscapeOf(char c, unsigned options, size_t* length) {
  switch (c) {
    case '&':
      *length = 5;
      return "&amp;";
    case '<':
      *length = 4;
      return "&lt;";
    case '>':
      if (!(options & KSH_ESCAPE_GT)) return nullptr;
      *length = 4;
      return "&gt;";
    case '"':
      if (!(options & KSH_ESCAPE_QUOTE)) return nullptr;
      *length = 6;
      return "&quot;";
    case '\'':
      if (options & KSH_ESCAPE_APOS) {
        *length = 6;
        return "&apos;";
      }
      if (options & KSH_ESCAPE_APOS_NUMERIC) {
        *length = 5;
        return "&#39;";
      }
      return nullptr;
    case '\t':
      if (!(options & KSH_ESCAPE_BLANKS)) return nullptr;
      *length = 4;
      return "&#9;";
    case '\n':
      if (!(options & KSH_ESCAPE_BLANKS)) return nullptr;
      *length = 5;
      return "&#10;";
    case '\r':
      if (!(options & KSH_ESCAPE_BLANKS)) return nullptr;
      *length = 5;
      return "&#13;";
    default:
      if ((options & KSH_ESCAPE_CONTROLS) &&
          KSH_IsXmlForbiddenControl(static_cast<unsigned char>(c))) {
        *length = 3;
        return "\xEF\xBF\xBD";  // U+FFFD
      }
      return nullptr;
  }
}

// Writes text (length bytes) escaped under options through append(const char*, size_t): runs
// that stand for themselves in one call each, every escape in one call.
template <class Append>
inline void KSH_EscapeMarkup(const char* text, size_t length, unsigned options, Append&& append) {
  size_t run = 0;
  for (size_t i = 0; i < length; ++i) {
    size_t escapeLength;
    const char* escape = KSH_MarkupEscapeOf(text[i], options, &escapeLength);
    if (escape == nullptr) continue;
    if (i > run) append(text + run, i - run);
    append(escape, escapeLength);
    run = i + 1;
  }
  if (length > run) append(text + run, length - run);
}

// The length of text (length bytes) once escaped under options.
inline size_t KSH_EscapedMarkupLength(const char* text, size_t length, unsigned options) {
  size_t size = 0;
  for (size_t i = 0; i < length; ++i) {
    size_t escapeLength = 1;
    (void)KSH_MarkupEscapeOf(text[i], options, &escapeLength);
    size += escapeLength;
  }
  return size;
}

// Appends text (length bytes) escaped under options to out.
inline void KSH_AppendMarkup(std::string* out, const char* text, size_t length, unsigned options) {
  KSH_EscapeMarkup(text, length, options,
                   [out](const char* piece, size_t n) { out->append(piece, n); });
}

// Appends text (length bytes) as the content of a CDATA section, each "]]>" split across two
// sections so that no section holds its terminator.
inline void KSH_AppendCdata(std::string* out, const char* text, size_t length) {
  out->append("<![CDATA[");
  const char* end = text + length;
  const char* cursor = text;
  while (cursor < end) {
    const char* split = static_cast<const char*>(memmem(cursor, end - cursor, "]]>", 3));
    if (split == nullptr) break;
    // "]]" ends this section; the ">" opens the next one.
    out->append(cursor, split + 2 - cursor);
    out->append("]]><![CDATA[");
    cursor = split + 2;
  }
  out->append(cursor, end - cursor);
  out->append("]]>");
}

#endif
