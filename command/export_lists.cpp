// command/export_lists.cpp: sorting and searching the command's lists of malloc'd strings.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/export_state.h"

void KUI_FreeText(void* text) { free(text); }

namespace {

std::vector<char*> drain(LinkedList* list) {
  std::vector<char*> texts;
  texts.reserve(list->Count());
  while (void* entry = list->RemoveFirst()) texts.push_back(static_cast<char*>(entry));
  return texts;
}

void sortList(LinkedList* list, bool unique) {
  // RemoveFirst hands entries back without the destructor, so they are ours until re-appended.
  std::vector<char*> texts = drain(list);
  std::stable_sort(texts.begin(), texts.end(),
                   [](const char* a, const char* b) { return strcmp(a, b) < 0; });
  const char* previous = nullptr;
  for (char* text : texts) {
    if (unique && previous != nullptr && strcmp(previous, text) == 0) {
      free(text);
      continue;
    }
    if (list->AppendEntry(text) != 0) {
      free(text);
      continue;
    }
    previous = text;
  }
}

}  // namespace

void KUI_SortUnique(LinkedList* list) { sortList(list, true); }
void KUI_Sort(LinkedList* list) { sortList(list, false); }

int KUI_ListHas(LinkedList* list, const char* text) {
  LinkedListIter iter(list);
  while (const char* entry = static_cast<const char*>(iter.Next()))
    if (strcmp(entry, text) == 0) return 1;
  return 0;
}

void KUI_AddError(const char* name, const char* reason) {
  std::string line(name);
  line.append("::").append(reason);
  (void)KUI_AppendListText(&kui::errList, line.c_str());  // an unrecorded line only loses detail
}
