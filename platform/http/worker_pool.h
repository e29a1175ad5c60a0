// platform/http/worker_pool.h: the threads that run service callbacks off the I/O threads. The
// pool keeps about as many runnable workers as there are cores: a new worker starts when a job
// finds none idle, and when workers sit in one job for long (waiting on a peer, a remote hub,
// rows of an asynchronous request) the watcher adds workers for the queued jobs, up to the
// configured most. Idle workers above the core count end after a while. Thread safe.
#ifndef KSH_PLATFORM_HTTP_WORKER_POOL_H
#define KSH_PLATFORM_HTTP_WORKER_POOL_H

namespace kdh1 {

struct Job {
  void (*run)(void* argument);
  void* argument;
};

// Sets the runnable workers wanted (at least 1) and the most workers there may be (at least
// runnable). Takes effect for the next jobs.
void ConfigureWorkers(unsigned runnable, unsigned most);
// Queues job; it runs on a worker thread as soon as one is free. False when no worker runs and
// none can be started (the caller runs the job itself then).
bool SubmitWork(Job job);
// Workers now running (busy or idle), for traces and tests.
unsigned WorkerCount();

}  // namespace kdh1

#endif
