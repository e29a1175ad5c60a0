// tests/xml/xml_no_memory_test.cpp: a parse whose trace runs out of memory still ends in its
// status. This binary's throwing operator new fails on request, on the calling thread only; the
// nothrow form the document uses for its lists keeps working, so only library code (the trace's
// and the settings' strings) meets the failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "tests/support/trace_capture.h"
#include "tests/xml/xml_test_support.h"

namespace {
thread_local bool tFailAllocations = false;
}  // namespace

void* operator new(size_t size) {
  void* memory = tFailAllocations ? nullptr : malloc(size != 0 ? size : 1);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return malloc(size != 0 ? size : 1);
}
void operator delete(void* memory) noexcept {
  free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  free(memory);
}

TEST(XmlNoMemory, ParseEndsInItsStatusWhenTheTraceCannotAllocate) {
  static const struct {
    const char* text;
    STC1_ status;
  } kCases[] = {
      {"<a><b x=\"1\">text</b><password>secret</password></a>", 0},
      {"<a><b></a>", 6},
      {"<!DOCTYPE a><a/>", 6},
  };
  TraceCapture trace("flow:kshxmlxp");
  ASSERT_TRUE(trace.Started());
  for (const auto& c : kCases) {
    std::string text = c.text;
    KSH_XML document;
    STC1_ rc = 99;
    tFailAllocations = true;
    EXPECT_NO_THROW(rc = parseText(&document, text)) << c.text;
    tFailAllocations = false;
    EXPECT_EQ(c.status, rc) << c.text;
  }
  // The lines are still written, built without the heap.
  EXPECT_LE(1, trace.Count("Nodename: \"b\""));
  EXPECT_LE(1, trace.Count("mismatched tag"));
  EXPECT_EQ(0, trace.Count("secret"));
}
