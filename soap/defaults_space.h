// soap/defaults_space.h: the caller's method-defaults buffer, filled front to back with the texts
// that the method defaults create (names, values, alert texts, SQL). A text either fits whole,
// terminated, or is not stored at all; nothing is ever written past the buffer. One request's
// thread only.
#ifndef KSH_SOAP_DEFAULTS_SPACE_H
#define KSH_SOAP_DEFAULTS_SPACE_H

#include <stddef.h>
#include <string.h>

class WSQL_DefaultsSpace {
 public:
  WSQL_DefaultsSpace(char* buffer, int size)
      : _next(buffer), _end(buffer + (size > 0 ? size : 0)), _open(nullptr), _overflow(false) {}
  WSQL_DefaultsSpace(const WSQL_DefaultsSpace&) = delete;
  WSQL_DefaultsSpace& operator=(const WSQL_DefaultsSpace&) = delete;

  // Stores a terminated copy of length bytes of text; the copy, or null when it does not fit.
  const char* store(const char* text, size_t length);
  const char* store(const char* text) { return store(text, strlen(text)); }

  // A text built in pieces: begin, any number of appends, finish. An append that does not fit
  // marks the text as overflowed; finish then returns null and the space is left as it was.
  void begin();
  void append(const char* text, size_t length);
  void append(const char* text) { append(text, strlen(text)); }
  // Appends text with < > & ' " written as XML entities, so that it stays character data.
  void appendXMLEscaped(const char* text, size_t length);
  // Appends text with each double quote doubled, the dialect's form inside a "..." literal.
  void appendSQLEscaped(const char* text);
  void appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The terminated text, or null after an overflow (or without begin).
  const char* finish();
  // The piece being built so far, terminated (for the overflow trace); "" outside begin/finish
  // or when the space had no byte left at begin.
  const char* pending() const { return _open != nullptr && _open < _end ? _open : ""; }
  bool overflowed() const { return _overflow; }

  size_t used(const char* buffer) const { return size_t(_next - buffer); }

 private:
  bool room(size_t length) const { return size_t(_end - _next) > length; }

  char* _next;
  char* _end;
  char* _open;  // start of the text being built
  bool _overflow;
};

#endif
