// platform/metrics/exposition.cpp: the registry's values in the text exposition format, written
// straight into the caller's buffer. Reads the stripes without stopping their writers: each value
// is a sum of relaxed loads, so a scrape sees every count at most a little late.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/metrics/registry.h"

#ifndef KSH_BUILD_VERSION
// Turns the registry's stripes into exposition text. MTR_WriteExposition passes one Writer through
// the section functions in a fixed order; each section names a metric family first and then writes
// its samples, summing every value over all stripes at that moment. Nothing is collected
// beforehand, so values in one exposition may stem from slightly different moments. The Writer
// belongs to a single call, while the registry is shared with the threads that feed it.
#define KSH_BUILD_VERSION "unknown"
#endif

namespace mtr {
namespace {

const char kContentType[] = "text/plain; version=0.0.4; charset=utf-8";
// Indexed by MTR_Outcome, as kLogonReasons is by MTR_LogonRefusal, so the order of the texts must
// follow the enums.
const char* const kOutcomes[MTR_OUTCOME_COUNT] = {"success", "client_fault", "server_fault"};
const char* const kLogonReasons[MTR_LOGON_REFUSAL_COUNT] = {"no_user", "unknown_user",
                                                            "bad_password", "disabled", "expired"};
const char* const kKinds[2] = {"change", "query"};

// Appends to a fixed buffer and goes on counting once it is full, so that the caller learns the
// room the whole text needs.
class Writer {
 public:
  Writer(char* out, size_t size) : _out(out), _size(size) {}

  void text(const char* text) { bytes(text, strlen(text)); }
  void format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // One call adds at most 255 characters; the rest is cut and not counted by finish() either.
    // Texts of unknown length therefore go through text() or labelValue().
    char piece[256];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(piece, sizeof piece, format, arguments);
    va_end(arguments);
    if (length > 0)
      bytes(piece, static_cast<size_t>(length) < sizeof piece ? length : sizeof piece - 1);
  }
  // A label value with the format's escapes (backslash, double quote, line feed).
  void labelValue(const char* value) {
    for (const char* p = value; *p != '\0'; p++) {
      if (*p == '\\') {
        text("\\\\");
      } else if (*p == '"') {
        text("\\\"");
      } else if (*p == '\n') {
        text("\\n");
      } else {
        bytes(p, 1);
      }
    }
  }
  void family(const char* name, const char* type, const char* help) {
    // Both lines share one piece of format(): 18 characters are fixed, which leaves 237 for the
    // name twice, the type and the help text.
    format("# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
  }
  size_t finish() {
    // With size 10 and 25 bytes of text the NUL lands at index 9 and 25 is returned, which tells
    // the caller to retry with at least 26. With size 0 the buffer is not touched.
    if (_size > 0) _out[_used < _size ? _used : _size - 1] = '\0';
    return _used;
  }

 private:
  // Copies what fits but counts everything. With size 10 and 7 bytes used, a piece of 5 has room
  // for 2, and _used becomes 12; from then on pieces are only counted.
  void bytes(const char* data, size_t length) {
    if (_used < _size) {
      size_t room = _size - _used - 1;  // the NUL keeps its byte
      memcpy(_out + _used, data, length < room ? length : room);
    }
    _used += length;
  }
  char* _out;
  size_t _size;
  size_t _used = 0;
};

// pick returns a reference to one counter of the given stripe, so that the load happens here, once
// per stripe.
template <class Pick>
uint64_t sum(Pick pick) {
  uint64_t total = 0;
  for (Stripe& stripe : TheRegistry().stripes)
    total += pick(stripe).load(std::memory_order_relaxed);
  return total;
}

// of(stripe) is the histogram in a stripe.
template <class Of>
void writeHistogram(Writer& out, const char* name, const char* label, const char* value,
                    const Bounds& bounds, Of of) {
  // Each stored bucket holds only its own observations, while the format wants every bucket to
  // include the smaller ones: stored 3, 2, 0 is written as 3, 5, 5. The bucket at index kBuckets
  // takes what exceeds the last bound and appears as +Inf.
  uint64_t cumulative = 0;
  for (unsigned bucket = 0; bucket <= kBuckets; bucket++) {
    cumulative +=
        sum([&](Stripe& stripe) -> std::atomic<uint64_t>& { return of(stripe).counts[bucket]; });
    out.format("%s_bucket{%s=\"", name, label);
    out.labelValue(value);
    out.format("\",le=\"%s\"} %llu\n", bucket < kBuckets ? bounds.text[bucket] : "+Inf",
               static_cast<unsigned long long>(cumulative));
  }
  uint64_t nanoseconds =
      sum([&](Stripe& stripe) -> std::atomic<uint64_t>& { return of(stripe).sumNanoseconds; });
  out.format("%s_sum{%s=\"", name, label);
  out.labelValue(value);
  out.format("\"} %.9f\n", static_cast<double>(nanoseconds) / 1e9);
  // Uses the running total instead of summing again, so the count equals the +Inf bucket even
  // while other threads go on observing.
  out.format("%s_count{%s=\"", name, label);
  out.labelValue(value);
  out.format("\"} %llu\n", static_cast<unsigned long long>(cumulative));
}

// Lets writeRequests leave out methods without observations, which would otherwise cost kBuckets +
// 3 lines of zeros each.
template <class Of>
bool histogramUsed(Of of) {
  for (Stripe& stripe : TheRegistry().stripes) {
    const Histogram& histogram = of(stripe);
    for (const auto& count : histogram.counts)
      if (count.load(std::memory_order_relaxed) != 0) return true;
  }
  return false;
}

void writeCounter(Writer& out, const char* name, const char* help, MTR_Counter counter) {
  out.family(name, "counter", help);
  out.format("%s %llu\n", name,
             static_cast<unsigned long long>(
                 sum([&](Stripe& s) -> std::atomic<uint64_t>& { return s.counters[counter]; })));
}

void writeProcess(Writer& out) {
  out.family("ksh_build_info", "gauge", "Build of the running server, in its labels.");
  out.text("ksh_build_info{version=\"");
  out.labelValue(KSH_BUILD_VERSION);
  out.text("\"} 1\n");
  out.family("process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch in seconds.");
  out.format("process_start_time_seconds %.3f\n", ProcessStartTime());
}

void writeRequests(Writer& out) {
  Registry& registry = TheRegistry();
  out.family("ksh_http_requests_total", "counter",
             "HTTP requests answered, by service, CT method, outcome and HTTP status.");
  for (unsigned series = 0; series < kSeries; series++) {
    // These labels hold for the spilled series, one per outcome, which stand after the keyed ones.
    // Status 0 is written as code "other", so they cannot coincide with a keyed series, whose code
    // is a number.
    SeriesLabels labels{Labels::kOther, Labels::kOther, series - kSpilledSeries, 0};
    if (series < kSpilledSeries) {
      uint32_t key = registry.seriesKeys[series].load(std::memory_order_acquire);
      // Keys are stored plus one, so that 0 can mark a free place even though packed labels may
      // themselves be 0.
      if (key == 0) continue;
      labels = UnpackSeries(key - 1);
    }
    uint64_t count =
        sum([&](Stripe& stripe) -> std::atomic<uint64_t>& { return stripe.requests[series]; });
    // A key is claimed before its first request is counted, so a scrape may find it with a count
    // of 0.
    if (count == 0) continue;
    out.text("ksh_http_requests_total{service=\"");
    out.labelValue(registry.services.name(labels.service));
    out.text("\",method=\"");
    out.labelValue(registry.methods.name(labels.method));
    out.format("\",outcome=\"%s\",code=\"", kOutcomes[labels.outcome]);
    if (labels.status != 0) {
      out.format("%u", labels.status);
    } else {
      out.text("other");
    }
    out.format("\"} %llu\n", static_cast<unsigned long long>(count));
  }
  out.family("ksh_http_request_duration_seconds", "histogram",
             "Time from a request's last byte to its reply being ready, by CT method.");
  for (unsigned method = 0; method < MTR_MAX_METHODS; method++) {
    auto of = [method](Stripe& stripe) -> Histogram& { return stripe.requestTime[method]; };
    if (!histogramUsed(of)) continue;
    writeHistogram(out, "ksh_http_request_duration_seconds", "method",
                   registry.methods.name(method), kRequestBounds, of);
  }
}

void writeConnections(Writer& out) {
  writeCounter(out, "ksh_http_received_bytes_total", "Request bytes read from clients.",
               MTR_RECEIVED_BYTES);
  writeCounter(out, "ksh_http_sent_bytes_total", "Reply bytes written to clients.", MTR_SENT_BYTES);
  writeCounter(out, "ksh_http_connections_total", "Client connections accepted and served.",
               MTR_CONNECTIONS);
  writeCounter(out, "ksh_http_refused_connections_total",
               "Client connections refused past the connection limit.", MTR_REFUSED_CONNECTIONS);
  out.family("ksh_http_open_connections", "gauge", "Client connections open now.");
  // One stripe alone may be negative: a connection opened on one thread and closed on another
  // leaves +1 and -1 in different stripes. Only the sum has a meaning, and it too can dip below 0
  // for a moment if the -1 is seen before the +1, hence the clamp.
  int64_t open = 0;
  for (Stripe& stripe : TheRegistry().stripes)
    open += stripe.gauges[MTR_OPEN_CONNECTIONS].load(std::memory_order_relaxed);
  out.format("ksh_http_open_connections %lld\n", static_cast<long long>(open < 0 ? 0 : open));
}

void writeDataServer(Writer& out) {
  out.family("ksh_dataserver_statements_total", "counter",
             "Statements run on the data servers, by kind and outcome.");
  // Queries come first. The index matches the one MTR_CountStatement uses: 1 for a query, 0 for a
  // change.
  for (int query = 1; query >= 0; query--) {
    for (int failed = 0; failed < 2; failed++) {
      uint64_t count = sum([&](Stripe& stripe) -> std::atomic<uint64_t>& {
        return stripe.statements[query][failed];
      });
      out.format("ksh_dataserver_statements_total{kind=\"%s\",outcome=\"%s\"} %llu\n",
                 kKinds[query], failed ? "failed" : "ok", static_cast<unsigned long long>(count));
    }
  }
  out.family("ksh_dataserver_statement_duration_seconds", "histogram",
             "Time of a statement to its first row (a query) or its end (a change).");
  for (int query = 1; query >= 0; query--) {
    writeHistogram(out, "ksh_dataserver_statement_duration_seconds", "kind", kKinds[query],
                   kStatementBounds,
                   [query](Stripe& stripe) -> Histogram& { return stripe.statementTime[query]; });
  }
}

void writeRequestMachinery(Writer& out) {
  out.family("ksh_persisted_requests", "gauge",
             "Persisted requests alive, waiting for a later fetch by handle.");
  // Loaded once into a local, so that the pointer tested is the one called even if the reader is
  // withdrawn meanwhile. The reader runs on the scraping thread.
  MTR_GaugeReader reader = TheRegistry().readers[MTR_PERSISTED_REQUESTS].load();
  out.format("ksh_persisted_requests %ld\n", reader != nullptr ? reader() : 0L);
  writeCounter(out, "ksh_subrequests_total", "Sub-requests run by executed and routed requests.",
               MTR_SUBREQUESTS);
  out.family("ksh_logon_failures_total", "counter", "Log-ons refused, by reason.");
  for (unsigned reason = 0; reason < MTR_LOGON_REFUSAL_COUNT; reason++) {
    uint64_t count =
        sum([&](Stripe& stripe) -> std::atomic<uint64_t>& { return stripe.logonRefusals[reason]; });
    out.format("ksh_logon_failures_total{reason=\"%s\"} %llu\n", kLogonReasons[reason],
               static_cast<unsigned long long>(count));
  }
}

}  // namespace
}  // namespace mtr

extern "C" {

size_t MTR_WriteExposition(char* out, size_t size) {
  mtr::Writer writer(out, size);
  mtr::writeProcess(writer);
  mtr::writeRequests(writer);
  mtr::writeConnections(writer);
  mtr::writeDataServer(writer);
  mtr::writeRequestMachinery(writer);
  return writer.finish();
}

const char* MTR_ContentType(void) {
  return mtr::kContentType;
}

}  // extern "C"
