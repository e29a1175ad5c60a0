// tests/platform/keyed_tree_test.cpp: insert, find, remove, ordered walk and duplicates of THB1_.
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/thb1.h"

namespace {

// Drives a tree of heap entries through three callbacks: one finds the key inside an entry, one
// orders two keys, and one frees an entry and notes its key in gDestroyed. The fixture inserts
// five entries out of key order and numbers them from 1, so delta is 1 and bravo is 5. An accepted
// entry belongs to the tree, while a refused one stays with the caller.
struct Entry {
  char key[16];
  int value;
};

std::set<std::string> gDestroyed;

int CompareKeys(const void* a, const void* b) {
  return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}
const void* KeyOf(const void* entry) {
  return static_cast<const Entry*>(entry)->key;
}
void DestroyEntry(void* entry) {
  // The set copies the key first, since the key lies inside the entry freed next.
  gDestroyed.insert(static_cast<Entry*>(entry)->key);
  delete static_cast<Entry*>(entry);
}

Entry* NewEntry(const char* key, int value) {
  Entry* entry = new Entry{};
  snprintf(entry->key, sizeof entry->key, "%s", key);
  entry->value = value;
  return entry;
}

class KeyedTree : public testing::Test {
 protected:
  void SetUp() override {
    // The set is global and the previous test's TearDown added to it.
    gDestroyed.clear();
    ASSERT_EQ(THB1_OK, THB1_Create(&tree_, CompareKeys, KeyOf, DestroyEntry));
    int value = 0;
    for (const char* key : {"delta", "alpha", "echo", "charlie", "bravo"})
      ASSERT_EQ(THB1_OK, THB1_Insert(tree_, NewEntry(key, ++value))) << key;
  }
  // Also runs after a test that deleted the tree and left tree_ null, so THB1_Delete has to accept
  // null.
  void TearDown() override { THB1_Delete(tree_); }

  std::string Walk() {
    std::string keys;
    // Each step searches from the current entry's key; the tree holds no walk position.
    for (void* e = THB1_First(tree_); e; e = THB1_Next(tree_, KeyOf(e)))
      keys += std::string(static_cast<Entry*>(e)->key) + " ";
    return keys;
  }

  THB1_Tree* tree_ = nullptr;
};

TEST_F(KeyedTree, WalksInKeyOrder) {
  EXPECT_EQ("alpha bravo charlie delta echo ", Walk());
  EXPECT_EQ(5ul, THB1_Count(tree_));
}

TEST_F(KeyedTree, FindsByKey) {
  static const struct {
    const char* key;
    int value;  // 0 = absent
  } kCases[] = {{"alpha", 2}, {"echo", 3}, {"delta", 1}, {"foxtrot", 0}, {"", 0}, {"alph", 0}};
  for (const auto& c : kCases) {
    auto* found = static_cast<Entry*>(THB1_Find(tree_, c.key));
    EXPECT_EQ(c.value, found ? found->value : 0) << c.key;
  }
}

TEST_F(KeyedTree, DuplicateIsRefusedAndNotTaken) {
  Entry* duplicate = NewEntry("charlie", 99);
  EXPECT_EQ(THB1_DUPLICATE, THB1_Insert(tree_, duplicate));
  // Charlie was inserted fourth, so 4 shows that the first entry was kept and 99 was not.
  EXPECT_EQ(4, static_cast<Entry*>(THB1_Find(tree_, "charlie"))->value);
  EXPECT_TRUE(gDestroyed.empty());
  delete duplicate;  // still the caller's
}

TEST_F(KeyedTree, RemoveDestroysTheEntry) {
  EXPECT_EQ(THB1_OK, THB1_Remove(tree_, "bravo"));
  EXPECT_EQ(THB1_NOT_FOUND, THB1_Remove(tree_, "bravo"));
  EXPECT_EQ(std::set<std::string>{"bravo"}, gDestroyed);
  EXPECT_EQ(nullptr, THB1_Find(tree_, "bravo"));
  EXPECT_EQ("alpha charlie delta echo ", Walk());
}

TEST_F(KeyedTree, WalkCanRemoveTheEntryItReturned) {
  std::string kept;
  for (void* e = THB1_First(tree_); e;) {
    const void* key = KeyOf(e);
    // A copy, because the entry and its key may be gone when the name is next used.
    std::string name = static_cast<Entry*>(e)->key;
    void* next = THB1_Next(tree_, key);  // taken first: removing frees the key
    if (name == "alpha" || name == "charlie" || name == "echo") {
      ASSERT_EQ(THB1_OK, THB1_Remove(tree_, key)) << name;
    } else {
      kept += name + " ";
    }
    e = next;
  }
  EXPECT_EQ("bravo delta ", kept);
  EXPECT_EQ("bravo delta ", Walk());
}

TEST_F(KeyedTree, NextFromAnyKeyGivesTheFollowingEntry) {
  // "bz" is not in the tree; it sorts between bravo and charlie, so the walk can resume from a key
  // that is absent.
  auto* next = static_cast<Entry*>(THB1_Next(tree_, "bz"));
  ASSERT_NE(nullptr, next);
  EXPECT_STREQ("charlie", next->key);
  EXPECT_EQ(nullptr, THB1_Next(tree_, "echo"));
}

TEST_F(KeyedTree, DeleteDestroysEveryEntry) {
  THB1_Delete(tree_);
  // Keeps TearDown from deleting the same tree again.
  tree_ = nullptr;
  EXPECT_EQ(5u, gDestroyed.size());
}

}  // namespace
