// platform/aff1.h: the affinity table: which static and dynamic affinities belong to which
// product, with their texts and resource ids. Loaded once from the affinity file on first use
// (KSH_AFFINITY_FILE, default "<KSH_DIRECTORY or HTML>/kshaff.txt"); every call is thread safe.
//
// Affinity file: one entry a line, five fields separated by '|':
//   static affinity | dynamic affinity | product code | text | resource id
// Blank lines and lines starting with '#' are skipped; fields are trimmed of blanks; the static
// affinity and the product code are required. A line that does not parse is skipped with an error
// trace naming the file and line.
#ifndef KSH_PLATFORM_AFF1_H
#define KSH_PLATFORM_AFF1_H

enum : int {
  AFF1_BY_TEXT = 0,     // key: the entry's text, ignoring case; one entry
  AFF1_BY_PRODUCT = 1,  // key: the product code ("KUX"), ignoring case; every entry of it
  AFF1_BY_RESID = 2,    // key: the resource id, exact
  AFF1_BY_ID = 1000,    // key: a static or dynamic affinity. One entry: the exact affinity;
                        // every entry (GetEntries): the affinities the key is a prefix of
};

enum : int {
  AFF1_OK = 0,
  AFF1_BAD_ARGUMENT = 1,
  AFF1_NOT_FOUND = 5,
  AFF1_NO_ROOM = 7,
  AFF1_FILE_ERROR = 8
};

enum : unsigned {
  AFF1_AFFINITY_SIZE = 44,
  AFF1_PRODUCT_SIZE = 8,
  AFF1_TEXT_SIZE = 80,
  AFF1_RESID_SIZE = 40
};

// One entry: every field NUL-terminated, empty when the file gave none.
struct AFF1_Entry {
  char staticAffinity[AFF1_AFFINITY_SIZE];
  char dynamicAffinity[AFF1_AFFINITY_SIZE];
  char product[AFF1_PRODUCT_SIZE];
  char text[AFF1_TEXT_SIZE];
  char resid[AFF1_RESID_SIZE];
};

// An answer of AFF1_GetEntries; released with AFF1_FreeEntryArray.
struct AFF1_EntryArray {
  int count;
  AFF1_Entry* entries;
};

extern "C" {
// Fills *entry with the first entry whose key of kind matches keyLength bytes of key.
// 0; 5 when none matches; 1 for a null argument, a negative length or an unknown kind.
int AFF1_GetEntry(int kind, const char* key, int keyLength, AFF1_Entry* entry);
// *array = every matching entry in file order (count 0 when none matches). 0, 1 or 7.
int AFF1_GetEntries(int kind, const char* key, int keyLength, AFF1_EntryArray** array);
// Releases an array; null is accepted.
void AFF1_FreeEntryArray(AFF1_EntryArray* array);
// Replaces the table by the entries of path (null = the configured file). 0, or 8 when the file
// cannot be read (the table is then empty). Lookups running at the time see the old or new table.
int AFF1_Load(const char* path);
}

#endif
