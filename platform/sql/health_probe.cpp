// platform/sql/health_probe.cpp: the health check of the local hub's data server: a trivial
// statement through the client's own calls, on a thread of its own so that the caller waits at
// most its timeout. probeLock guards which probe is in flight; a probe's result is under its own
// lock.
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "dataserver/hub_store.h"
#include "platform/metrics.h"
#include "platform/sql1.h"

namespace {

const char kLocalPath[] = "CT/DS:{SERVER=SRVR01 USER=KSH}";
const char kStatement[] = "SELECT TABL_NAME FROM SYSTEM.SYSTABLES";

struct Probe {
  std::string hub;
  uint64_t startedAt = 0;  // MTR_Clock
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  int status = 0;
  std::string failure;  // the step and the data server's reason
  uint64_t took = 0;    // nanoseconds
};

std::mutex probeLock;
std::shared_ptr<Probe> inFlight;  // the last probe started; still running while !finished

// Runs the statement; the step that failed and its status go into the probe.
void runProbe(Probe* probe) {
  SQL1_Handle path{}, statement{}, request{}, cursor{};
  const char* step = "log-on";
  int rc = sql1cpth(kLocalPath, sql1cpli(), &path);
  if (rc == 0) {
    step = "prepare";
    rc = SQL1_Prepare(path, kStatement, &statement);
  }
  if (rc == 0) {
    step = "request";
    rc = SQL1_CreateRequest(path, statement, 0, nullptr, 1, &request, &cursor);
  }
  if (rc == 0) {
    step = "open";
    rc = SQL1_Open(request, nullptr);
  }
  if (rc == 0) {
    step = "fetch";
    rc = SQL1_Fetch(cursor, nullptr);
    if (rc == SQL1_END_OF_ROWS) rc = 0;
  }
  std::string failure;
  if (rc != 0) {
    char text[160];
    snprintf(text, sizeof text, "the data server failed the %s with status %d (%.80s)", step, rc,
             SQL1_LastError());
    failure = text;
  }
  (void)SQL1_Free(&request);  // the cursor goes with it
  (void)SQL1_Free(&statement);
  (void)SQL1_Free(&path);
  std::lock_guard<std::mutex> hold(probe->lock);
  probe->status = rc;
  probe->failure = std::move(failure);
  probe->took = MTR_Clock() - probe->startedAt;
  probe->finished = true;
  probe->done.notify_all();
}

void* probeThread(void* argument) {
  std::shared_ptr<Probe>* held = static_cast<std::shared_ptr<Probe>*>(argument);
  runProbe(held->get());
  delete held;
  return nullptr;
}

// Starts a probe of hub on a detached thread. Null when no thread could be had.
std::shared_ptr<Probe> startProbe(const std::string& hub) {
  auto probe = std::make_shared<Probe>();
  probe->hub = hub;
  probe->startedAt = MTR_Clock();
  auto* held = new (std::nothrow) std::shared_ptr<Probe>(probe);
  pthread_t thread;
  if (held == nullptr || pthread_create(&thread, nullptr, probeThread, held) != 0) {
    delete held;
    return nullptr;
  }
  pthread_detach(thread);
  return probe;
}

int unhealthy(char* reason, size_t size, const char* format, const std::string& hub, double value) {
  snprintf(reason, size, format, hub.c_str(), value);
  return 1;
}

}  // namespace

extern "C" int SQL1_CheckLocalHub(unsigned timeoutMs, char* reason, size_t size) {
  std::shared_ptr<HDS_Hub> local = HDS_LocalHub();
  if (local == nullptr) {
    snprintf(reason, size, "no local hub");
    return 0;
  }
  const uint64_t timeout = uint64_t(timeoutMs) * 1000000ull;
  std::shared_ptr<Probe> probe;
  {
    std::lock_guard<std::mutex> hold(probeLock);
    if (inFlight != nullptr) {
      std::lock_guard<std::mutex> result(inFlight->lock);
      if (!inFlight->finished) probe = inFlight;
    }
    if (probe != nullptr) {
      // A data server that hangs gets one probe, not one more per check.
      double waited = double(MTR_Clock() - probe->startedAt) / 1e9;
      if (waited * 1e9 >= double(timeout))
        return unhealthy(reason, size,
                         "hub %s: the data server has not answered a statement for %.1f s",
                         probe->hub, waited);
    } else {
      probe = startProbe(local->name());
      if (probe == nullptr) {
        snprintf(reason, size, "hub %s: no thread to run the check on", local->name().c_str());
        return 1;
      }
      inFlight = probe;
    }
  }
  std::unique_lock<std::mutex> result(probe->lock);
  uint64_t deadline = probe->startedAt + timeout;
  while (!probe->finished) {
    uint64_t now = MTR_Clock();
    if (now >= deadline) break;
    probe->done.wait_for(result, std::chrono::nanoseconds(deadline - now));
  }
  if (!probe->finished)
    return unhealthy(reason, size,
                     "hub %s: the data server did not answer a statement within %.1f s", probe->hub,
                     double(timeout) / 1e9);
  if (probe->status != 0) {
    snprintf(reason, size, "hub %s: %s", probe->hub.c_str(), probe->failure.c_str());
    return 1;
  }
  snprintf(reason, size, "hub %s answered in %.1f ms", probe->hub.c_str(),
           double(probe->took) / 1e6);
  return 0;
}
