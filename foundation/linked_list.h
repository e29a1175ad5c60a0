// foundation/linked_list.h: the system's one container, an ordered circular list of untyped entries
// with deferred removal while iterators walk it, and the lock type lists share with their owners.
// A list built with its own lock is safe to share between threads; an unlocked list relies on its
// owner's mutex.
#ifndef KSH_FOUNDATION_LINKED_LIST_H
#define KSH_FOUNDATION_LINKED_LIST_H

#include <stdint.h>

#include "platform/bss1.h"

// A base-service lock whose destructor destroys it.
class WSQL_Lock {
 public:
  WSQL_Lock() { BSS1_InitializeLock(&_lock); }
  ~WSQL_Lock() { BSS1_DestroyLock(&_lock); }
  WSQL_Lock(const WSQL_Lock&) = delete;
  WSQL_Lock& operator=(const WSQL_Lock&) = delete;
  void Get() { BSS1_GetLock(&_lock); }
  void Release() { BSS1_ReleaseLock(&_lock); }

 private:
  BSS1_Lock _lock;
};

typedef void (*LinkedListDestructor)(void* entry);

struct LinkedListElem {
  LinkedListElem* next;
  LinkedListElem* prev;
  void* data;
  int removed;  // 1 once marked removed while iterators were registered
};

class LinkedListIter;

class LinkedList {
 public:
  // An empty list with a lock of its own; destructor (may be null) receives removed entries.
  explicit LinkedList(LinkedListDestructor destructor);
  // An empty list using the caller's lock (null = unlocked).
  LinkedList(WSQL_Lock* lock, LinkedListDestructor destructor);
  virtual ~LinkedList();
  LinkedList(const LinkedList&) = delete;
  LinkedList& operator=(const LinkedList&) = delete;

  // Links entry at the front of iteration. 0, or 2 when no element can be had (also when the list
  // already holds 65,535 elements, counting live ones and those marked removed but still linked
  // while iterators walk it, so that neither 16-bit count can wrap).
  int AddEntry(void* entry);
  // Links entry at the back of iteration. 0 or 2 as AddEntry.
  int AppendEntry(void* entry);
  // As AppendEntry, and gives the new element (null on failure) for RemoveElement.
  int AppendEntry(void* entry, LinkedListElem** element);
  // Removes an element AppendEntry gave that was not removed since: at once, where RemoveEntry
  // walks the list to find its entry.
  void RemoveElement(LinkedListElem* element);
  // Removes the first live element holding entry. 0, or 5 when none does.
  int RemoveEntry(void* entry);
  // Replaces the entry of the first live element holding oldEntry. 0, or 5 when none does.
  int ChangeValue(void* oldEntry, void* newEntry);
  // Removes the first live element and returns its entry; null when the list is empty. Meant for
  // lists without a destructor (the destructor would already have had the entry).
  void* RemoveFirst();
  // 1 when a live element holds entry, else 0.
  int OnList(void* entry);
  // Removes every element (only marks them while iterators are registered).
  void Clear();
  // The first live entry in iteration order for which match(entry, key) is nonzero, or null. The
  // walk holds the list's lock once (an iterator takes it for every step, which is where threads
  // sharing a list queue), so match must not call back into the list.
  void* Find(int (*match)(void* entry, const void* key), const void* key);
  // Calls visit(entry, context) for every live entry in iteration order, under one hold of the
  // lock as Find does.
  void ForEach(void (*visit)(void* entry, void* context), void* context);

  uint16_t Count() const { return count; }

  uint16_t pendingRemovals;
  uint16_t iteratorCount;
  int16_t ownsLock;
  uint16_t count;
  LinkedListElem* head;
  WSQL_Lock* lock;
  LinkedListDestructor destructor;

 private:
  friend class LinkedListIter;
  void lockList();
  void unlockList();
  int insertElement(void* entry, bool atFront, LinkedListElem** inserted = nullptr);
  LinkedListElem* findEntry(void* entry);
  void removeEntry(LinkedListElem* element);
  void iteratorFinished();
};

class LinkedListIter {
 public:
  // Registers with list. When list already has 65,535 registered iterators the iterator is refused
  // (an error is traced): its list is null, Next returns null, Remove returns 5, and its
  // destructor leaves the list alone.
  explicit LinkedListIter(LinkedList* list);
  virtual ~LinkedListIter();
  LinkedListIter(const LinkedListIter&) = delete;
  LinkedListIter& operator=(const LinkedListIter&) = delete;

  // The next live entry, or null at the end; the call after a null starts again from the first.
  void* Next();
  // Removes the element last returned by Next. 0, or 5 when there is none.
  int Remove();

  LinkedListElem* current;
  LinkedListElem* start;
  LinkedList* list;
};

#endif
