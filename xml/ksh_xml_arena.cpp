// xml/ksh_xml_arena.cpp: chunk handling of the document arena (the fast paths are inline).
#include "xml/ksh_xml_arena.h"

#include <stdlib.h>
#include <string.h>

static const size_t kMaxChunkSize = 1 << 20;

KSH_XMLArena::~KSH_XMLArena() {
  while (_chunks != nullptr) {
    Chunk* next = _chunks->next;
    free(_chunks);
    _chunks = next;
  }
}

void* KSH_XMLArena::allocateSlow(size_t size, size_t align) {
  size_t header = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);
  size_t chunkSize = _nextChunkSize;
  if (size + header > chunkSize) chunkSize = size + header;  // an oversized piece gets its own chunk
  Chunk* chunk = static_cast<Chunk*>(malloc(chunkSize));
  if (chunk == nullptr) return nullptr;
  chunk->next = _chunks;
  _chunks = chunk;
  if (_nextChunkSize < kMaxChunkSize) _nextChunkSize *= 2;
  char* start = reinterpret_cast<char*>(chunk) + header;
  _end = reinterpret_cast<char*>(chunk) + chunkSize;
  (void)align;  // the chunk start is aligned for everything
  return take(start, size);
}

char* KSH_XMLArena::copyText(const char* text, size_t length) {
  char* copy = allocateText(length);
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}
