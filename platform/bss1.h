// platform/bss1.h: base services: environment, locks, once-only initialisation, time, tokenizer,
// pattern match and host information. Every call is thread safe.
#ifndef KSH_PLATFORM_BSS1_H
#define KSH_PLATFORM_BSS1_H

#include <pthread.h>
#include <stddef.h>
#include <time.h>

#include <atomic>

// A lock record embedded in its owner; initialise before use, destroy once.
struct BSS1_Lock {
  pthread_mutex_t mutex;
};

// Once-only record: BSS1_Once once = BSS1_ONCE_INIT;
struct BSS1_Once {
  std::atomic<int> done;
  pthread_mutex_t mutex;
};
#define BSS1_ONCE_INIT \
  { {0}, PTHREAD_MUTEX_INITIALIZER }

extern "C" {
// The configured value of name: a value preloaded from an env file wins over the process
// environment; defaultValue (may be null) when neither has it. A name made of several names joined
// by "=" gives the value of the first of them that is set. The returned text lives as long as the
// process (values are never freed).
const char* BSS1_GetEnv(const char* name, const char* defaultValue);
// The value of name (as BSS1_GetEnv) read as a whole decimal number from lowest to highest;
// fallback when it is unset, empty, not wholly a number or outside that range. Read as strtol
// reads: leading blanks are allowed, and a number past the range of long reads as its limit.
long BSS1_GetEnvNumber(const char* name, long fallback, long lowest, long highest);
// The same read for a caller that says why a value was not taken: 0 with *value set when name
// holds such a number, BSS1_SETTING_UNSET when it is unset or empty, BSS1_SETTING_MALFORMED when it
// holds anything else; *value is left as it was unless 0 is returned.
int BSS1_ReadEnvNumber(const char* name, long lowest, long highest, long* value);
// Preloads KEY=VALUE lines (blank lines and lines starting with # skipped) from path.
// Returns 0, or 8 when the file cannot be read; a line without "=" gives 1 and is skipped.
int BSS1_LoadEnvFile(const char* path);
// Sets a configured value (tests and hosts), winning over the process environment; value null
// removes the configured value, so the process environment shows through again.
void BSS1_SetEnv(const char* name, const char* value);

void BSS1_InitializeLock(BSS1_Lock* lock);
void BSS1_GetLock(BSS1_Lock* lock);
void BSS1_ReleaseLock(BSS1_Lock* lock);
void BSS1_DestroyLock(BSS1_Lock* lock);

// Runs function(argument) exactly once per once-record, however many threads call; later callers
// wait until the first run has finished. function must not call it again on the same record.
void BSS1_InitializeOnce(BSS1_Once* once, void (*function)(void*), void* argument, const char* file,
                         int line);

// Current time in whole seconds since the epoch.
void BSS1_GetTime(time_t* seconds);
void BSS1_Sleep(unsigned seconds);
// The hub's time stamp of the local time local, CYYMMDDHHMMSSmmm, terminated in out (17 bytes):
// C is the century digit (1 for the years 2000 to 2099); milliseconds are written as 000, as rows
// are ordered by the second.
void BSS1_HubStamp(const struct tm* local, char* out);

// Skips leading delimiters, then returns 0 with token pointing at the next token (not terminated)
// and tokenLength its length, advancing cursor and remaining past it. Non-zero when no token
// remains. delimiters null means blanks, tabs and line ends; a zero byte also ends the text.
int BSS1_Tokenize(const char** cursor, size_t* remaining, const char** token, size_t* tokenLength,
                  const char* delimiters);

// 0 when the first length characters of text and pattern are equal ignoring case, else non-zero.
int BSS1_Match(const char* text, const char* pattern, size_t length);

// Host information. Item 25 is the service point (the host's name). Writes at most size - 1
// characters and a terminating zero; returns the length written, 0 when nothing is known.
size_t BSS1_Info(int item, char* buffer, size_t size);
}

enum : int { BSS1_INFO_SERVICE_POINT = 25 };
enum : int { BSS1_SETTING_UNSET = 1, BSS1_SETTING_MALFORMED = 2 };

#endif
