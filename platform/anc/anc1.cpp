// platform/anc/anc1.cpp: the alias table: hash maps from number to object, one per shard of the
// numbers, each under its own mutex, so that requests made and ended at once on many threads do
// not all queue for one lock. Numbers only grow (one atomic counter), so a released number stays
// refused.
#include "platform/anc1.h"

#include <pthread.h>

#include <atomic>
#include <new>
#include <unordered_map>

namespace {

const unsigned kShards = 16;  // consecutive numbers fall in different shards

struct alignas(64) Shard {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  std::unordered_map<unsigned, void*> objects;
};

std::atomic<unsigned> gLastAlias{0};

Shard& shardOf(unsigned alias) {
  // Never destroyed: handles may be released from threads running at exit.
  static Shard* shards = new Shard[kShards];
  return shards[alias % kShards];
}

// The next number, or 0 when every 32-bit number was handed out.
unsigned nextAlias() {
  unsigned last = gLastAlias.load(std::memory_order_relaxed);
  do {
    if (last == ~0u) return 0;
  } while (!gLastAlias.compare_exchange_weak(last, last + 1, std::memory_order_relaxed));
  return last + 1;
}

}  // namespace

int ANC1_ReserveAlias(unsigned* alias, void* object) {
  *alias = 0;
  unsigned number = nextAlias();
  if (number == 0) return 7;
  Shard& shard = shardOf(number);
  pthread_mutex_lock(&shard.mutex);
  int rc = 7;
  try {  // the map's node allocation is the only thing here that can fail
    shard.objects.emplace(number, object);
    *alias = number;
    rc = 0;
  } catch (const std::bad_alloc&) {
    rc = 7;  // the number is lost, never reused
  }
  pthread_mutex_unlock(&shard.mutex);
  return rc;
}

int ANC1_ConvertAlias(unsigned alias, void** object) {
  Shard& shard = shardOf(alias);
  pthread_mutex_lock(&shard.mutex);
  auto it = shard.objects.find(alias);
  *object = it == shard.objects.end() ? nullptr : it->second;
  int rc = it == shard.objects.end() ? 5 : 0;
  pthread_mutex_unlock(&shard.mutex);
  return rc;
}

int ANC1_ReleaseAlias(unsigned alias) {
  Shard& shard = shardOf(alias);
  pthread_mutex_lock(&shard.mutex);
  int rc = shard.objects.erase(alias) == 1 ? 0 : 5;
  pthread_mutex_unlock(&shard.mutex);
  return rc;
}
