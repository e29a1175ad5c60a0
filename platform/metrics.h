// platform/metrics.h: the process's metrics registry: counters, gauges and histograms that every
// layer feeds on its hot path, and their text exposition for a scraper (GET /metrics).
//
// Feeding is cheap and never blocks: each thread adds into one of a few stripes with relaxed
// atomic operations, and the exposition sums the stripes. Label values are bounded by
// construction: services and methods are interned into a fixed number of slots (the rest share
// the value "other"), HTTP statuses are numbers of three digits, every other label is an enum.
// Every call is thread safe and may come from any thread; with KSH_METRICS=off the feeding calls
// return at once and record nothing.
#ifndef KSH_PLATFORM_METRICS_H
#define KSH_PLATFORM_METRICS_H

#include <stddef.h>
#include <stdint.h>

// Plain counters (exposed with the suffix _total).
enum MTR_Counter : unsigned {
  MTR_RECEIVED_BYTES,       // request bytes read from clients (after TLS)
  MTR_SENT_BYTES,           // reply bytes written to clients (head and body)
  MTR_CONNECTIONS,          // connections accepted and served
  MTR_REFUSED_CONNECTIONS,  // connections past the limit: told 503, or closed unanswered
  MTR_SUBREQUESTS,          // sub-requests run by meta requests (executed, routed)
  MTR_COUNTER_COUNT
};

// Gauges moved up and down by their owners.
enum MTR_Gauge : unsigned {
  MTR_OPEN_CONNECTIONS,  // client connections open now
  MTR_GAUGE_COUNT
};

// Gauges read from their owner at exposition time.
enum MTR_ReadGauge : unsigned {
  MTR_PERSISTED_REQUESTS,  // persisted requests alive, waiting for a later fetch
  MTR_READ_GAUGE_COUNT
};

// How a request ended, as the client sees it.
enum MTR_Outcome : unsigned { MTR_SUCCESS, MTR_CLIENT_FAULT, MTR_SERVER_FAULT, MTR_OUTCOME_COUNT };

// Why a log-on was refused.
enum MTR_LogonRefusal : unsigned {
  MTR_LOGON_NO_USER,
  MTR_LOGON_UNKNOWN_USER,
  MTR_LOGON_BAD_PASSWORD,
  MTR_LOGON_DISABLED,
  MTR_LOGON_EXPIRED,
  MTR_LOGON_REFUSAL_COUNT
};

enum : unsigned {
  MTR_MAX_SERVICES = 32,  // service slots, "none" and "other" among them
  MTR_MAX_METHODS = 32,   // method slots, "none" and "other" among them
  MTR_LABEL_NONE = 0,     // the slot of "none": no service, no method
};

typedef long (*MTR_GaugeReader)(void);

extern "C" {

// Reads KSH_METRICS again ("off" turns metrics off, anything else leaves them on): the listener
// calls it when it starts, after an env file was loaded.
void MTR_Configure(void);
// Whether metrics are on (KSH_METRICS is not "off"). One relaxed load once configured.
int MTR_Enabled(void);

// A monotonic clock in nanoseconds, for the durations given below.
uint64_t MTR_Clock(void);

void MTR_Add(MTR_Counter counter, uint64_t amount);
void MTR_GaugeAdd(MTR_Gauge gauge, int64_t delta);
// Sets the function that tells the gauge's value (null withdraws it: the gauge shows 0).
void MTR_SetGaugeReader(MTR_ReadGauge gauge, MTR_GaugeReader reader);

// The slot of a service name or a method name (a text living as long as the process, such as a
// CT method table entry: its address is what later calls find first). Null or "" is "none"; a
// name past the slots is "other". Takes a lock only the first time a name is seen.
unsigned MTR_ServiceLabel(const char* name);
unsigned MTR_MethodLabel(const char* name);

// One answered HTTP request: its service and method slots, outcome, HTTP status and the time from
// its last byte read to its reply being ready.
void MTR_CountRequest(unsigned service, unsigned method, MTR_Outcome outcome, unsigned httpStatus,
                      uint64_t nanoseconds);
// One statement run on a data server: query (returns rows) or change, whether it failed, and the
// time it took to its first row (a query) or to its end (a change).
void MTR_CountStatement(int query, int failed, uint64_t nanoseconds);
void MTR_CountLogonRefusal(MTR_LogonRefusal reason);

// Writes the exposition (text format 0.0.4) into out, at most size bytes, NUL-terminated when
// size > 0. Returns its length; a length of size or more means it did not fit and the caller
// should call again with more room (values may have moved meanwhile).
size_t MTR_WriteExposition(char* out, size_t size);
// The Content-Type of the exposition.
const char* MTR_ContentType(void);
}

#endif
