// dataserver/thread_stripe.h: values that every request thread writes, spread over cache lines
// of their own, so that threads do not take turns at one line on every request.
#ifndef KSH_DATASERVER_THREAD_STRIPE_H
#define KSH_DATASERVER_THREAD_STRIPE_H

#include <stddef.h>

#include <atomic>
#include <shared_mutex>

// How many stripes a striped value has: about one per request thread.
enum : size_t { HDS_THREAD_STRIPES = 16 };

// The calling thread's own stripe, below HDS_THREAD_STRIPES: threads are numbered in the order
// they first ask, so that the first threads each have a stripe of their own.
size_t HDS_ThreadStripe();

// A count that many threads add to at once and few read. Each thread adds on the line of its own
// stripe; a read sums the stripes, and while others add it gives a value between the count when
// the read began and the count when it ended.
class HDS_StripedCounter {
 public:
  void operator++(int) {
    _stripes[HDS_ThreadStripe()].value.fetch_add(1, std::memory_order_relaxed);
  }
  unsigned long load() const {
    unsigned long sum = 0;
    for (const Stripe& stripe : _stripes) sum += stripe.value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  struct alignas(64) Stripe {
    std::atomic<unsigned long> value{0};
  };
  Stripe _stripes[HDS_THREAD_STRIPES];
};

// A reader-writer lock that every request takes to read, on a cache line of its own: taking it
// even to read writes its line, which would otherwise carry the values beside it from thread to
// thread as well.
struct alignas(64) HDS_OwnLineSharedMutex : std::shared_mutex {};

#endif
