// xml/ksh_xml_arena.cpp: chunk handling of the document arena (the fast paths are inline).
// Small chunks are kept, one per size, in a cache of the calling thread, so that a thread parsing
// message after message reuses the same memory instead of going through malloc and free each
// time. Large chunks are mapped in whole huge-page units (a few page faults per megabyte instead
// of hundreds); up to kPoolBytes of freed full-size chunks are kept process-wide for the next big
// document, since fresh pages must be cleared by the system and that costs as much as parsing.
#include "xml/ksh_xml_arena.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

namespace {

const size_t kFirstChunkSize = 16 << 10;
const size_t kMaxChunkSize = 4 << 20;
const size_t kMappedChunkSize = 2 << 20;  // from here on chunks are mapped (one huge page each)
const size_t kHugePage = 2 << 20;
const int kCachedSizes = 7;  // 16 KB to 1 MB, one chunk each: at most 2 MB per thread
// Larger pieces are refused rather than rounded past the size type (a parsed text is below 2 GB).
const size_t kMaxPiece = SIZE_MAX / 4;

int sizeClass(size_t size) {
  int index = 0;
  for (size_t s = kFirstChunkSize; s < kMappedChunkSize; s <<= 1, index++)
    if (s == size) return index;
  return -1;
}

// The calling thread's spare chunks; freed when the thread ends.
struct ChunkCache {
  void* chunks[kCachedSizes] = {};
  ~ChunkCache() {
    for (void* chunk : chunks) free(chunk);
  }
};
thread_local ChunkCache tCache;

// Freed full-size mapped chunks, shared by every thread under poolMutex.
const size_t kPoolBytes = 64 << 20;
pthread_mutex_t poolMutex = PTHREAD_MUTEX_INITIALIZER;
void* poolChunks[kPoolBytes / kMaxChunkSize];
size_t poolCount = 0;

void* takePooled() {
  void* chunk = nullptr;
  pthread_mutex_lock(&poolMutex);
  if (poolCount > 0) chunk = poolChunks[--poolCount];
  pthread_mutex_unlock(&poolMutex);
  return chunk;
}

bool givePooled(void* chunk) {
  pthread_mutex_lock(&poolMutex);
  bool kept = poolCount < sizeof poolChunks / sizeof poolChunks[0];
  if (kept) poolChunks[poolCount++] = chunk;
  pthread_mutex_unlock(&poolMutex);
  return kept;
}

void* mapChunk(size_t size) {
  // Over-map by one huge page so that the chunk can start on a huge-page boundary.
  size_t span = size + kHugePage;
  void* area = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(area);
  uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(area, aligned - start);
  size_t tail = span - (aligned - start) - size;
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + size), tail);
  (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // a hint: fine to fail
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

KSH_XMLArena::Chunk* KSH_XMLArena::newChunk(size_t size) {
  int index = sizeClass(size);
  void* memory = nullptr;
  if (index >= 0 && tCache.chunks[index] != nullptr) {
    memory = tCache.chunks[index];
    tCache.chunks[index] = nullptr;
  } else if (size >= kMappedChunkSize && size % kHugePage == 0) {
    if (size == kMaxChunkSize) memory = takePooled();
    if (memory == nullptr) memory = mapChunk(size);
  } else {
    memory = malloc(size);
  }
  Chunk* chunk = static_cast<Chunk*>(memory);
  if (chunk != nullptr) chunk->size = size;
  return chunk;
}

void KSH_XMLArena::releaseChunk(Chunk* chunk) {
  int index = sizeClass(chunk->size);
  if (index >= 0 && tCache.chunks[index] == nullptr) {
    tCache.chunks[index] = chunk;
  } else if (chunk->size >= kMappedChunkSize && chunk->size % kHugePage == 0) {
    if (chunk->size == kMaxChunkSize && givePooled(chunk)) return;
    munmap(chunk, chunk->size);
  } else {
    free(chunk);
  }
}

KSH_XMLArena::~KSH_XMLArena() {
  while (_chunks != nullptr) {
    Chunk* next = _chunks->next;
    releaseChunk(_chunks);
    _chunks = next;
  }
}

void* KSH_XMLArena::allocateSlow(size_t size, size_t align) {
  (void)align;  // a chunk's first byte after the header is aligned for everything
  size_t header = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);
  if (size > kMaxPiece) return nullptr;
  if (size + header > _nextChunkSize) return allocateAlone(size, header);
  Chunk* chunk = newChunk(_nextChunkSize);
  if (chunk == nullptr) return nullptr;
  chunk->next = _chunks;
  _chunks = chunk;
  char* start = reinterpret_cast<char*>(chunk) + header;
  _end = reinterpret_cast<char*>(chunk) + _nextChunkSize;
  if (_nextChunkSize < kMaxChunkSize) _nextChunkSize *= 2;
  return take(start, size);
}

// An oversized piece (a long name or value) gets a chunk of its own, rounded to whole huge pages
// when that large. The chunk being filled stays the current one: its free room still serves the
// small pieces that follow, and nothing is ever bumped past the end of the piece's own chunk.
void* KSH_XMLArena::allocateAlone(size_t size, size_t header) {
  size_t chunkSize = size + header;
  if (chunkSize >= kMappedChunkSize) chunkSize = (chunkSize + kHugePage - 1) & ~(kHugePage - 1);
  Chunk* chunk = newChunk(chunkSize);
  if (chunk == nullptr) return nullptr;
  if (_chunks != nullptr) {
    chunk->next = _chunks->next;
    _chunks->next = chunk;
  } else {
    chunk->next = nullptr;
    _chunks = chunk;
  }
  return reinterpret_cast<char*>(chunk) + header;
}

char* KSH_XMLArena::copyText(const char* text, size_t length) {
  char* copy = allocateText(length);
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}
