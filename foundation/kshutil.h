// foundation/kshutil.h: string and date/time helpers shared by every subsystem. All are reentrant.
#ifndef KSH_FOUNDATION_KSHUTIL_H
#define KSH_FOUNDATION_KSHUTIL_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "foundation/status.h"

// Filled by parseDateTimeVariable, read by insertDateTimeValue.
struct dateTimeVariableParms {
  uint16_t fieldCount;     // two-letter codes read, at most 6
  int16_t start;           // offset of the opening "$"; -1 when there is no variable
  int16_t end;             // offset just past the closing "$"
  unsigned char kinds[6];  // 1 year, 2 month, 3 day, 4 hour, 5 minute, 6 second, 0 unknown
};

// Difference of the first differing pair after upper-casing, 0 when equal ignoring case.
int WSQL_CaseCompare(const char* a, const char* b);
// The same over at most count characters; 0 for a count of 0.
int WSQL_NCaseCompare(const char* a, const char* b, unsigned long count);
// A malloc'd copy of exactly length bytes of src plus a zero byte (length 0 = the whole text);
// null for a null source or when memory is short. The caller frees it.
char* WSQL_Strdup(const char* src, int length);
// Copies src without trailing blanks into dst and terminates it (length 0 = whole source). With a
// null dst, terminates src in place. Returns dst, or src when dst is null.
char* WSQL_CopyUnpad(char* dst, const char* src, int length);
// Keeps only letters, digits and "_" and drops leading non-letters, in place. Always 0.
STC1_ WSQL_ConvertAttr(char* name);
// Copies at most width - 1 bytes of src into dst (width bytes) and always terminates it. Returns
// 1 when src was cut, 0 when it fitted.
int WSQL_CopyField(char* dst, size_t width, const char* src);

// Writes the current local time as the 16-character hub time stamp CYYMMDDHHMMSS000 (out holds at
// least 17 bytes).
void genTimeStamp(char* out);
// The same for a given local time (tests and callers with a time of their own).
void genTimeStampFor(char* out, const struct tm* local);

// Finds a $...$ date/time variable in text. 0 found, 5 no variable (start -1), 6 malformed.
STC1_ parseDateTimeVariable(const char* text, dateTimeVariableParms* parms);
// Writes src into dst with its variable replaced by the current local date and time; dst holds at
// least strlen(src) + 1 bytes. Always 0.
STC1_ insertDateTimeValue(const char* src, char* dst, const dateTimeVariableParms* parms);
// The same for a given local time.
STC1_ insertDateTimeValueFor(const char* src, char* dst, const dateTimeVariableParms* parms,
                             const struct tm* local);

#endif
