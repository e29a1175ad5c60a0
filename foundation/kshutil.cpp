// foundation/kshutil.cpp: comparison, copying, attribute-name conversion, the hub time stamp and
// the $...$ date/time variable. No state of its own; every function is reentrant.
#include "foundation/kshutil.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/bss1.h"

namespace {

enum : unsigned char {
  kKindUnknown = 0,
  kKindYear = 1,
  kKindMonth = 2,
  kKindDay = 3,
  kKindHour = 4,
  kKindMinute = 5,
  kKindSecond = 6,
};

constexpr int kMaxFields = 6;

inline int upper(char c) {
  return toupper(static_cast<unsigned char>(c));
}

inline bool isLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

inline bool isIdentifierChar(char c) {
  return isLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

void localNow(struct tm* local) {
  time_t now;
  BSS1_GetTime(&now);
  localtime_r(&now, local);
}

// The kind of one two-letter code, given the kind of the code before it (-1 for the first).
// Returns -1 for an "mm" that neither a year nor an hour code precedes.
int fieldKind(char first, char second, int previous) {
  static const struct {
    char first, second;
    unsigned char kind;
  } kCodes[] = {/* code     kind */
                {'Y', 'Y', kKindYear}, {'M', 'O', kKindMonth},  {'D', 'D', kKindDay},
                {'H', 'H', kKindHour}, {'M', 'I', kKindMinute}, {'S', 'S', kKindSecond}};
  int a = upper(first), b = upper(second);
  for (const auto& code : kCodes) {
    if (code.first == a && code.second == b) return code.kind;
  }
  if (a == 'M' && b == 'M') {
    if (previous == kKindYear) return kKindMonth;
    if (previous == kKindHour) return kKindMinute;
    return -1;
  }
  return kKindUnknown;
}

int fieldValue(unsigned char kind, const struct tm* local) {
  switch (kind) {
    case kKindYear:
      return local->tm_year % 100;
    case kKindMonth:
      return local->tm_mon + 1;
    case kKindDay:
      return local->tm_mday;
    case kKindHour:
      return local->tm_hour;
    case kKindMinute:
      return local->tm_min;
    case kKindSecond:
      return local->tm_sec;
    default:
      return 0;  // an unrecognised code still takes its two places
  }
}

// Writes v as exactly two digits, so a replaced variable is never longer than its code.
inline void putTwoDigits(char* out, int v) {
  if (v < 0) v = -v;
  out[0] = static_cast<char>('0' + (v / 10) % 10);
  out[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

int WSQL_CaseCompare(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int ca = upper(*a), cb = upper(*b);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

int WSQL_NCaseCompare(const char* a, const char* b, unsigned long count) {
  for (; count > 0; --count, ++a, ++b) {
    int ca = upper(*a), cb = upper(*b);
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
  return 0;
}

char* WSQL_Strdup(const char* src, int length) {
  if (src == nullptr || length < 0) return nullptr;
  size_t n = length == 0 ? strlen(src) : static_cast<size_t>(length);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, src, n);
  copy[n] = '\0';
  return copy;
}

char* WSQL_CopyUnpad(char* dst, const char* src, int length) {
  size_t n = length <= 0 ? strlen(src) : static_cast<size_t>(length);
  while (n > 0 && src[n - 1] == ' ') --n;
  if (dst == nullptr) {
    // The caller hands its own writable text when it asks for in-place trimming.
    char* text = const_cast<char*>(src);
    text[n] = '\0';
    return text;
  }
  memmove(dst, src, n);
  dst[n] = '\0';
  return dst;
}

STC1_ WSQL_ConvertAttr(char* name) {
  // One pass keeps the identifier characters; a second drops the leading non-letters.
  size_t kept = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (isIdentifierChar(*p)) name[kept++] = *p;
  }
  size_t skip = 0;
  while (skip < kept && !isLetter(name[skip])) ++skip;
  memmove(name, name + skip, kept - skip);
  name[kept - skip] = '\0';
  return 0;
}

int WSQL_CopyField(char* dst, size_t width, const char* src) {
  if (width == 0) return (src != nullptr && src[0] != '\0') ? 1 : 0;
  if (src == nullptr) src = "";
  size_t n = strnlen(src, width);
  int cut = n == width ? 1 : 0;
  if (cut) n = width - 1;
  memmove(dst, src, n);
  dst[n] = '\0';
  return cut;
}

void genTimeStampFor(char* out, const struct tm* local) {
  BSS1_HubStamp(local, out);
}

void genTimeStamp(char* out) {
  struct tm local;
  localNow(&local);
  genTimeStampFor(out, &local);
}

STC1_ parseDateTimeVariable(const char* text, dateTimeVariableParms* parms) {
  memset(parms, 0, sizeof *parms);
  const char* open = strchr(text, '$');
  const char* close = open != nullptr ? strchr(open + 1, '$') : nullptr;
  if (close == nullptr) {
    parms->start = -1;
    return KSH_NOT_FOUND;
  }
  // The offsets are 16-bit: a variable further in cannot be described, so it is refused.
  if (close - text + 1 > INT16_MAX) {
    parms->start = -1;
    return KSH_REFUSED;
  }
  parms->start = static_cast<int16_t>(open - text);
  parms->end = static_cast<int16_t>(close - text + 1);
  int previous = -1;
  for (const char* p = open + 1;; p += 2) {
    if (*p == '$') {
      parms->end = static_cast<int16_t>(p - text + 1);
      return 0;
    }
    // A seventh code, a code cut by the text end or by the closing "$" is malformed.
    if (parms->fieldCount == kMaxFields || p[0] == '\0' || p[1] == '\0' || p[1] == '$') {
      return KSH_REFUSED;
    }
    int kind = fieldKind(p[0], p[1], previous);
    if (kind < 0) return KSH_REFUSED;
    parms->kinds[parms->fieldCount++] = static_cast<unsigned char>(kind);
    previous = kind;
  }
}

STC1_ insertDateTimeValueFor(const char* src, char* dst, const dateTimeVariableParms* parms,
                             const struct tm* local) {
  size_t length = strlen(src);
  if (parms->start < 0 || static_cast<size_t>(parms->start) > length) {
    memmove(dst, src, length + 1);
    return 0;
  }
  size_t start = static_cast<size_t>(parms->start);
  size_t end = parms->end < parms->start ? start : static_cast<size_t>(parms->end);
  if (end > length) end = length;
  // Every write lands at or before what is still to be read, so dst may be src itself.
  memmove(dst, src, start);
  char* out = dst + start;
  int fields = parms->fieldCount < kMaxFields ? parms->fieldCount : kMaxFields;
  if (static_cast<size_t>(fields) * 2 > end - start) fields = static_cast<int>((end - start) / 2);
  for (int i = 0; i < fields; ++i, out += 2) putTwoDigits(out, fieldValue(parms->kinds[i], local));
  memmove(out, src + end, length - end + 1);
  return 0;
}

STC1_ insertDateTimeValue(const char* src, char* dst, const dateTimeVariableParms* parms) {
  struct tm local;
  localNow(&local);
  return insertDateTimeValueFor(src, dst, parms, &local);
}
