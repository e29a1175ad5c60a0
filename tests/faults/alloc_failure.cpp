// tests/faults/alloc_failure.cpp: the replaced allocation functions behind the failure switch.
// They forward to the next definition in the process (the C library's, or a sanitizer's), found
// with dlsym; while dlsym itself needs memory, it gets it from a small static block.
#include "tests/faults/alloc_failure.h"

#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <new>

namespace {

typedef void* (*MallocFunction)(size_t);
typedef void* (*CallocFunction)(size_t, size_t);
typedef void* (*ReallocFunction)(void*, size_t);
typedef void (*FreeFunction)(void*);

MallocFunction realMalloc;
CallocFunction realCalloc;
ReallocFunction realRealloc;
FreeFunction realFree;

alignas(16) char bootstrap[8192];
size_t bootstrapUsed;
bool resolving;

// Per thread, so that the request machinery's own threads are never failed.
thread_local bool armed;
thread_local unsigned long counted;
thread_local unsigned long failAtCount;
thread_local bool reached;

void resolve() {
  if (realFree != nullptr) return;
  resolving = true;
  realMalloc = reinterpret_cast<MallocFunction>(dlsym(RTLD_NEXT, "malloc"));
  realCalloc = reinterpret_cast<CallocFunction>(dlsym(RTLD_NEXT, "calloc"));
  realRealloc = reinterpret_cast<ReallocFunction>(dlsym(RTLD_NEXT, "realloc"));
  realFree = reinterpret_cast<FreeFunction>(dlsym(RTLD_NEXT, "free"));
  resolving = false;
}

bool fromBootstrap(const void* p) {
  return p >= bootstrap && p < bootstrap + sizeof bootstrap;
}

void* bootstrapBlock(size_t size) {
  size = (size + 15) & ~size_t(15);
  if (bootstrapUsed + size > sizeof bootstrap) return nullptr;
  void* block = bootstrap + bootstrapUsed;
  bootstrapUsed += size;
  return block;
}

// True when this allocation is the one to fail.
bool failsNow() {
  if (!armed) return false;
  ++counted;
  if (counted != failAtCount) return false;
  reached = true;
  errno = ENOMEM;
  return true;
}

}  // namespace

void AllocFailureArm(unsigned long failAt) {
  resolve();
  counted = 0;
  failAtCount = failAt;
  reached = false;
  armed = true;
}

unsigned long AllocFailureDisarm(bool* failed) {
  armed = false;
  if (failed != nullptr) *failed = reached;
  return counted;
}

extern "C" {

void* malloc(size_t size) {
  if (realMalloc == nullptr) {
    if (resolving) return bootstrapBlock(size);
    resolve();
  }
  return failsNow() ? nullptr : realMalloc(size);
}

void* calloc(size_t count, size_t size) {
  if (realCalloc == nullptr) {
    // dlsym asks calloc for its error buffer before calloc can be found.
    if (resolving) return bootstrapBlock(count * size);  // static, hence zeroed
    resolve();
  }
  return failsNow() ? nullptr : realCalloc(count, size);
}

void* realloc(void* p, size_t size) {
  if (realRealloc == nullptr) resolve();
  if (fromBootstrap(p)) {
    void* moved = malloc(size);
    size_t held = static_cast<size_t>(bootstrap + sizeof bootstrap - static_cast<char*>(p));
    if (moved != nullptr) memcpy(moved, p, size < held ? size : held);
    return moved;
  }
  return failsNow() ? nullptr : realRealloc(p, size);
}

void free(void* p) {
  if (p == nullptr || fromBootstrap(p)) return;
  if (realFree == nullptr) resolve();
  realFree(p);
}

}  // extern "C"

// The global operator new goes through malloc, so that it is counted and failed like the rest.
void* operator new(size_t size) {
  void* p = malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) {
  return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete[](void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}
void operator delete[](void* p, size_t) noexcept {
  free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  free(p);
}
