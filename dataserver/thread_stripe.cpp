// dataserver/thread_stripe.cpp: the thread numbers behind striped values; see thread_stripe.h.
#include "dataserver/thread_stripe.h"

size_t HDS_ThreadStripe() {
  static std::atomic<size_t> threadsSeen{0};
  static thread_local size_t mine =
      threadsSeen.fetch_add(1, std::memory_order_relaxed) % HDS_THREAD_STRIPES;
  return mine;
}
