// command/export_lists.cpp: sorting and searching the command's lists of malloc'd strings.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command/export_state.h"

void KUI_FreeText(void* text) {
  free(text);
}

namespace {

// Takes every string out of list without freeing it: RemoveFirst hands the entry to the list's
// destructor, so the destructor is set aside while the list is drained.
std::vector<char*> drain(LinkedList* list) {
  std::vector<char*> texts;
  texts.reserve(list->Count());
  LinkedListDestructor destructor = list->destructor;
  list->destructor = nullptr;
  while (void* entry = list->RemoveFirst()) texts.push_back(static_cast<char*>(entry));
  list->destructor = destructor;
  return texts;
}

void sortList(LinkedList* list, bool unique) {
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

void KUI_SortUnique(LinkedList* list) {
  sortList(list, true);
}
void KUI_Sort(LinkedList* list) {
  sortList(list, false);
}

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
  if (kui::host.reportExportError != nullptr) kui::host.reportExportError(name, reason);
}
