// foundation/linked_list.cpp: the circular list of untyped entries and its iterators.
// Every public operation holds the list's lock (when it has one) for its whole duration; removal
// while iterators are registered only marks the element, so an iterator's position stays valid.
#include "foundation/linked_list.h"

#include <new>

#include "foundation/status.h"
#include "platform/ras1.h"

// Keeps untyped pointers in a doubly linked ring, where head marks the element iteration begins
// with. The public calls take the lock and leave the work to insertElement, findEntry, removeEntry
// and iteratorFinished, which expect it to be held already. Live elements are counted in count and
// marked ones in pendingRemovals, so the two together give the length of the ring. Marked elements
// are freed when the last registered iterator is destroyed. An iterator's destructor reaches back
// into its list, so iterators have to go before the list does.
RAS1_DEFINE_UNIT(kshlst);

namespace {

// The counts are 16 bits wide; refusing to go past this keeps them from wrapping.
constexpr unsigned kMaxCount = 0xFFFF;

// The list's results are plain ints.
constexpr int kNoElement = KSH_NO_ELEMENT;
constexpr int kNotFound = KSH_NOT_FOUND;

}  // namespace

LinkedList::LinkedList(LinkedListDestructor destructor)
    : pendingRemovals(0),
      iteratorCount(0),
      ownsLock(1),
      count(0),
      head(nullptr),
      lock(new WSQL_Lock),
      destructor(destructor) {}

LinkedList::LinkedList(WSQL_Lock* lock, LinkedListDestructor destructor)
    : pendingRemovals(0),
      iteratorCount(0),
      ownsLock(0),
      count(0),
      head(nullptr),
      lock(lock),
      destructor(destructor) {}

LinkedList::~LinkedList() {
  if (iteratorCount > 0) {
    RAS1_TRACE(RAS1_FLOW | RAS1_DETAIL, "Deleting linked list %p with %d iterators still using it.",
               static_cast<void*>(this), static_cast<int>(iteratorCount));
    lockList();
    // With the count at zero, removeEntry called from Clear frees the elements instead of marking
    // them.
    iteratorCount = 0;
    unlockList();
  }
  Clear();
  // Clear takes the lock, so it is deleted after Clear; a lock passed in by the caller is left
  // alone.
  if (ownsLock) {
    delete lock;
    lock = nullptr;
  }
}

void LinkedList::lockList() {
  if (lock != nullptr) lock->Get();
}

void LinkedList::unlockList() {
  if (lock != nullptr) lock->Release();
}

// Adds to the ring between its last element and head for both ends; atFront then decides whether
// head moves. With A, B linked and head at A, adding X gives A, B, X, or X, A, B once head is X.
int LinkedList::insertElement(void* entry, bool atFront, LinkedListElem** inserted) {
  // Marked elements are still linked and counted in pendingRemovals, so both counts stay 16-bit.
  if (static_cast<unsigned>(count) + pendingRemovals >= kMaxCount) return kNoElement;
  LinkedListElem* element = new (std::nothrow) LinkedListElem;
  if (element == nullptr) return kNoElement;
  element->data = entry;
  element->removed = 0;
  if (head == nullptr) {
    element->next = element;
    element->prev = element;
    head = element;
  } else {
    // Between the last element and the head: the back of the iteration order.
    element->next = head;
    element->prev = head->prev;
    // The old last element is reached through head->prev, so it must be relinked before the next
    // line overwrites that pointer.
    head->prev->next = element;
    head->prev = element;
    if (atFront) head = element;
  }
  ++count;
  if (inserted != nullptr) *inserted = element;
  return 0;
}

int LinkedList::AddEntry(void* entry) {
  lockList();
  int rc = insertElement(entry, true);
  unlockList();
  return rc;
}

int LinkedList::AppendEntry(void* entry) {
  lockList();
  int rc = insertElement(entry, false);
  unlockList();
  return rc;
}

int LinkedList::AppendEntry(void* entry, LinkedListElem** element) {
  *element = nullptr;
  lockList();
  int rc = insertElement(entry, false, element);
  unlockList();
  return rc;
}

void LinkedList::RemoveElement(LinkedListElem* element) {
  lockList();
  removeEntry(element);
  unlockList();
}

// Compares pointers, not what they point to; with duplicates the one nearest the front wins.
LinkedListElem* LinkedList::findEntry(void* entry) {
  LinkedListElem* element = head;
  if (element == nullptr) return nullptr;
  do {
    if (!element->removed && element->data == entry) return element;
    element = element->next;
  } while (element != head);
  return nullptr;
}

// Marks the element while iterators are registered, otherwise unlinks and frees it. Marking moves
// one from count to pendingRemovals, so their sum still equals the ring's length.
void LinkedList::removeEntry(LinkedListElem* element) {
  if (iteratorCount > 0) {
    if (element->removed) return;
    element->removed = 1;
    --count;
    ++pendingRemovals;
    return;
  }
  // An element marked earlier has already left count, so freeing it lowers pendingRemovals
  // instead.
  if (element->removed) {
    --pendingRemovals;
  } else {
    --count;
  }
  if (element->next == element) {
    head = nullptr;
  } else if (element == head) {
    head = element->next;
  }
  // Runs with the list's lock held and the element still linked.
  if (destructor != nullptr) destructor(element->data);
  element->prev->next = element->next;
  element->next->prev = element->prev;
  delete element;
}

void LinkedList::iteratorFinished() {
  // Lowered before the sweep, because removeEntry would only mark again while the count is above
  // zero.
  --iteratorCount;
  if (iteratorCount > 0 || pendingRemovals == 0 || head == nullptr) return;
  // One lap at most: the walk is bounded by the elements linked when it starts.
  unsigned linked = static_cast<unsigned>(count) + pendingRemovals;
  LinkedListElem* element = head;
  // With A, B, C linked and B marked, linked is 3: A is passed over, B is freed, and
  // pendingRemovals reaches 0 before C is looked at.
  while (pendingRemovals > 0 && linked-- > 0 && head != nullptr) {
    LinkedListElem* next = element->next;
    if (element->removed) removeEntry(element);
    element = next;
  }
  pendingRemovals = 0;
}

int LinkedList::RemoveEntry(void* entry) {
  lockList();
  LinkedListElem* element = findEntry(entry);
  if (element != nullptr) removeEntry(element);
  unlockList();
  return element != nullptr ? 0 : kNotFound;
}

int LinkedList::ChangeValue(void* oldEntry, void* newEntry) {
  lockList();
  LinkedListElem* element = findEntry(oldEntry);
  // The old entry is not handed to the destructor; it stays with the caller.
  if (element != nullptr) element->data = newEntry;
  unlockList();
  return element != nullptr ? 0 : kNotFound;
}

void* LinkedList::RemoveFirst() {
  void* entry = nullptr;
  lockList();
  LinkedListElem* element = head;
  if (element != nullptr) {
    do {
      if (!element->removed) {
        // Read first, since removeEntry may free the element.
        entry = element->data;
        removeEntry(element);
        break;
      }
      element = element->next;
    } while (element != head);
  }
  unlockList();
  return entry;
}

int LinkedList::OnList(void* entry) {
  lockList();
  int found = findEntry(entry) != nullptr ? 1 : 0;
  unlockList();
  return found;
}

void* LinkedList::Find(int (*match)(void* entry, const void* key), const void* key) {
  void* found = nullptr;
  lockList();
  LinkedListElem* element = head;
  if (element != nullptr) {
    do {
      if (!element->removed && match(element->data, key) != 0) {
        found = element->data;
        break;
      }
      element = element->next;
    } while (element != head);
  }
  unlockList();
  return found;
}

void LinkedList::ForEach(void (*visit)(void* entry, void* context), void* context) {
  lockList();
  LinkedListElem* element = head;
  if (element != nullptr) {
    do {
      if (!element->removed) visit(element->data, context);
      // The link is read after visit returns, so visit must not remove the element it was given.
      element = element->next;
    } while (element != head);
  }
  unlockList();
}

void LinkedList::Clear() {
  lockList();
  // Count the ring first: unlinking moves head, and marking leaves every element in place.
  unsigned linked = static_cast<unsigned>(count) + pendingRemovals;
  LinkedListElem* element = head;
  while (linked-- > 0 && head != nullptr) {
    // Taken before removeEntry can free the element. For the last one it points to the element
    // itself, and the null head then ends the loop.
    LinkedListElem* next = element->next;
    removeEntry(element);
    element = next;
  }
  unlockList();
}

LinkedListIter::LinkedListIter(LinkedList* list) : current(nullptr), start(nullptr), list(list) {
  list->lockList();
  bool registered = list->iteratorCount < kMaxCount;
  if (registered) ++list->iteratorCount;
  list->unlockList();
  if (!registered) {
    RAS1_TRACE(RAS1_ERROR, "Linked list %p already has %u iterators; iterator %p not registered.",
               static_cast<void*>(list), kMaxCount, static_cast<void*>(this));
    // The parameter hides the member of the same name, hence the explicit this.
    this->list = nullptr;
  }
}

LinkedListIter::~LinkedListIter() {
  if (list == nullptr) return;
  list->lockList();
  list->iteratorFinished();
  list->unlockList();
}

// Walks one lap from the head seen at the first call. An entry added at the front meanwhile sits
// just before start, so this lap still reaches it, at its end.
void* LinkedListIter::Next() {
  if (list == nullptr) return nullptr;
  list->lockList();
  if (current != nullptr) {
    current = current->next;
    if (current == start) current = nullptr;
  } else {
    start = list->head;
    current = start;
  }
  while (current != nullptr && current->removed) {
    current = current->next;
    if (current == start) current = nullptr;
  }
  void* entry = current != nullptr ? current->data : nullptr;
  list->unlockList();
  return entry;
}

int LinkedListIter::Remove() {
  if (list == nullptr) return kNotFound;
  list->lockList();
  int rc = kNotFound;
  if (current != nullptr) {
    // This iterator is itself registered, so the element is marked and stays linked, and Next can
    // step on from it. A repeated Remove returns 0 again without changing the counts.
    list->removeEntry(current);
    rc = 0;
  }
  list->unlockList();
  return rc;
}
