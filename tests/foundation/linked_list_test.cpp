// tests/foundation/linked_list_test.cpp: list order, deferred removal under iteration, limits.
#include "foundation/linked_list.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/trace_capture.h"

namespace {

// Entries are small integers disguised as pointers; the destructor records what it received.
std::vector<intptr_t> gReleased;

// The pointer is turned back into its number and never dereferenced. The vector keeps the order of
// the calls, so tests can check the release order as well as the entries.
void recordRelease(void* entry) {
  gReleased.push_back(reinterpret_cast<intptr_t>(entry));
}

// Numbers for list entries start at 1, because E(0) is null and could not be told from the end of
// a walk.
void* E(intptr_t n) {
  return reinterpret_cast<void*>(n);
}

// Collects from the iterator's present position to its next null, so a call in mid-walk returns
// only the entries still to come.
std::vector<intptr_t> walk(LinkedListIter& it) {
  std::vector<intptr_t> seen;
  while (void* entry = it.Next()) seen.push_back(reinterpret_cast<intptr_t>(entry));
  return seen;
}

// The temporary iterator is registered for the length of this call. If it is the last one to go,
// its destruction also releases elements marked for removal.
std::vector<intptr_t> walk(LinkedList& list) {
  LinkedListIter it(&list);
  return walk(it);
}

class LinkedListTest : public ::testing::Test {
 protected:
  // The record is global, so entries released by an earlier test would otherwise show up in the
  // next one.
  void SetUp() override { gReleased.clear(); }
};

TEST_F(LinkedListTest, AddGoesToTheFrontAndAppendToTheBack) {
  // Each op is 'a' (AppendEntry) or 'f' (AddEntry, front) of the next number 1, 2, 3...
  static const struct {
    // For "afa", 1 is appended, 2 goes in front of it and 3 goes to the back, which gives 2, 1, 3.
    const char* ops;
    std::vector<intptr_t> order;
  } kCases[] = {
      {"aaa", {1, 2, 3}}, {"fff", {3, 2, 1}}, {"afa", {2, 1, 3}}, {"faf", {3, 1, 2}}, {"", {}}};
  for (const auto& c : kCases) {
    LinkedList list(nullptr);
    intptr_t n = 0;
    for (const char* op = c.ops; *op; ++op) {
      int rc = *op == 'a' ? list.AppendEntry(E(++n)) : list.AddEntry(E(++n));
      ASSERT_EQ(0, rc) << c.ops;
    }
    EXPECT_EQ(c.order, walk(list)) << c.ops;
    EXPECT_EQ(n, list.Count()) << c.ops;
  }
}

TEST_F(LinkedListTest, RemovalDuringWalkIsDeferredUntilTheLastIterator) {
  // Walk to entry `at`, remove `victim` (through the iterator when it is `at`), finish the walk.
  static const struct {
    intptr_t at, victim;
    std::vector<intptr_t> rest;
  } kCases[] = {{2, 2, {3, 4}}, {2, 3, {4}}, {1, 4, {2, 3}}, {4, 1, {}}};
  for (const auto& c : kCases) {
    gReleased.clear();
    LinkedList list(recordRelease);
    for (intptr_t n = 1; n <= 4; ++n) list.AppendEntry(E(n));
    {
      // This iterator outlives the inner one, which shows that the end of one walk does not
      // release the victim while another is registered.
      LinkedListIter other(&list);
      {
        LinkedListIter it(&list);
        while (it.Next() != E(c.at)) {
        }
        // In the case {2, 3, {4}} the walk stands on 2 when 3 is marked, so the rest of it must
        // skip to 4. In {2, 2, {3, 4}} the iterator's own element is marked and the walk must
        // still find its way on.
        int rc = c.victim == c.at ? it.Remove() : list.RemoveEntry(E(c.victim));
        EXPECT_EQ(0, rc) << "at " << c.at << " victim " << c.victim;
        EXPECT_EQ(3, list.Count()) << "count drops at once, victim " << c.victim;
        EXPECT_EQ(0, list.OnList(E(c.victim))) << c.victim;
        EXPECT_EQ(c.rest, walk(it)) << "at " << c.at << " victim " << c.victim;
      }
      EXPECT_TRUE(gReleased.empty()) << "another iterator is still registered, " << c.victim;
      EXPECT_EQ(1, list.pendingRemovals) << c.victim;
    }
    EXPECT_EQ(std::vector<intptr_t>{c.victim}, gReleased);
    EXPECT_EQ(0, list.pendingRemovals) << c.victim;
    EXPECT_EQ(3u, walk(list).size()) << c.victim;
  }
}

TEST_F(LinkedListTest, RemovingAnElementTakesThatOneAtOnceOrAfterTheWalk) {
  // The same entry twice: the element given back names which of the two goes.
  static const struct {
    int victim;  // index of the element removed
    bool walking;
    std::vector<intptr_t> rest;
  } kCases[] = {{0, false, {2, 1, 3}},
                {2, false, {1, 2, 3}},
                {3, false, {1, 2, 1}},
                {2, true, {1, 2, 3}},
                {0, true, {2, 1, 3}}};
  for (const auto& c : kCases) {
    gReleased.clear();
    LinkedList list(recordRelease);
    // AppendEntry hands back the element through its second argument. With entries 1, 2, 1, 3,
    // element 2 is the second 1, which a removal by value could not single out.
    LinkedListElem* elements[4];
    const intptr_t entries[4] = {1, 2, 1, 3};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, list.AppendEntry(E(entries[i]), &elements[i]));
    {
      // Without walking the pointer is null and no iterator is registered, so the removal releases
      // at once. Otherwise the walker keeps the element linked until this block ends.
      std::unique_ptr<LinkedListIter> walker(c.walking ? new LinkedListIter(&list) : nullptr);
      list.RemoveElement(elements[c.victim]);
      EXPECT_EQ(3, list.Count()) << c.victim;
      EXPECT_EQ(c.walking ? 0u : 1u, gReleased.size()) << "released once no iterator walks";
      EXPECT_EQ(c.rest, walk(list)) << c.victim;
    }
    EXPECT_EQ(std::vector<intptr_t>{entries[c.victim]}, gReleased) << c.victim;
    EXPECT_EQ(0, list.pendingRemovals) << c.victim;
  }
}

TEST_F(LinkedListTest, RemovingTwiceDuringWalkMarksOnce) {
  LinkedList list(recordRelease);
  for (intptr_t n = 1; n <= 3; ++n) list.AppendEntry(E(n));
  {
    LinkedListIter it(&list);
    EXPECT_EQ(E(1), it.Next());
    EXPECT_EQ(0, it.Remove());
    EXPECT_EQ(0, it.Remove());  // already marked: nothing more happens
    // Removal by value searches live entries only, so the marked 1 is not found and gives 5, while
    // the iterator's own Remove on the same element gave 0.
    EXPECT_EQ(5, list.RemoveEntry(E(1)));
    EXPECT_EQ(2, list.Count());
    EXPECT_EQ(1, list.pendingRemovals);
  }
  EXPECT_EQ(std::vector<intptr_t>{1}, gReleased);
}

TEST_F(LinkedListTest, EntriesLinkedDuringWalkComeAtItsEnd) {
  LinkedList list(nullptr);
  list.AppendEntry(E(1));
  list.AppendEntry(E(2));
  LinkedListIter it(&list);
  EXPECT_EQ(E(1), it.Next());
  list.AppendEntry(E(3));
  list.AddEntry(E(4));
  list.AddEntry(E(5));
  // The links now run 5, 4, 1, 2, 3 and the iterator stands on 1. It goes on through 2 and 3,
  // wraps round to 5 and 4, and ends on coming back to where it started.
  EXPECT_EQ((std::vector<intptr_t>{2, 3, 5, 4}), walk(it));
}

// The null that ends a walk also resets the iterator, so the next call begins at the head. Calls
// on the empty list leave it able to see entries appended later.
TEST_F(LinkedListTest, NextAfterTheEndStartsOver) {
  LinkedList list(nullptr);
  LinkedListIter it(&list);
  EXPECT_EQ(nullptr, it.Next()) << "empty list";
  EXPECT_EQ(nullptr, it.Next()) << "empty list, again";
  list.AppendEntry(E(1));
  list.AppendEntry(E(2));
  EXPECT_EQ((std::vector<intptr_t>{1, 2}), walk(it));
  EXPECT_EQ((std::vector<intptr_t>{1, 2}), walk(it));
  EXPECT_EQ(E(1), it.Next());
  it.current = nullptr;  // the restart that the XML walks use
  it.start = nullptr;
  EXPECT_EQ(E(1), it.Next());
}

TEST_F(LinkedListTest, NextSkipsAMarkedHead) {
  LinkedList list(nullptr);
  for (intptr_t n = 1; n <= 3; ++n) list.AppendEntry(E(n));
  // The iterator has to exist before the removals; without it the elements would be unlinked at
  // once and there would be no marked head or tail to skip.
  LinkedListIter it(&list);
  list.RemoveEntry(E(1));
  list.RemoveEntry(E(3));
  EXPECT_EQ((std::vector<intptr_t>{2}), walk(it));
  list.RemoveEntry(E(2));
  // The walk must end here although elements are still linked, instead of circling in search of a
  // live one.
  EXPECT_EQ(nullptr, it.Next()) << "only marked elements remain";
}

TEST_F(LinkedListTest, ClearWithAnIteratorMarksAndReleasesLater) {
  LinkedList list(recordRelease);
  for (intptr_t n = 1; n <= 3; ++n) list.AppendEntry(E(n));
  {
    LinkedListIter it(&list);
    EXPECT_EQ(E(1), it.Next());
    list.Clear();
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(0, list.OnList(E(2)));
    EXPECT_EQ(nullptr, it.Next());
    EXPECT_TRUE(gReleased.empty());
    EXPECT_NE(nullptr, list.head) << "marked elements stay linked";
  }
  // The iterator's destructor released these, in list order, as the last one registered.
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), gReleased);
  EXPECT_EQ(nullptr, list.head);
  EXPECT_EQ(0, list.pendingRemovals);
}

// Release follows the list order, not the order of adding: three additions at the front leave 3,
// 2, 1.
TEST_F(LinkedListTest, ClearWithoutIteratorsReleasesAtOnce) {
  LinkedList list(recordRelease);
  for (intptr_t n = 1; n <= 3; ++n) list.AddEntry(E(n));
  list.Clear();
  EXPECT_EQ((std::vector<intptr_t>{3, 2, 1}), gReleased);
  EXPECT_EQ(nullptr, list.head);
  EXPECT_EQ(0, list.Count());
  EXPECT_EQ(0, list.AppendEntry(E(9))) << "a cleared list is usable again";
}

TEST_F(LinkedListTest, DestroyingWithIteratorsReleasesEntriesAndTraces) {
  // The capture has to be running before the delete that writes the message, and its text is read
  // after Stop.
  TraceCapture capture("flow");
  ASSERT_TRUE(capture.Started()) << capture.Path();

  LinkedList* list = new LinkedList(recordRelease);
  for (intptr_t n = 1; n <= 3; ++n) list->AppendEntry(E(n));
  // The iterators must not run their destructors after the list is gone, so they live in raw
  // storage that is never destroyed.
  alignas(LinkedListIter) unsigned char storage[2][sizeof(LinkedListIter)];
  LinkedListIter* first = new (storage[0]) LinkedListIter(list);
  new (storage[1]) LinkedListIter(list);
  EXPECT_EQ(E(1), first->Next());
  // Entry 1 is already marked when the list goes, yet it must be released exactly once, along with
  // the two live ones.
  EXPECT_EQ(0, first->Remove());
  char expected[128];
  // The address is formatted before the delete, while the pointer is still valid to use.
  snprintf(expected, sizeof expected, "Deleting linked list %p with 2 iterators still using it.",
           static_cast<void*>(list));
  delete list;
  capture.Stop();

  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), gReleased);
  std::string trace = capture.Text();
  EXPECT_NE(std::string::npos, trace.find(expected)) << trace;
}

// A replacement may equal another entry: changing 1 to 3 gives 3, 2, 3. A value that is not on the
// list gives 5 and changes nothing.
TEST_F(LinkedListTest, ChangeValueReplacesOnlyAPresentEntry) {
  static const struct {
    intptr_t from, to;
    int rc;
    std::vector<intptr_t> after;
  } kCases[] = {{2, 7, 0, {1, 7, 3}}, {9, 7, 5, {1, 2, 3}}, {1, 3, 0, {3, 2, 3}}};
  for (const auto& c : kCases) {
    LinkedList list(nullptr);
    for (intptr_t n = 1; n <= 3; ++n) list.AppendEntry(E(n));
    EXPECT_EQ(c.rc, list.ChangeValue(E(c.from), E(c.to))) << c.from;
    EXPECT_EQ(c.after, walk(list)) << c.from;
  }
}

TEST_F(LinkedListTest, ChangeValueSkipsMarkedElements) {
  LinkedList list(nullptr);
  list.AppendEntry(E(1));
  LinkedListIter it(&list);
  list.RemoveEntry(E(1));
  EXPECT_EQ(5, list.ChangeValue(E(1), E(2)));
}

TEST_F(LinkedListTest, MissingEntriesGiveNotFound) {
  LinkedList list(nullptr);
  EXPECT_EQ(5, list.RemoveEntry(E(1))) << "empty list";
  EXPECT_EQ(nullptr, list.RemoveFirst()) << "empty list";
  list.AppendEntry(E(1));
  EXPECT_EQ(5, list.RemoveEntry(E(2)));
  LinkedListIter it(&list);
  // No element is current before the first Next, so there is nothing to remove and the count stays
  // at 1.
  EXPECT_EQ(5, it.Remove()) << "iterator before its first Next";
  EXPECT_EQ(1, list.Count());
}

TEST_F(LinkedListTest, RemoveFirstTakesTheFirstLiveEntry) {
  LinkedList list(nullptr);
  for (intptr_t n = 1; n <= 3; ++n) list.AppendEntry(E(n));
  {
    LinkedListIter it(&list);
    list.RemoveEntry(E(1));
    EXPECT_EQ(E(2), list.RemoveFirst()) << "the marked head is skipped";
  }
  EXPECT_EQ(E(3), list.RemoveFirst());
  EXPECT_EQ(nullptr, list.RemoveFirst());
  // With no iterator registered any more, the removals unlink at once, so the head is null and not
  // a marked element.
  EXPECT_EQ(nullptr, list.head);
}

TEST_F(LinkedListTest, RefusesToGrowPastTheSixteenBitCount) {
  LinkedList list(nullptr, nullptr);
  // 65535 is the largest 16-bit value. One more entry would wrap the count to 0, so both ways of
  // adding must refuse with 2.
  for (intptr_t n = 1; n <= 65535; ++n) ASSERT_EQ(0, list.AppendEntry(E(n))) << n;
  EXPECT_EQ(2, list.AppendEntry(E(65536)));
  EXPECT_EQ(2, list.AddEntry(E(65536)));
  EXPECT_EQ(65535, list.Count());
  EXPECT_EQ(0, list.OnList(E(65536)));
  {
    // A marked element is still linked, so it holds its place until the walk ends.
    LinkedListIter it(&list);
    EXPECT_EQ(0, list.RemoveEntry(E(1)));
    EXPECT_EQ(2, list.AppendEntry(E(65536)));
  }
  // The end of the walk unlinked entry 1, which leaves 65534 elements and room for exactly one.
  EXPECT_EQ(0, list.AppendEntry(E(65536)));
  EXPECT_EQ(65535, list.Count());
}

TEST_F(LinkedListTest, RefusesAnIteratorPastTheSixteenBitCount) {
  LinkedList list(nullptr, nullptr);
  list.AppendEntry(E(1));
  std::vector<std::unique_ptr<LinkedListIter>> iterators;
  iterators.reserve(65535);
  for (int n = 0; n < 65535; ++n) iterators.emplace_back(new LinkedListIter(&list));
  EXPECT_EQ(65535, list.iteratorCount);
  {
    // A refused iterator has a null list, so its calls find nothing and its destructor must not
    // lower a count it never raised.
    LinkedListIter refused(&list);
    EXPECT_EQ(nullptr, refused.list);
    EXPECT_EQ(nullptr, refused.Next());
    EXPECT_EQ(5, refused.Remove());
  }
  EXPECT_EQ(65535, list.iteratorCount) << "the refused iterator left the count alone";
  iterators.clear();
  EXPECT_EQ(0, list.iteratorCount);
  EXPECT_EQ((std::vector<intptr_t>{1}), walk(list));
}

TEST_F(LinkedListTest, OwnLockMakesConcurrentAppendsSafe) {
  LinkedList list(nullptr);
  constexpr int kPerThread = 2000;
  auto append = [&list](intptr_t base) {
    for (intptr_t n = 0; n < kPerThread; ++n) list.AppendEntry(E(base + n));
  };
  // The ranges 1 to 2000 and 100000 to 101999 do not overlap, so each entry is distinct.
  std::thread a(append, 1), b(append, 100000);
  a.join();
  b.join();
  EXPECT_EQ(2 * kPerThread, list.Count());
  // Count reads the counter and the walk follows the links; an unlocked append could damage either
  // one alone.
  EXPECT_EQ(static_cast<size_t>(2 * kPerThread), walk(list).size());
}

// The key points to the divisor, which must not be 0. A nonzero result means a match.
int isMultipleOf(void* entry, const void* key) {
  return reinterpret_cast<intptr_t>(entry) % *static_cast<const intptr_t*>(key) == 0;
}

void collect(void* entry, void* seen) {
  static_cast<std::vector<intptr_t>*>(seen)->push_back(reinterpret_cast<intptr_t>(entry));
}

TEST_F(LinkedListTest, FindAndForEachWalkLiveEntriesInOrder) {
  // Entries 1..6, with `marked` removed while an iterator is registered (so still linked).
  static const struct {
    // A found value of 0 stands for null, as E(0): no entry from 1 to 6 is a multiple of 7. With 2
    // marked, the first live multiple of 2 is 4.
    intptr_t marked, divisor, found;
    std::vector<intptr_t> visited;
  } kCases[] = {{0, 2, 2, {1, 2, 3, 4, 5, 6}},
                {2, 2, 4, {1, 3, 4, 5, 6}},
                {1, 1, 2, {2, 3, 4, 5, 6}},
                {6, 7, 0, {1, 2, 3, 4, 5}}};
  for (const auto& c : kCases) {
    LinkedList list(nullptr);
    for (intptr_t n = 1; n <= 6; ++n) list.AppendEntry(E(n));
    // Registered before the removal, this keeps the marked element linked, so Find and ForEach
    // have to skip it themselves.
    LinkedListIter holder(&list);
    if (c.marked != 0) {
      ASSERT_EQ(0, list.RemoveEntry(E(c.marked)));
    }
    EXPECT_EQ(E(c.found), list.Find(isMultipleOf, &c.divisor))
        << "marked " << c.marked << " divisor " << c.divisor;
    std::vector<intptr_t> visited;
    list.ForEach(collect, &visited);
    EXPECT_EQ(c.visited, visited) << "marked " << c.marked;
  }
  LinkedList empty(nullptr);
  intptr_t one = 1;
  EXPECT_EQ(nullptr, empty.Find(isMultipleOf, &one));
  std::vector<intptr_t> none;
  empty.ForEach(collect, &none);
  EXPECT_TRUE(none.empty());
}

TEST_F(LinkedListTest, SharedLockIsNotOwned) {
  // The lock is declared outside the block because it must outlive the list that borrows it.
  WSQL_Lock lock;
  {
    LinkedList list(&lock, recordRelease);
    EXPECT_EQ(0, list.ownsLock);
    list.AppendEntry(E(1));
  }
  lock.Get();  // still a live lock after the list is gone
  lock.Release();
  EXPECT_EQ((std::vector<intptr_t>{1}), gReleased);
}

}  // namespace
