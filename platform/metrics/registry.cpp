// platform/metrics/registry.cpp: the feeding calls of the metrics registry, the interning of label
// values and the switch. Feeding touches only the calling thread's stripe, with relaxed atomic
// additions; nothing on that road takes a lock.
#include "platform/metrics/registry.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "platform/bss1.h"

namespace mtr {

// Keeps the process-wide registry and feeds it. A caller first turns service and method names into
// slots, then passes these with outcome, status and duration to MTR_CountRequest, which finds the
// series for the combination and adds to the calling thread's stripe. Label names and series keys
// are shared by all threads and, once taken, are not given back, which is what allows them to be
// searched without a lock. The switch is read from the environment on first use or by
// MTR_Configure.
static_assert(MTR_MAX_SERVICES <= 32 && MTR_MAX_METHODS <= 32, "slots are packed in 5 bits");
static_assert(MTR_OUTCOME_COUNT <= 4, "outcomes are packed in 2 bits");

// Each text is its bound in seconds and must match the nanoseconds at the same index: "0.0025" and
// 2500000. The bounds must ascend, because observe() stops at the first one that is large enough.
const Bounds kRequestBounds = {{"0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05",
                                "0.1", "0.25", "0.5", "1", "2.5", "5", "10"},
                               {500000ull, 1000000ull, 2500000ull, 5000000ull, 10000000ull,
                                25000000ull, 50000000ull, 100000000ull, 250000000ull, 500000000ull,
                                1000000000ull, 2500000000ull, 5000000000ull, 10000000000ull}};

const Bounds kStatementBounds = {
    {"0.0001", "0.00025", "0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1",
     "0.25", "0.5", "1", "2.5"},
    {100000ull, 250000ull, 500000ull, 1000000ull, 2500000ull, 5000000ull, 10000000ull, 25000000ull,
     50000000ull, 100000000ull, 250000000ull, 500000000ull, 1000000000ull, 2500000000ull}};

Registry& TheRegistry() {
  // Never destroyed: threads may still count while the process exits.
  static Registry* registry = new Registry();
  return *registry;
}

// Searches by address first, then by text, and takes the lock only if both fail. Names are stored
// cut to kLabelBytes - 1 characters and compared over that length, so longer names that agree so
// far share a slot.
unsigned Labels::slot(const char* name) {
  if (name == nullptr || name[0] == '\0') return MTR_LABEL_NONE;
  unsigned count = used.load(std::memory_order_acquire);
  for (unsigned i = kFirstNamed; i < count; i++) {
    if (given[i].load(std::memory_order_relaxed) == name) return i;
  }
  for (unsigned i = kFirstNamed; i < count; i++) {
    if (strncmp(names[i], name, kLabelBytes - 1) == 0) return i;
  }
  std::lock_guard<std::mutex> hold(lock);
  // Another thread may have added this name between the search above and the lock, so the search
  // is repeated to avoid giving it two slots.
  count = used.load(std::memory_order_relaxed);
  for (unsigned i = kFirstNamed; i < count; i++) {
    if (strncmp(names[i], name, kLabelBytes - 1) == 0) return i;
  }
  if (count >= capacity) return kOther;
  snprintf(names[count], kLabelBytes, "%s", name);
  given[count].store(name, std::memory_order_relaxed);
  // Published last, with release order: a reader that sees the new count also sees the finished
  // name. Storing it earlier would expose a half-written one.
  used.store(count + 1, std::memory_order_release);
  return count;
}

const char* Labels::name(unsigned slot) const {
  if (slot == MTR_LABEL_NONE) return "none";
  if (slot == kOther || slot >= used.load(std::memory_order_acquire)) return "other";
  return names[slot];
}

namespace {

// -1 until configured, then 0 (off) or 1 (on).
std::atomic<int> gEnabled{-1};
std::atomic<unsigned> gNextStripe{0};

// Threads receive stripes in turn and keep them. After kStripes threads the next one shares stripe
// 0, which is why even a thread's own stripe needs atomic additions.
Stripe& myStripe() {
  thread_local unsigned index = gNextStripe.fetch_add(1, std::memory_order_relaxed) % kStripes;
  return TheRegistry().stripes[index];
}

// Bounds are inclusive. With kRequestBounds, 3 ms exceeds the first three and lands in bucket 3
// ("0.005"); exactly 1 ms lands in bucket 1. What exceeds all bounds goes to bucket kBuckets.
void observe(Histogram& histogram, const Bounds& bounds, uint64_t nanoseconds) {
  unsigned bucket = 0;
  while (bucket < kBuckets && nanoseconds > bounds.nanoseconds[bucket]) bucket++;
  histogram.counts[bucket].fetch_add(1, std::memory_order_relaxed);
  histogram.sumNanoseconds.fetch_add(nanoseconds, std::memory_order_relaxed);
}

// The series of these labels: found, or taken when free; a spilled series when none is left.
unsigned seriesOf(uint32_t packed, unsigned outcome) {
  Registry& registry = TheRegistry();
  uint32_t key = packed + 1;
  unsigned start = (key * 2654435761u) % kSpilledSeries;
  for (unsigned probe = 0; probe < kSpilledSeries; probe++) {
    unsigned at = (start + probe) % kSpilledSeries;
    uint32_t held = registry.seriesKeys[at].load(std::memory_order_acquire);
    if (held == key) return at;
    // Keys are not removed, so a free place proves that this one is not further along. If another
    // thread wins the place with the same key, it is shared; if with a different key, probing goes
    // on.
    if (held == 0) {
      uint32_t expected = 0;
      if (registry.seriesKeys[at].compare_exchange_strong(expected, key,
                                                          std::memory_order_acq_rel) ||
          expected == key)
        return at;
    }
  }
  return kSpilledSeries + outcome;
}

}  // namespace

double ProcessStartTime() {
  // The kernel's own record: clock ticks after boot (field 22 of /proc/self/stat), plus the boot
  // time of /proc/stat. The registry's first use stands in when either cannot be read.
  static const double started = [] {
    double fallback = static_cast<double>(time(nullptr));
    FILE* stat = fopen("/proc/self/stat", "r");
    if (stat == nullptr) return fallback;
    char line[1024];
    bool read = fgets(line, sizeof line, stat) != nullptr;
    fclose(stat);
    const char* after = read ? strrchr(line, ')') : nullptr;  // the command may hold blanks
    unsigned long long ticks = 0;
    if (after == nullptr ||
        sscanf(after + 1,
               " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d "
               "%*d %*d %llu",
               &ticks) != 1)
      return fallback;
    FILE* system = fopen("/proc/stat", "r");
    if (system == nullptr) return fallback;
    unsigned long long boot = 0;
    while (fgets(line, sizeof line, system) != nullptr) {
      if (sscanf(line, "btime %llu", &boot) == 1) break;
    }
    fclose(system);
    long hertz = sysconf(_SC_CLK_TCK);
    if (boot == 0 || hertz <= 0) return fallback;
    // For example, boot 1700000000 and 12345 ticks at 100 per second give 1700000123.45.
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hertz);
  }();
  return started;
}

}  // namespace mtr

using namespace mtr;

extern "C" {

void MTR_Configure(void) {
  const char* setting = BSS1_GetEnv("KSH_METRICS", "on");
  // "no" and "0" turn metrics off as well as "off", with letters in either case.
  bool off = setting != nullptr && (strcasecmp(setting, "off") == 0 ||
                                    strcasecmp(setting, "no") == 0 || strcmp(setting, "0") == 0);
  gEnabled.store(off ? 0 : 1, std::memory_order_relaxed);
  (void)ProcessStartTime();
}

int MTR_Enabled(void) {
  int enabled = gEnabled.load(std::memory_order_relaxed);
  // Threads that get here together may each configure; they store what the same setting yields, so
  // no lock is needed.
  if (enabled < 0) {
    MTR_Configure();
    enabled = gEnabled.load(std::memory_order_relaxed);
  }
  return enabled;
}

uint64_t MTR_Clock(void) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void MTR_Add(MTR_Counter counter, uint64_t amount) {
  if (!MTR_Enabled() || counter >= MTR_COUNTER_COUNT) return;
  myStripe().counters[counter].fetch_add(amount, std::memory_order_relaxed);
}

void MTR_GaugeAdd(MTR_Gauge gauge, int64_t delta) {
  if (!MTR_Enabled() || gauge >= MTR_GAUGE_COUNT) return;
  myStripe().gauges[gauge].fetch_add(delta, std::memory_order_relaxed);
}

void MTR_SetGaugeReader(MTR_ReadGauge gauge, MTR_GaugeReader reader) {
  if (gauge < MTR_READ_GAUGE_COUNT) TheRegistry().readers[gauge].store(reader);
}

unsigned MTR_ServiceLabel(const char* name) {
  return TheRegistry().services.slot(name);
}

unsigned MTR_MethodLabel(const char* name) {
  return TheRegistry().methods.slot(name);
}

void MTR_CountRequest(unsigned service, unsigned method, MTR_Outcome outcome, unsigned httpStatus,
                      uint64_t nanoseconds) {
  if (!MTR_Enabled()) return;
  if (service >= MTR_MAX_SERVICES) service = Labels::kOther;
  if (method >= MTR_MAX_METHODS) method = Labels::kOther;
  if (outcome >= MTR_OUTCOME_COUNT) outcome = MTR_SERVER_FAULT;
  Stripe& stripe = myStripe();
  // A status outside 100 to 999 counts in the spilled series of its outcome. The duration is
  // recorded under the method in either case.
  unsigned series = httpStatus >= 100 && httpStatus <= 999
                        ? seriesOf(PackSeries(service, method, outcome, httpStatus), outcome)
                        : kSpilledSeries + outcome;
  stripe.requests[series].fetch_add(1, std::memory_order_relaxed);
  observe(stripe.requestTime[method], kRequestBounds, nanoseconds);
}

void MTR_CountStatement(int query, int failed, uint64_t nanoseconds) {
  if (!MTR_Enabled()) return;
  Stripe& stripe = myStripe();
  stripe.statements[query != 0][failed != 0].fetch_add(1, std::memory_order_relaxed);
  observe(stripe.statementTime[query != 0], kStatementBounds, nanoseconds);
}

void MTR_CountLogonRefusal(MTR_LogonRefusal reason) {
  if (!MTR_Enabled() || reason >= MTR_LOGON_REFUSAL_COUNT) return;
  myStripe().logonRefusals[reason].fetch_add(1, std::memory_order_relaxed);
}

}  // extern "C"
