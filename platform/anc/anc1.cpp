// platform/anc/anc1.cpp: the alias table: a hash map from number to object under one mutex.
// Numbers only grow, so a released number stays refused.
#include "platform/anc1.h"

#include <pthread.h>

#include <new>
#include <unordered_map>

namespace {

pthread_mutex_t gAliasMutex = PTHREAD_MUTEX_INITIALIZER;
unsigned gLastAlias = 0;

std::unordered_map<unsigned, void*>& aliases() {
  static std::unordered_map<unsigned, void*>* table = new std::unordered_map<unsigned, void*>();
  return *table;  // never destroyed: handles may be released from threads running at exit
}

}  // namespace

int ANC1_ReserveAlias(unsigned* alias, void* object) {
  *alias = 0;
  pthread_mutex_lock(&gAliasMutex);
  int rc = 7;
  if (gLastAlias != ~0u) {
    try {  // the map's node allocation is the only thing here that can fail
      aliases().emplace(gLastAlias + 1, object);
      *alias = ++gLastAlias;
      rc = 0;
    } catch (const std::bad_alloc&) {
      rc = 7;
    }
  }
  pthread_mutex_unlock(&gAliasMutex);
  return rc;
}

int ANC1_ConvertAlias(unsigned alias, void** object) {
  pthread_mutex_lock(&gAliasMutex);
  auto it = aliases().find(alias);
  *object = it == aliases().end() ? nullptr : it->second;
  int rc = it == aliases().end() ? 5 : 0;
  pthread_mutex_unlock(&gAliasMutex);
  return rc;
}

int ANC1_ReleaseAlias(unsigned alias) {
  pthread_mutex_lock(&gAliasMutex);
  int rc = aliases().erase(alias) == 1 ? 0 : 5;
  pthread_mutex_unlock(&gAliasMutex);
  return rc;
}
