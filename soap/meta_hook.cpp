// soap/meta_hook.cpp: the registration of the meta requests' entries. Thread safe.
#include "soap/meta_hook.h"

#include <atomic>

namespace {
std::atomic<const WSQL_MetaEntries*> registered{nullptr};
}

void WSQL_RegisterMetaEntries(const WSQL_MetaEntries* entries) {
  registered.store(entries, std::memory_order_release);
}

const WSQL_MetaEntries* WSQL_RegisteredMetaEntries() {
  return registered.load(std::memory_order_acquire);
}
