// xml/ksh_xml_arena.h: the bump allocator a document keeps its nodes, attributes and texts in.
// Nothing is freed one by one: the whole arena goes when its document is deleted, so building a
// tree costs a pointer bump per piece instead of a heap allocation. Not thread safe (one document,
// one thread).
#ifndef KSH_XML_KSH_XML_ARENA_H
#define KSH_XML_KSH_XML_ARENA_H

#include <stddef.h>
#include <stdint.h>

class KSH_XMLArena {
 public:
  KSH_XMLArena() = default;
  ~KSH_XMLArena();
  KSH_XMLArena(const KSH_XMLArena&) = delete;
  KSH_XMLArena& operator=(const KSH_XMLArena&) = delete;

  // size bytes aligned for any object of the tree; null when memory is short.
  void* allocate(size_t size) {
    uintptr_t at = (reinterpret_cast<uintptr_t>(_cursor) + (kAlign - 1)) & ~uintptr_t(kAlign - 1);
    uintptr_t end = reinterpret_cast<uintptr_t>(_end);
    // Aligning may step past the end of a full chunk: compare before subtracting.
    if (_cursor == nullptr || at > end || size > end - at) return allocateSlow(size, kAlign);
    return take(reinterpret_cast<char*>(at), size);
  }
  // length bytes of text plus a terminating zero, unaligned; null when memory is short.
  char* allocateText(size_t length) {
    if (_cursor == nullptr || length + 1 > static_cast<size_t>(_end - _cursor))
      return static_cast<char*>(allocateSlow(length + 1, 1));
    return take(_cursor, length + 1);
  }
  // A terminated copy of length bytes of text; null when memory is short.
  char* copyText(const char* text, size_t length);
  // Grows the most recent allocation, which starts at start and holds oldSize bytes, to newSize
  // bytes in place. false (nothing changed) when start is not the most recent or there is no room.
  bool growLast(char* start, size_t oldSize, size_t newSize) {
    if (start != _last || start + oldSize != _cursor) return false;
    if (newSize - oldSize > static_cast<size_t>(_end - _cursor)) return false;
    _cursor = start + newSize;
    return true;
  }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;  // bytes of the whole chunk, header included
  };
  static const size_t kAlign = alignof(void*) > alignof(double) ? alignof(void*) : alignof(double);

  char* take(char* at, size_t size) {
    _last = at;
    _cursor = at + size;
    return at;
  }
  void* allocateSlow(size_t size, size_t align);
  void* allocateAlone(size_t size, size_t header);
  static Chunk* newChunk(size_t size);
  static void releaseChunk(Chunk* chunk);

  Chunk* _chunks = nullptr;
  char* _cursor = nullptr;
  char* _end = nullptr;
  char* _last = nullptr;             // start of the most recent allocation
  size_t _nextChunkSize = 16 << 10;  // chunks double up to a cap: small documents stay small
};

#endif
