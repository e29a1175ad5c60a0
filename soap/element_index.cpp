// soap/element_index.cpp: one walk over a document's nodes that keeps the first element of every
// name the SOAP parser reads. The name table is constant; any thread may build an index.
#include "soap/element_index.h"

#include <string.h>

#include "xml/ksh_xml.h"

namespace {

// Every element name the parser looks up. Lookups go by length first, so most nodes of a message
// cost one or two compares.
const char* const kNames[] = {
    "table",     "object",  "results",  "timestamp",     "targets",        "target",
    "parma",     "filter",  "afilter",  "hub",           "name",           "source",
    "xsl",       "history", "action",   "column",        "attribute",      "sql",
    "thrunode",  "data",    "expire",   "row",           "severity",       "category",
    "item",      "type",    "userid",   "password",      "PersistRequest", "handle",
    "overrides", "keyname", "keyvalue", "thresholdname", "thresholdvalue", "thresholddefault"};
const int kNameCount = sizeof kNames / sizeof kNames[0];

// Names by length: slots[n] lists the names n characters long, ended by -1.
struct LengthTable {
  enum { kLongest = 16, kPerLength = 10 };
  signed char slots[kLongest + 1][kPerLength + 1];
  LengthTable() {
    memset(slots, -1, sizeof slots);
    for (int i = 0; i < kNameCount; i++) {
      size_t n = strlen(kNames[i]);
      int k = 0;
      while (slots[n][k] >= 0) k++;  // kPerLength leaves room for the longest group
      slots[n][k] = static_cast<signed char>(i);
    }
  }
};
const LengthTable kByLength;

}  // namespace

static_assert(sizeof kNames / sizeof kNames[0] <= 64, "index slots");

int WSQL_ElementIndex::slotOf(const char* name, size_t length) {
  if (length > LengthTable::kLongest) return -1;
  // No two names of one length share their first character, so at most one compare is made.
  for (const signed char* s = kByLength.slots[length]; *s >= 0; s++) {
    if (kNames[*s][0] == name[0] && memcmp(kNames[*s], name, length) == 0) return *s;
  }
  return -1;
}

WSQL_ElementIndex::WSQL_ElementIndex(KSH_XML* document) {
  memset(_first, 0, sizeof _first);
  for (KSH_DOMNode* node = document->nodes.first; node != nullptr; node = node->nextInDocument()) {
    int slot = slotOf(node->tagName, node->tagLength);
    if (slot >= 0 && _first[slot] == nullptr) _first[slot] = node;
  }
}

const char* const* WSQL_ElementIndex::names(size_t* count) {
  *count = kNameCount;
  return kNames;
}

KSH_DOMNode* WSQL_ElementIndex::first(const char* name) const {
  int slot = slotOf(name, strlen(name));
  return slot >= 0 ? _first[slot] : nullptr;
}
