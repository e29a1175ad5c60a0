// platform/kglqp.h: the portable directory reader: open a directory (or the directory an
// environment variable names), read its file entries, ask for an entry's directory, close.
// A handle belongs to one thread at a time; different handles may be used concurrently.
#ifndef KSH_PLATFORM_KGLQP_H
#define KSH_PLATFORM_KGLQP_H

#include <stddef.h>

struct KGLQP_Dir;
struct KGLQP_Entry;

enum : size_t { KGLQP_NAME_SIZE = 256 };  // entry name and directory buffers
enum : int { KGLQP_OK = 0, KGLQP_END = 5, KGLQP_BAD_MODE = 1, KGLQP_NO_MEMORY = 7 };

extern "C" {
// Opens a directory for reading (mode 'R', the only mode). name is either the name of a set
// environment variable (through the base services), whose value is the directory, or the
// directory itself. Entries are the regular files of the directory, in name order ("." and ".."
// and sub-directories are left out). 0 with *handle set, else the errno of the open (or 1 for
// another mode) and *handle null.
int kglqpopd(const char* name, char mode, KGLQP_Dir** handle);
// Reads the next entry: copies its name (at most KGLQP_NAME_SIZE - 1 characters, terminated) to
// entryName and sets *entry. 0 while an entry was read, 5 at the end (then *entry is null).
int kglqprdd(KGLQP_Dir* handle, char* entryName, KGLQP_Entry** entry);
// Writes the directory the entry lives in (terminated, at most KGLQP_NAME_SIZE - 1 characters)
// to directory; buffer (256 bytes) receives the entry's full path and reserved (3 bytes) is
// zeroed. 0, or 7 when the directory does not fit. The entry is valid until the next kglqprdd
// or kglqpcld on its handle.
int kglqpqdr(KGLQP_Entry* entry, char* buffer, char* directory, char* reserved);
// Closes the handle (null accepted). 0.
int kglqpcld(KGLQP_Dir* handle);
}

#endif
