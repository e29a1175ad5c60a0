// request/ds_input.cpp: binding values to the input markers of a created data-source request.
// Every copy is bounded by the marker's maximum length.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "request/ds_request.h"

namespace {

// Clamps a requested length to 0..sqlmaxlen, so 300 bytes for a 16-byte marker become 16. The
// excess is cut without an error: callers still return 0.
int16_t fitLength(const sqlvar* entry, long length) {
  if (length < 0) length = 0;
  if (length > entry->sqlmaxlen) length = entry->sqlmaxlen;
  return static_cast<int16_t>(length);
}

// Expects a length already clamped by fitLength, as it makes no check of its own. Resetting sqlind
// matters when a marker is bound again after setInputNull left it at -1.
void copyBytes(sqlvar* entry, const void* data, int16_t length) {
  if (length > 0) memcpy(entry->sqldata, data, static_cast<size_t>(length));
  entry->sqllen = length;
  entry->sqlind = 0;
}

template <class T>
int storeNumber(sqlvar* entry, T value) {
  // A marker too small for the type is refused before anything is written, so its earlier value
  // survives the -1.
  if (entry->sqlmaxlen < static_cast<int16_t>(sizeof value)) return -1;
  memcpy(entry->sqldata, &value, sizeof value);
  entry->sqllen = sizeof value;
  entry->sqlind = 0;
  return 0;
}

// A hexadecimal text "0x.." into a binary marker of 1, 2 or 4 bytes; other sizes take the text.
int storeHex(sqlvar* entry, const char* text, int16_t length) {
  // Skips the "0x" prefix, which the caller has checked. The casts below keep the low bytes:
  // "0x1FF" in a 1-byte marker stores 0xFF.
  unsigned long value = strtoul(text + 2, nullptr, 16);
  switch (entry->sqlmaxlen) {
    case 1:
      return storeNumber(entry, static_cast<uint8_t>(value));
    case 2:
      return storeNumber(entry, static_cast<uint16_t>(value));
    case 4:
      return storeNumber(entry, static_cast<uint32_t>(value));
    default:
      copyBytes(entry, text, length);
      return 0;
  }
}

// Numeric and other non-text types, from a NUL-terminated text.
int convertText(sqlvar* entry, const char* text, int16_t length) {
  switch (SQL1_BaseType(entry->sqltype)) {
    case SQL1_TYPE_USMALLINT:
      // Base 0 lets the 16-bit types accept prefixes, so "0x10" gives 16 and "010" gives 8. The
      // 32-bit types below read base 10, where "010" gives 10.
      return storeNumber(entry, static_cast<uint16_t>(strtoul(text, nullptr, 0)));
    case SQL1_TYPE_SMALLINT:
      return storeNumber(entry, static_cast<int16_t>(strtol(text, nullptr, 0)));
    case SQL1_TYPE_INTEGER:
      return storeNumber(entry, static_cast<int32_t>(strtol(text, nullptr, 10)));
    case SQL1_TYPE_UINTEGER:
      return storeNumber(entry, static_cast<uint32_t>(strtoul(text, nullptr, 10)));
    case SQL1_TYPE_BIGINT: {
      long long value = 0;
      (void)sscanf(text, "%lld", &value);  // no number leaves 0, as an empty value
      return storeNumber(entry, static_cast<int64_t>(value));
    }
    case SQL1_TYPE_UBIGINT: {
      unsigned long long value = 0;
      (void)sscanf(text, "%llu", &value);
      return storeNumber(entry, static_cast<uint64_t>(value));
    }
    case SQL1_TYPE_DOUBLE:
    case SQL1_TYPE_FLOAT:
      // Both types are stored as a double, so a marker shorter than 8 bytes gets -1.
      return storeNumber(entry, strtod(text, nullptr));
    case SQL1_TYPE_BYTES:
      // At least one character must follow the prefix; a bare "0x" is copied as text.
      if (strlen(text) > 2 && entry->sqlmaxlen <= 4 && text[0] == '0' &&
          (text[1] == 'x' || text[1] == 'X'))
        return storeHex(entry, text, length);
      copyBytes(entry, text, length);
      return 0;
    default:
      copyBytes(entry, text, length);
      return 0;
  }
}

}  // namespace

sqlvar* DS_SQLRequest::inputEntry(int index) {
  // Markers count from 0 and can be bound only while the request is in the created phase. The
  // setters turn the null returned here into -1.
  if (_phase != DS_PHASE_CREATED || _input == nullptr || index < 0 || index >= _input->sqln)
    return nullptr;
  return &_input->sqlvar[index];
}

sqlvar* DS_SQLRequest::cleanInputValue(int index) {
  sqlvar* entry = inputEntry(index);
  if (entry == nullptr) return nullptr;
  int type = SQL1_BaseType(entry->sqltype);
  // A VARCHAR entry goes back untouched, its old data and null indicator included.
  if (type == SQL1_TYPE_VARCHAR) return entry;
  size_t size = entry->sqlmaxlen > 0 ? static_cast<size_t>(entry->sqlmaxlen) : 0;
  // Blanks for fixed text, zero bytes for the rest; sqllen keeps its old value.
  memset(entry->sqldata, type == SQL1_TYPE_CHAR || type == SQL1_TYPE_NCHAR ? ' ' : 0, size);
  entry->sqlind = 0;
  return entry;
}

int DS_SQLRequest::setInputValue(int index, const void* data, int16_t length) {
  sqlvar* entry = inputEntry(index);
  if (entry == nullptr || length < 0) return -1;
  // Null data binds an SQL null, but a negative length has already been refused, even with null
  // data.
  if (data == nullptr) return setInputNull(index);
  copyBytes(entry, data, fitLength(entry, length));
  return 0;
}

int DS_SQLRequest::setInputValue(int index, int value) {
  sqlvar* entry = inputEntry(index);
  // No conversion to other types is tried.
  if (entry == nullptr || SQL1_BaseType(entry->sqltype) != SQL1_TYPE_INTEGER) return -1;
  return storeNumber(entry, static_cast<int32_t>(value));
}

int DS_SQLRequest::setInputValue(int index, const char* text, int16_t length) {
  sqlvar* entry = inputEntry(index);
  if (entry == nullptr) return -1;
  if (text == nullptr) return setInputNull(index);
  // A length of -1 means NUL-terminated text.
  bool terminated = length == -1;
  if (length < -1) return -1;
  int16_t fitted = fitLength(entry, terminated ? static_cast<long>(strlen(text)) : length);
  switch (SQL1_BaseType(entry->sqltype)) {
    case SQL1_TYPE_VARCHAR:
    case SQL1_TYPE_NVARCHAR:
      copyBytes(entry, text, fitted);
      return 0;
    case SQL1_TYPE_CHAR:
    case SQL1_TYPE_NCHAR:
      copyBytes(entry, text, fitted);
      // "AB" in an 8-byte marker becomes "AB" and six blanks, with sqllen 8.
      memset(entry->sqldata + fitted, ' ', static_cast<size_t>(entry->sqlmaxlen - fitted));
      entry->sqllen = entry->sqlmaxlen;  // fixed text: the whole field, blank-padded
      return 0;
    default:
      // The number parsers read up to a NUL, so text with an explicit length is refused.
      if (!terminated) return -1;
      return convertText(entry, text, fitted);
  }
}

int DS_SQLRequest::setInputNull(int index) {
  sqlvar* entry = inputEntry(index);
  if (entry == nullptr) return -1;
  if (entry->sqlmaxlen > 0) memset(entry->sqldata, 0, static_cast<size_t>(entry->sqlmaxlen));
  entry->sqllen = 0;
  // The indicator, not the zeroed data, marks the null; the next successful store sets it back to
  // 0.
  entry->sqlind = -1;
  return 0;
}
