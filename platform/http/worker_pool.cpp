// platform/http/worker_pool.cpp: the worker threads, their job queue and the watcher that adds
// workers while others wait long. gPool.mutex guards everything but the workers' start times.
#include "platform/http/worker_pool.h"

#include <errno.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <deque>
#include <new>
#include <vector>

#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kdh1work);

namespace kdh1 {
namespace {

// A job running longer than this is taken for waiting, not computing: a one-row request costs a
// fraction of a millisecond, a forwarded call or a remote hub costs a round trip at least.
const long long kLongJobNs = 10'000'000;
// The watcher looks this often while jobs are queued.
const long kWatchNs = 2'000'000;
// Idle workers beyond the runnable count end after this many seconds without a job.
const int kSpareSeconds = 30;
const unsigned kStackBytes = 1u << 20;

long long nowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

struct Worker {
  pthread_cond_t wake = PTHREAD_COND_INITIALIZER;
  Job job{nullptr, nullptr};  // handed over directly to an idle worker
  Worker* nextIdle = nullptr;
  std::atomic<long long> startedNs{0};  // 0 while idle
};

struct Pool {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t watch = PTHREAD_COND_INITIALIZER;
  std::deque<Job> queue;
  Worker* idle = nullptr;  // most recently idle first: its cache is warm
  std::vector<Worker*> workers;
  unsigned runnable = 1;
  unsigned most = 1;
  bool watcherStarted = false;
};

// Never destroyed: detached workers may still use it while the process exits.
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Workers that are neither idle nor in a long job (gPool.mutex held).
unsigned busyShort(const Pool& p, long long now) {
  unsigned count = 0;
  for (Worker* w : p.workers) {
    long long started = w->startedNs.load(std::memory_order_relaxed);
    if (started != 0 && now - started < kLongJobNs) count++;
  }
  return count;
}

unsigned idleCount(const Pool& p) {
  unsigned count = 0;
  for (Worker* w = p.idle; w != nullptr; w = w->nextIdle) count++;
  return count;
}

void* workerMain(void* argument);

// Starts a worker that runs job first (mutex held). False when no thread could be made.
bool startWorker(Pool& p, Job job) {
  Worker* w = new (std::nothrow) Worker;
  if (w == nullptr) return false;
  w->job = job;
  w->startedNs.store(nowNs(), std::memory_order_relaxed);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kStackBytes);
  pthread_t thread;
  int rc = pthread_create(&thread, &attributes, workerMain, w);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "Unable to start a worker thread, rc=%d; %zu workers run", rc,
               p.workers.size());
    delete w;
    return false;
  }
  p.workers.push_back(w);
  return true;
}

void removeWorker(Pool& p, Worker* w) {
  for (size_t i = 0; i < p.workers.size(); i++) {
    if (p.workers[i] == w) {
      p.workers[i] = p.workers.back();
      p.workers.pop_back();
      return;
    }
  }
}

void* workerMain(void* argument) {
  Worker* self = static_cast<Worker*>(argument);
  Pool& p = pool();
  Job job = self->job;
  for (;;) {
    job.run(job.argument);
    pthread_mutex_lock(&p.mutex);
    if (!p.queue.empty()) {
      job = p.queue.front();
      p.queue.pop_front();
      self->startedNs.store(nowNs(), std::memory_order_relaxed);
      pthread_mutex_unlock(&p.mutex);
      continue;
    }
    self->startedNs.store(0, std::memory_order_relaxed);
    self->job.run = nullptr;
    self->nextIdle = p.idle;
    p.idle = self;
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += kSpareSeconds;
    while (self->job.run == nullptr) {
      int rc = pthread_cond_timedwait(&self->wake, &p.mutex, &until);
      if (rc == ETIMEDOUT && self->job.run == nullptr && p.workers.size() > p.runnable) break;
      if (rc == ETIMEDOUT) until.tv_sec += kSpareSeconds;
    }
    if (self->job.run == nullptr) {
      // Still on the idle stack: take it off and end.
      for (Worker** link = &p.idle; *link != nullptr; link = &(*link)->nextIdle) {
        if (*link == self) {
          *link = self->nextIdle;
          break;
        }
      }
      removeWorker(p, self);
      pthread_mutex_unlock(&p.mutex);
      pthread_cond_destroy(&self->wake);
      delete self;
      return nullptr;
    }
    job = self->job;
    pthread_mutex_unlock(&p.mutex);
  }
}

// While jobs are queued, adds a worker for each one that waits because others are in long jobs.
void* watcherMain(void*) {
  Pool& p = pool();
  pthread_mutex_lock(&p.mutex);
  for (;;) {
    if (p.queue.empty()) {
      pthread_cond_wait(&p.watch, &p.mutex);
      continue;
    }
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += kWatchNs;
    if (until.tv_nsec >= 1'000'000'000L) {
      until.tv_sec++;
      until.tv_nsec -= 1'000'000'000L;
    }
    pthread_cond_timedwait(&p.watch, &p.mutex, &until);
    long long now = nowNs();
    unsigned running = busyShort(p, now) + idleCount(p);
    while (!p.queue.empty() && running < p.runnable && p.workers.size() < p.most) {
      if (!startWorker(p, p.queue.front())) break;
      p.queue.pop_front();
      running++;
    }
  }
  return nullptr;
}

}  // namespace

void ConfigureWorkers(unsigned runnable, unsigned most) {
  Pool& p = pool();
  pthread_mutex_lock(&p.mutex);
  p.runnable = runnable != 0 ? runnable : 1;
  p.most = most > p.runnable ? most : p.runnable;
  if (!p.watcherStarted) {
    pthread_t thread;
    p.watcherStarted = pthread_create(&thread, nullptr, watcherMain, nullptr) == 0;
    if (p.watcherStarted) pthread_detach(thread);
  }
  pthread_mutex_unlock(&p.mutex);
}

bool SubmitWork(Job job) {
  Pool& p = pool();
  pthread_mutex_lock(&p.mutex);
  if (p.idle != nullptr) {
    Worker* w = p.idle;
    p.idle = w->nextIdle;
    w->job = job;
    w->startedNs.store(nowNs(), std::memory_order_relaxed);
    pthread_cond_signal(&w->wake);
    pthread_mutex_unlock(&p.mutex);
    return true;
  }
  bool room = p.workers.size() < p.runnable ||
              (p.workers.size() < p.most && busyShort(p, nowNs()) < p.runnable);
  if (room && startWorker(p, job)) {
    pthread_mutex_unlock(&p.mutex);
    return true;
  }
  if (p.workers.empty()) {
    pthread_mutex_unlock(&p.mutex);
    return false;
  }
  p.queue.push_back(job);
  if (p.queue.size() == 1) pthread_cond_signal(&p.watch);
  pthread_mutex_unlock(&p.mutex);
  return true;
}

unsigned WorkerCount() {
  Pool& p = pool();
  pthread_mutex_lock(&p.mutex);
  unsigned count = static_cast<unsigned>(p.workers.size());
  pthread_mutex_unlock(&p.mutex);
  return count;
}

}  // namespace kdh1
