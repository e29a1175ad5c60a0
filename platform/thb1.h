// platform/thb1.h: the keyed container: an ordered tree of entries found by a key that a callback
// takes from each entry. Not locked: its owner serialises changes.
#ifndef KSH_PLATFORM_THB1_H
#define KSH_PLATFORM_THB1_H

struct THB1_Tree;

typedef int (*THB1_Compare)(const void* keyA, const void* keyB);
typedef const void* (*THB1_GetKey)(const void* entry);
typedef void (*THB1_Destroy)(void* entry);

enum : int { THB1_OK = 0, THB1_NO_MEMORY = 2, THB1_NOT_FOUND = 5, THB1_DUPLICATE = 6 };

extern "C" {
// Creates a tree; destroy (may be null) is called for every entry the tree releases.
int THB1_Create(THB1_Tree** tree, THB1_Compare compare, THB1_GetKey getKey, THB1_Destroy destroy);
void THB1_Delete(THB1_Tree* tree);
// Inserts entry under its key; 6 when the key is present (the entry is not taken).
int THB1_Insert(THB1_Tree* tree, void* entry);
// The entry with that key, or null.
void* THB1_Find(THB1_Tree* tree, const void* key);
// Removes and destroys the entry with that key; 5 when absent.
int THB1_Remove(THB1_Tree* tree, const void* key);
// Walk in key order: First gives the lowest entry, Next the entry after the one with key (which
// must point at a live key); null at the end. A walk keeps no state in the tree, so any number of
// readers may walk at once; a walk that removes entries takes the next entry before removing the
// current one.
void* THB1_First(THB1_Tree* tree);
void* THB1_Next(THB1_Tree* tree, const void* key);
unsigned long THB1_Count(THB1_Tree* tree);
}

#endif
