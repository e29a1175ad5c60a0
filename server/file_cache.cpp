// server/file_cache.cpp: the kept copies of the file directory's small files; see file_cache.h.
#include "server/file_cache.h"

#include <functional>
#include <new>

// Keeps file contents in memory, spread over shards by name, each with its own mutex, map and byte
// count. find returns a copy only if the state passed in equals the stored one and drops it
// otherwise. keep takes in small, settled files and evicts others to stay within the shard's
// share.
bool WSQL_FileState::operator==(const WSQL_FileState& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

WSQL_FileState WSQL_StateOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

WSQL_FileCache::WSQL_FileCache(size_t maxBytes) : shardBytes_(maxBytes / kShards) {}

WSQL_FileCache::~WSQL_FileCache() = default;

WSQL_FileCache::Shard& WSQL_FileCache::shardOf(const std::string& name) {
  return shards_[std::hash<std::string>()(name) % kShards];
}

std::shared_ptr<const WSQL_KeptFile> WSQL_FileCache::find(const std::string& name,
                                                          const WSQL_FileState& seen) {
  Shard& shard = shardOf(name);
  std::lock_guard<std::mutex> hold(shard.mutex);
  auto found = shard.files.find(name);
  if (found == shard.files.end()) return nullptr;
  if (found->second->state == seen) return found->second;
  // The count is lowered before erase, which invalidates found. Callers already holding the
  // shared_ptr keep their content.
  shard.bytes -= found->second->content.size();
  shard.files.erase(found);
  return nullptr;
}

bool WSQL_FileCache::settled(const WSQL_FileState& state, const struct timespec& readAt) {
  // Times of the future (a clock set back) are never settled.
  const struct timespec& changed = state.changed;
  // The comparison is strict: a change at 100 s and 5 ns is settled from 100 + kSettleSeconds s
  // and 6 ns.
  return changed.tv_sec + kSettleSeconds < readAt.tv_sec ||
         (changed.tv_sec + kSettleSeconds == readAt.tv_sec && changed.tv_nsec < readAt.tv_nsec);
}

void WSQL_FileCache::keep(const std::string& name, std::shared_ptr<const WSQL_KeptFile> file,
                          const struct timespec& readAt) {
  size_t size = file->content.size();
  // A file larger than the shard's share must stop here, or the loop below would empty the shard
  // in vain.
  if (size > kMaxFileBytes || size > shardBytes_ || !settled(file->state, readAt)) return;
  Shard& shard = shardOf(name);
  std::lock_guard<std::mutex> hold(shard.mutex);
  auto found = shard.files.find(name);
  // emplace does not replace an existing entry, so the old copy has to go first.
  if (found != shard.files.end()) {
    shard.bytes -= found->second->content.size();
    shard.files.erase(found);
  }
  // Any copy may make room: the next request for it reads its file again.
  while (shard.bytes + size > shardBytes_ && !shard.files.empty()) {
    shard.bytes -= shard.files.begin()->second->content.size();
    shard.files.erase(shard.files.begin());
  }
  shard.files.emplace(name, std::move(file));
  shard.bytes += size;
}

size_t WSQL_FileCache::bytes() {
  size_t total = 0;
  for (Shard& shard : shards_) {
    // One shard is locked at a time, so the total may mix moments.
    std::lock_guard<std::mutex> hold(shard.mutex);
    total += shard.bytes;
  }
  return total;
}

WSQL_FileCache& WSQL_TheFileCache() {
  // Never destroyed: request threads may still serve files while the process exits.
  static WSQL_FileCache* cache = new WSQL_FileCache();
  return *cache;
}
