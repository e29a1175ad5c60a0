// soap/defaults_space.cpp: bounded storage of the method defaults' texts. One thread only.
#include "soap/defaults_space.h"

#include <stdarg.h>
#include <stdio.h>

#include "foundation/markup.h"

const char* WSQL_DefaultsSpace::store(const char* text, size_t length) {
  if (_open != nullptr || !room(length)) return nullptr;
  char* copy = _next;
  memcpy(copy, text, length);
  copy[length] = '\0';
  _next += length + 1;
  return copy;
}

void WSQL_DefaultsSpace::begin() {
  _open = _next;
  _overflow = false;
  if (_next < _end) *_next = '\0';
}

void WSQL_DefaultsSpace::append(const char* text, size_t length) {
  if (_open == nullptr || _overflow) return;
  if (!room(length)) {
    _overflow = true;
    return;
  }
  memcpy(_next, text, length);
  _next += length;
  *_next = '\0';  // room() kept this byte free
}

void WSQL_DefaultsSpace::appendXMLEscaped(const char* text, size_t length) {
  KSH_EscapeMarkup(text, length, KSH_MARKUP_XML,
                   [this](const char* piece, size_t n) { append(piece, n); });
}

void WSQL_DefaultsSpace::appendSQLEscaped(const char* text) {
  for (const char* p = text; *p != '\0' && !_overflow;) {
    const char* quote = strchr(p, '"');
    size_t run = quote != nullptr ? size_t(quote - p) + 1 : strlen(p);
    append(p, run);
    if (quote == nullptr) break;
    append("\"", 1);
    p = quote + 1;
  }
}

void WSQL_DefaultsSpace::appendf(const char* format, ...) {
  if (_open == nullptr || _overflow) return;
  va_list args;
  va_start(args, format);
  size_t free = size_t(_end - _next);
  int n = vsnprintf(_next, free, format, args);
  va_end(args);
  if (n < 0 || size_t(n) >= free) {
    _overflow = true;
    if (_next < _end) *_next = '\0';
    return;
  }
  _next += n;
}

const char* WSQL_DefaultsSpace::finish() {
  char* text = _open;
  _open = nullptr;
  if (text == nullptr) return nullptr;
  if (_overflow) {
    _next = text;  // nothing of the overflowed text stays
    return nullptr;
  }
  _next++;  // past the terminator
  return text;
}
