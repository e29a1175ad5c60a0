// platform/thb1/keyed_tree.cpp: the keyed container over an ordered map of key pointers (each
// pointing into its entry) to entries. Not locked: the owner serialises every call.
#include <map>
#include <new>

#include "platform/pfm1.h"
#include "platform/thb1.h"

RAS1_DEFINE_UNIT(thb1);

namespace {

struct KeyOrder {
  THB1_Compare compare;
  bool operator()(const void* a, const void* b) const { return compare(a, b) < 0; }
};

typedef std::map<const void*, void*, KeyOrder> EntryMap;

}  // namespace

struct THB1_Tree {
  THB1_Tree(THB1_Compare compare, THB1_GetKey getKey, THB1_Destroy destroy)
      : entries(KeyOrder{compare}), getKey(getKey), destroy(destroy) {}
  EntryMap entries;
  THB1_GetKey getKey;
  THB1_Destroy destroy;
};

namespace {

void* EntryAt(THB1_Tree* tree, EntryMap::iterator at) {
  return at == tree->entries.end() ? nullptr : at->second;
}

}  // namespace

extern "C" int THB1_Create(THB1_Tree** tree, THB1_Compare compare, THB1_GetKey getKey,
                           THB1_Destroy destroy) {
  if (!tree) return THB1_NO_MEMORY;
  *tree = compare && getKey ? new (std::nothrow) THB1_Tree(compare, getKey, destroy) : nullptr;
  return *tree ? THB1_OK : THB1_NO_MEMORY;
}

extern "C" void THB1_Delete(THB1_Tree* tree) {
  if (!tree) return;
  if (tree->destroy)
    for (auto& item : tree->entries) tree->destroy(item.second);
  delete tree;
}

extern "C" int THB1_Insert(THB1_Tree* tree, void* entry) {
  const void* key = tree->getKey(entry);
  // A map node allocation is the one thing here that can fail; the guard turns it into a status.
  return static_cast<int>(PFM1_Guard(&RAS1__unit, __LINE__, "THB1_Insert", THB1_NO_MEMORY, [&] {
    auto placed = tree->entries.emplace(key, entry);
    return static_cast<STC1_>(placed.second ? THB1_OK : THB1_DUPLICATE);
  }));
}

extern "C" void* THB1_Find(THB1_Tree* tree, const void* key) {
  auto found = tree->entries.find(key);
  return found == tree->entries.end() ? nullptr : found->second;
}

extern "C" int THB1_Remove(THB1_Tree* tree, const void* key) {
  auto found = tree->entries.find(key);
  if (found == tree->entries.end()) return THB1_NOT_FOUND;
  void* entry = found->second;
  tree->entries.erase(found);
  if (tree->destroy) tree->destroy(entry);
  return THB1_OK;
}

extern "C" void* THB1_First(THB1_Tree* tree) {
  return EntryAt(tree, tree->entries.begin());
}

extern "C" void* THB1_Next(THB1_Tree* tree, const void* key) {
  return EntryAt(tree, tree->entries.upper_bound(key));
}

extern "C" unsigned long THB1_Count(THB1_Tree* tree) {
  return tree ? tree->entries.size() : 0;
}
