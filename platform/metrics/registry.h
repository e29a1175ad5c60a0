// platform/metrics/registry.h: the storage of the metrics registry, shared by the feeding calls
// (registry.cpp) and the exposition (exposition.cpp). Values live in stripes: a thread adds only
// into its own stripe, the exposition sums them all. Every value is a relaxed atomic.
#ifndef KSH_PLATFORM_METRICS_REGISTRY_H
#define KSH_PLATFORM_METRICS_REGISTRY_H

#include <atomic>
#include <mutex>

#include "platform/metrics.h"

namespace mtr {

constexpr unsigned kStripes = 16;
constexpr unsigned kBuckets = 14;  // bounds of a histogram; one more count for what lies above
// Request series (service, method, outcome, status) that can be told apart; the last
// MTR_OUTCOME_COUNT hold what no free series was left for, one per outcome.
constexpr unsigned kSeries = 1024;
constexpr unsigned kSpilledSeries = kSeries - MTR_OUTCOME_COUNT;
constexpr unsigned kLabelBytes = 64;  // longest label value kept, with its NUL

// Upper bounds of the histograms, in seconds: as text for the exposition, in nanoseconds for
// the feeding calls.
struct Bounds {
  const char* text[kBuckets];
  uint64_t nanoseconds[kBuckets];
};
extern const Bounds kRequestBounds;    // 0.5 ms to 10 s
extern const Bounds kStatementBounds;  // 0.1 ms to 2.5 s

struct Histogram {
  std::atomic<uint64_t> counts[kBuckets + 1];  // per bucket, not cumulative
  std::atomic<uint64_t> sumNanoseconds;
};

struct alignas(64) Stripe {
  std::atomic<uint64_t> counters[MTR_COUNTER_COUNT];
  std::atomic<int64_t> gauges[MTR_GAUGE_COUNT];
  std::atomic<uint64_t> logonRefusals[MTR_LOGON_REFUSAL_COUNT];
  std::atomic<uint64_t> statements[2][2];  // [query][failed]
  Histogram statementTime[2];              // [query]
  Histogram requestTime[MTR_MAX_METHODS];
  std::atomic<uint64_t> requests[kSeries];
};

// Interned label values: slot 0 is "none", slot 1 "other", the rest in order of first sight.
struct Labels {
  enum : unsigned { kOther = 1, kFirstNamed = 2 };
  explicit Labels(unsigned capacity) : capacity(capacity) {}
  unsigned slot(const char* name);
  const char* name(unsigned slot) const;

  const unsigned capacity;
  std::atomic<unsigned> used{kFirstNamed};
  std::atomic<const char*>
      given[MTR_MAX_SERVICES > MTR_MAX_METHODS ? MTR_MAX_SERVICES : MTR_MAX_METHODS]{};
  char names[MTR_MAX_SERVICES > MTR_MAX_METHODS ? MTR_MAX_SERVICES : MTR_MAX_METHODS]
            [kLabelBytes]{};
  std::mutex lock;  // taken only to add a name
};

struct Registry {
  Stripe stripes[kStripes];
  // Key of each request series: 0 while free, else the packed labels plus one.
  std::atomic<uint32_t> seriesKeys[kSeries];
  Labels services{MTR_MAX_SERVICES};
  Labels methods{MTR_MAX_METHODS};
  std::atomic<MTR_GaugeReader> readers[MTR_READ_GAUGE_COUNT];
};

Registry& TheRegistry();

// The labels packed into a series key (before the plus one), and back.
inline uint32_t PackSeries(unsigned service, unsigned method, unsigned outcome, unsigned status) {
  return service | method << 5 | outcome << 10 | status << 12;
}
struct SeriesLabels {
  unsigned service, method, outcome, status;
};
inline SeriesLabels UnpackSeries(uint32_t key) {
  return SeriesLabels{key & 31, key >> 5 & 31, key >> 10 & 3, key >> 12 & 1023};
}

// Seconds since the Unix epoch at which the process started.
double ProcessStartTime();

}  // namespace mtr

#endif
