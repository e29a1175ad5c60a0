// platform/sql/sql1_client.cpp: the SQL1 client over the in-process data server (dataserver/):
// object pools with generations, location lookup, paths, statements, requests, cursors and
// descriptors, and the data-server threads that run asynchronous opens and call their exits.
// Pools and the async queue have their own locks; a request's run state is guarded by its lock.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <openssl/rand.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "dataserver/data_server.h"
#include "platform/bss1.h"
#include "platform/metrics.h"
#include "platform/ras1.h"
#include "platform/sql1.h"

// Carries the handle-based SQL1 calls over to hubs living in the same process. A server path text
// resolves to a hub and, after the log-on check, becomes a path; the path prepares statements and
// creates requests, and opening a request runs it so that its cursor can fetch. An open with a
// completion exit runs on a worker thread, and the pending, discarded and abandoned flags settle
// who cleans up when a close or free overtakes it. Objects come from pools and go back with a new
// generation, which is what makes old handles stale.
RAS1_DEFINE_UNIT(sql1);

// Text of this thread's latest failure. An asynchronous open fails on its worker thread, so its
// text is set there, where the completion exit also runs.
static thread_local std::string lastError;
// Borrowed from the caller of SQL1_SetThreadAudit; claimAudit reads it and marks it claimed.
static thread_local SQL1_Audit* threadAudit = nullptr;

// Returns the status it was given, so that a caller can record the text and leave in one
// statement.
static int failWith(int status, std::string message) {
  lastError = std::move(message);
  return status;
}

// ---- pools ----------------------------------------------------------------------------------
// Every handle of object goes stale: the next generation (0 is never one).
static void makeStale(SQL1_Object* object) {
  // In 16 bits 65535 + 1 wraps to 0, and 1 is stored instead. Generation 0 stays reserved for the
  // empty handle {0, nullptr}.
  uint16_t next = uint16_t(object->generation.load() + 1);
  object->generation.store(next == 0 ? 1 : next, std::memory_order_release);
}

// Objects are never returned to the allocator, so a stale handle always points at a live header
// whose generation no longer matches. Every request takes and gives back a path, a statement, a
// request and a cursor: each thread keeps a few freed objects of its own so that these rarely meet
// the pool's lock, which all threads share. There is one pool per object type (the cache belongs
// to the type); a thread's cache goes back to the pool when the thread ends.
template <class T>
class Pool {
 public:
  // Looks in the thread's cache, then in the shared free list, and only then allocates. A reused
  // object is as its last user left it, so the taker must set operations and every field that its
  // kind's free does not reset. _all owns the objects through unique_ptr, so their addresses hold
  // when the vector grows.
  T* take() {
    Cache& mine = cache();
    if (mine.count > 0) return mine.objects[--mine.count];
    std::lock_guard<std::mutex> guard(_lock);
    if (!_free.empty()) {
      T* object = _free.back();
      _free.pop_back();
      return object;
    }
    _all.push_back(std::make_unique<T>());
    return _all.back().get();
  }
  // The generation changes before the object can be taken again; otherwise an old handle would
  // match its next use. The caller must have dropped what the object refers to, because another
  // thread may own it as soon as giveShared returns.
  void give(T* object) {
    makeStale(object);
    Cache& mine = cache();
    if (mine.count < kCached) {
      mine.objects[mine.count++] = object;
      return;
    }
    giveShared(object);
  }

 private:
  enum : size_t { kCached = 8 };
  struct Cache {
    Pool* owner;
    T* objects[kCached];
    size_t count = 0;
    ~Cache() {
      for (size_t i = 0; i < count; ++i) owner->giveShared(objects[i]);
    }
  };
  Cache& cache() {
    // There is one per thread and per T, not per Pool instance: a second pool of the same type
    // would share this cache, and its objects would go back to whichever pool is the owner here.
    thread_local Cache mine{this, {}, 0};
    return mine;
  }
  void giveShared(T* object) {
    std::lock_guard<std::mutex> guard(_lock);
    _free.push_back(object);
  }

  std::mutex _lock;
  std::vector<std::unique_ptr<T>> _all;
  std::vector<T*> _free;
};

template <class T>
static SQL1_Handle handleOf(T* object) {
  // Reads the generation at the moment of handing out, so it must be called after take and once
  // the object's fields are filled.
  return SQL1_Handle{object->generation.load(std::memory_order_acquire), object};
}

template <class T>
static T* objectOf(SQL1_Object* header) {
  // An unchecked downcast: the caller must know the kind, either because the function sits in that
  // kind's operations table or because it compared kind first.
  return static_cast<T*>(header);
}

struct Path : SQL1_Object {
  // A hub's shared path is freed by whichever request sees its connection fail while others may
  // still be inside an operation on it: the hub is read and cleared under the path's own lock
  // (pathHub), which only the users of this one path ever take.
  std::mutex hubLock;
  std::shared_ptr<HDS_Hub> hub;  // under hubLock
  int codePage = 0, logonOptions = 0;
  // Runs once per pooled object, not once per use. The generation begins at 1 so that the empty
  // handle never matches, and operations is filled in by the code that takes the object.
  Path() {
    generation = 1;
    kind = SQL1_KIND_PATH;
    operations = nullptr;
  }
};

// A request copies both pointers, so a statement may be freed while requests made from it live on.
struct Statement : SQL1_Object {
  std::shared_ptr<HDS_Hub> hub;
  std::shared_ptr<const HDS_Translation> translation;
  Statement() {
    generation = 1;
    kind = SQL1_KIND_STATEMENT;
    operations = nullptr;
  }
};

struct Request;
struct Cursor : SQL1_Object {
  // Not owned: releaseRequest sets it to null before the cursor goes back to its pool, and fetch
  // and describe check for that.
  Request* request = nullptr;
  Cursor() {
    generation = 1;
    kind = SQL1_KIND_CURSOR;
    operations = nullptr;
  }
};

struct Request : SQL1_Object {
  std::shared_ptr<HDS_Hub> hub;
  std::shared_ptr<const HDS_Translation> translation;
  Cursor* cursor = nullptr;
  // Both descriptors are single blocks from newDescriptor and belong to the request;
  // releaseRequest frees them.
  sqlda* input = nullptr;
  sqlda* output = nullptr;
  bool hasExit = false;
  SQL1_Exit exit{};
  // Run state, under lock while an asynchronous open may be running. A close or free that comes
  // while it runs does not wait for it: the run then drops its rows itself (discarded) or also
  // frees the request (abandoned) when the statement ends.
  std::mutex lock;
  std::condition_variable done;
  bool open = false, pending = false, discarded = false, abandoned = false;
  int openStatus = 0;
  // What the run binds: the caller's descriptor or the request's own input. It is not copied, so a
  // descriptor given to an asynchronous open must stay in place until that run has ended.
  sqlda* boundInput = nullptr;
  HDS_AuditEntry audit;
  bool audited = false;  // this open writes audit with its change
  HDS_Run run;
  Request() {
    generation = 1;
    kind = SQL1_KIND_REQUEST;
    operations = nullptr;
  }
};

static Pool<Path> paths;
static Pool<Statement> statements;
static Pool<Request> requests;
static Pool<Cursor> cursors;

// ---- descriptors ----------------------------------------------------------------------------
static sqlda* newDescriptor(const std::vector<HDS_Column>& columns) {
  size_t n = columns.size();
  // One zeroed block holds the header, the column entries and the data buffers, so a single free
  // releases it all. Columns of 10 and 4 bytes need a header of 16 + 160 = 176 and buffers of 16
  // and 8, 200 bytes in total, with the second buffer at offset 192. Without columns there is
  // still room for one entry.
  size_t header = 16 + 80 * (n ? n : 1);
  size_t data = 0;
  // Rounds each length up to a multiple of 8 so that every buffer starts aligned: 10 + 7 = 17, and
  // clearing the low three bits gives 16. The advance of buffer below must use the same formula.
  for (const HDS_Column& c : columns) data += size_t(c.maxLength + 7) & ~size_t(7);
  char* block = static_cast<char*>(calloc(1, header + data));
  if (!block) return nullptr;
  sqlda* d = reinterpret_cast<sqlda*>(block);
  memcpy(d->sqldaid, "SQLDA   ", 8);
  // Counts the entries in use, so a descriptor without columns says 16 although its block is
  // larger.
  d->sqldabc = int32_t(16 + 80 * n);
  d->sqln = int16_t(n);
  d->sqld = int16_t(n);
  char* buffer = block + header;
  for (size_t i = 0; i < n; ++i) {
    sqlvar& v = d->sqlvar[i];
    const HDS_Column& c = columns[i];
    v.sqltype = int16_t(c.type);
    v.sqlmaxlen = int16_t(c.maxLength);
    // Fixed text and non-text columns have their full length from the start; varying text begins
    // with length 0.
    v.sqllen = c.fixedText() || !c.text() ? int16_t(c.maxLength) : 0;
    v.sqldata = buffer;
    if (c.fixedText()) memset(buffer, ' ', size_t(c.maxLength));
    buffer += size_t(c.maxLength + 7) & ~size_t(7);
    // Names are cut at 30 bytes and padded with blanks, without a NUL: readers must go by
    // sqlnamelen.
    size_t nameLength = c.name.size() < 30 ? c.name.size() : 30;
    v.sqlnamelen = int16_t(nameLength);
    memset(v.sqlname, ' ', sizeof v.sqlname);
    memcpy(v.sqlname, c.name.data(), nameLength);
  }
  return d;
}

// Runs the statement up to its first row. Called with the run state owned by the caller.
static int execute(Request* r) {
  std::string error;
  // Sampled once, so that metrics switched on during the run cannot count a duration measured from
  // a start of 0.
  bool timed = MTR_Enabled() != 0;
  uint64_t started = timed ? MTR_Clock() : 0;
  int rc = r->run.start(r->hub.get(), r->translation.get(), r->boundInput,
                        r->audited ? &r->audit : nullptr, &error);
  if (timed) MTR_CountStatement(r->translation->query, rc != 0, MTR_Clock() - started);
  return rc == 0 ? 0 : failWith(rc, std::move(error));
}

// ---- data-server threads for asynchronous opens -----------------------------------------------
static void releaseRequest(Request* r);

// A queue served in order by four threads that the first submit starts. Completion exits run on
// these threads too, so an exit that blocks holds up one of the four.
class AsyncRunner {
 public:
  void submit(Request* r) {
    std::lock_guard<std::mutex> guard(_lock);
    // Checked under the lock, so that two first submits at the same time cannot both start the
    // threads.
    if (_threads.empty())
      for (int i = 0; i < 4; ++i) _threads.emplace_back([this] { loop(); });
    _queue.push_back(r);
    _wake.notify_one();
  }
  // Waits for all queued work: a worker leaves its loop only when the queue is empty, so opens
  // submitted earlier still run and complete before the joins return.
  ~AsyncRunner() {
    {
      std::lock_guard<std::mutex> guard(_lock);
      _stop = true;
      _wake.notify_all();
    }
    for (auto& t : _threads) t.join();
  }

 private:
  void loop() {
    for (;;) {
      Request* r;
      {
        std::unique_lock<std::mutex> guard(_lock);
        _wake.wait(guard, [this] { return _stop || !_queue.empty(); });
        // Reached with an empty queue only after _stop was set, since the wait ends on a stop or
        // on work.
        if (_queue.empty()) return;
        r = _queue.front();
        _queue.pop_front();
      }
      // Runs without r->lock: while pending is set, the run state belongs to this thread, and a
      // close or free merely leaves a flag.
      int status = execute(r);
      SQL1_Exit exit{};
      bool abandoned;
      {
        std::lock_guard<std::mutex> guard(r->lock);
        // The flags are read in the same locked section that clears pending. A close or free
        // therefore either comes earlier and is seen here, or comes later and finds the run ended.
        abandoned = r->abandoned;
        bool wanted = !r->discarded && !abandoned;
        if (!wanted) r->run.finish();  // closed while it ran: nobody reads these rows
        r->openStatus = wanted ? status : 0;
        r->open = wanted && status == 0;
        r->pending = r->discarded = false;
        // Copied because the request may be freed and reused as soon as the lock is gone. The exit
        // is called from the copy with no lock held, so it may itself close or free the request. A
        // discarded or abandoned open calls no exit.
        if (wanted) exit = r->exit;
        r->done.notify_all();
      }
      if (abandoned)
        releaseRequest(r);
      else if (exit.routine)
        exit.routine(long(status), exit.parameter);
    }
  }
  std::mutex _lock;
  std::condition_variable _wake;
  std::deque<Request*> _queue;
  std::vector<std::thread> _threads;
  bool _stop = false;
};

// Defined after the pools and so destroyed before them: its threads are joined while
// releaseRequest and the threads' own caches can still give objects back.
static AsyncRunner asyncRunner;

// True, with the lock taken and released, when an asynchronous open of r is still running.
static bool runningAsync(Request* r) {
  if (!r->hasExit) return false;
  std::lock_guard<std::mutex> guard(r->lock);
  return r->pending;
}

// ---- audit trail -----------------------------------------------------------------------------
static std::string auditText(const char* text) {
  // A std::string must not be built from a null pointer, so a field left unset becomes an empty
  // text.
  return text ? text : "";
}

static HDS_AuditEntry auditEntry(const SQL1_Audit& record) {
  return HDS_AuditEntry{auditText(record.user), auditText(record.client), auditText(record.method),
                        auditText(record.target), auditText(record.detail)};
}

// Copied at open on the caller's thread: an asynchronous open runs on a data-server thread.
static void claimAudit(Request* r) {
  // One record goes with at most one change: the first changing statement opened on the thread
  // takes it, and later ones find claimed set. The claim is made before the statement runs and is
  // not taken back here if it fails. audited is set anew on each open because a request can be
  // opened again.
  r->audited = threadAudit != nullptr && !threadAudit->claimed && HDS_IsChange(*r->translation);
  if (!r->audited) return;
  r->audit = auditEntry(*threadAudit);
  threadAudit->claimed = 1;
}

// Returns the record installed before, so that a caller can put it back and nest its own. The
// record is not copied: it must stay valid while installed, and null removes it.
extern "C" SQL1_Audit* SQL1_SetThreadAudit(SQL1_Audit* record) {
  SQL1_Audit* previous = threadAudit;
  threadAudit = record;
  return previous;
}

static int resolvePath(const char* text, std::shared_ptr<HDS_Hub>* hub);

extern "C" int SQL1_WriteAudit(const char* serverPath, const SQL1_Audit* record, int result) {
  // Cleared at the start, so that SQL1_LastError does not show an older failure after this call
  // succeeds.
  lastError.clear();
  if (!serverPath || !record) return failWith(SQL1_SYNTAX_ERROR, "bad audit arguments");
  std::shared_ptr<HDS_Hub> hub;
  if (int rc = resolvePath(serverPath, &hub)) return rc;
  std::string error;
  HDS_Connection* connection = hub->acquire(&error);
  if (!connection) return failWith(hub->unreachableStatus(), std::move(error));
  int rc = HDS_WriteAuditRow(connection, auditEntry(*record), result, &error);
  // Released before the result is looked at, so that a failed write gives its connection back too.
  hub->release(connection);
  return rc == 0 ? 0 : failWith(rc, std::move(error));
}

// ---- operations -----------------------------------------------------------------------------
static int closeRequest(SQL1_Object* object);
// The tables are defined below the functions they list, yet pathPrepare needs an address from them
// earlier. Without extern these lines would be definitions lacking an initializer, which a const
// object may not have.
extern const SQL1_Operations kPathOperations, kStatementOperations, kRequestOperations,
    kCursorOperations;

// Waits for an asynchronous open that has not completed yet; false, without waiting, when the
// request was closed while it ran (its rows are given up).
static bool waitPending(Request* r) {
  // Only a request with a completion exit is ever pending, and whether it has one is fixed when
  // it is created: a synchronous request's fetches skip the lock.
  if (!r->hasExit) return true;
  std::unique_lock<std::mutex> guard(r->lock);
  if (r->discarded) return false;
  // A close may come during this wait. The run then ends with open false, so the caller, although
  // it gets true here, finds the request not open.
  r->done.wait(guard, [r] { return !r->pending; });
  return true;
}

// The path's hub, held for the operation; null once the path was freed.
static std::shared_ptr<HDS_Hub> pathHub(Path* p) {
  std::lock_guard<std::mutex> guard(p->hubLock);
  return p->hub;
}

// Replaces the path's hub; the one it held is let go after the lock.
static void setPathHub(Path* p, std::shared_ptr<HDS_Hub> hub) {
  {
    std::lock_guard<std::mutex> guard(p->hubLock);
    // The parameter now holds the old hub and lets it go when the function ends, so a hub's
    // destructor cannot run under hubLock.
    p->hub.swap(hub);
  }
}

static int pathFree(SQL1_Object* object) {
  Path* p = objectOf<Path>(object);
  // Emptied before the path goes back to the pool: an operation already under way keeps the hub it
  // copied, while one that reads the path afterwards finds none and fails.
  setPathHub(p, nullptr);
  paths.give(p);
  return 0;
}

static int pathGetAttributes(SQL1_Object* object, int* block) {
  Path* p = objectOf<Path>(object);
  std::shared_ptr<HDS_Hub> hub = pathHub(p);
  if (!hub) return failWith(SQL1_NO_SERVER, "the path was dropped after a communication failure");
  if (hub->closed()) return failWith(SQL1_NO_SERVER, "hub " + hub->name() + " is gone");
  // A status taken here ends the operation before its counter moves, so SQL1_GetCounters does not
  // include it.
  if (int failure = hub->takeFailure()) return failWith(failure, "injected failure");
  hub->counters.attributeReads++;
  if (!block || block[0] < 0) return failWith(SQL1_SYNTAX_ERROR, "no attribute block");
  int rc = 0;
  // block[0] is the number of id and value pairs that follow, so the block needs 1 + 2 * block[0]
  // ints. With two pairs the ids are in block[1] and block[3], the values in block[2] and
  // block[4]. An unknown id makes the result SQL1_NOT_FOUND, but the remaining pairs are still
  // filled in.
  for (int i = 0; i < block[0]; ++i)
    if (!hub->attribute(block[1 + 2 * i], &block[2 + 2 * i])) rc = SQL1_NOT_FOUND;
  return rc;
}

static int pathSetAttributes(SQL1_Object* object, const int* block) {
  Path* p = objectOf<Path>(object);
  std::shared_ptr<HDS_Hub> hub = pathHub(p);
  if (!hub) return failWith(SQL1_NO_SERVER, "the path was dropped after a communication failure");
  if (hub->closed()) return failWith(SQL1_NO_SERVER, "hub " + hub->name() + " is gone");
  if (int failure = hub->takeFailure()) return failWith(failure, "injected failure");
  if (!block || block[0] < 0) return failWith(SQL1_SYNTAX_ERROR, "no attribute block");
  int rc = 0;
  // Uses the block layout of pathGetAttributes, but the values stay on this path and do not reach
  // the hub. An unknown id does not undo or stop the others: pairs for ids 9 and 77 set codePage
  // and return SQL1_NOT_FOUND.
  for (int i = 0; i < block[0]; ++i) {
    int id = block[1 + 2 * i], value = block[2 + 2 * i];
    if (id == 9)
      p->codePage = value;
    else if (id == 10)
      p->logonOptions = value;
    else
      rc = SQL1_NOT_FOUND;
  }
  return rc;
}

static int pathPrepare(SQL1_Object* object, const char* text, SQL1_Handle* out) {
  Path* p = objectOf<Path>(object);
  std::shared_ptr<HDS_Hub> hub = pathHub(p);
  if (!hub) return failWith(SQL1_NO_SERVER, "the path was dropped after a communication failure");
  if (!out || !text) return failWith(SQL1_SYNTAX_ERROR, "no statement text");
  *out = SQL1_Handle{0, nullptr};
  if (hub->closed()) return failWith(SQL1_NO_SERVER, "hub " + hub->name() + " is gone");
  if (int failure = hub->takeFailure()) return failWith(failure, "injected failure");
  hub->counters.prepares++;
  std::shared_ptr<const HDS_Translation> translation;
  std::string error;
  if (int rc = HDS_Prepare(hub.get(), text, &translation, &error))
    return failWith(rc, std::move(error));
  // Taken only after HDS_Prepare succeeded, so no failure path has to give a statement back.
  Statement* s = statements.take();
  s->operations = &kStatementOperations;
  s->hub = std::move(hub);
  s->translation = std::move(translation);
  *out = handleOf(s);
  return 0;
}

static int statementFree(SQL1_Object* object) {
  Statement* s = objectOf<Statement>(object);
  // References are dropped before the give, since a pooled object would otherwise keep the hub
  // alive until its next use.
  s->hub.reset();
  s->translation.reset();
  statements.give(s);
  return 0;
}

static int pathCreateRequest(SQL1_Object* object, SQL1_Object* statementObject, int option,
                             SQL1_Exit* exit, int flag, SQL1_Handle* requestOut,
                             SQL1_Handle* cursorOut);

// Frees what the request holds and gives it back to its pool; every handle of it goes stale.
static void releaseRequest(Request* r) {
  // The run ends first: it was started with the hub, the translation and possibly the input
  // descriptor, which are let go below.
  r->run.finish();
  r->open = false;
  r->openStatus = 0;
  free(r->input);
  free(r->output);
  r->input = r->output = nullptr;
  if (r->cursor) {
    // Cleared before the cursor returns to its pool, so that it cannot lead to this request once
    // that is reused.
    r->cursor->request = nullptr;
    cursors.give(r->cursor);
    r->cursor = nullptr;
  }
  r->hub.reset();
  r->translation.reset();
  // The request goes back without exit or abandoned mark; the next pathCreateRequest sets hasExit
  // and exit again.
  r->hasExit = false;
  r->exit = SQL1_Exit{};
  r->abandoned = false;
  requests.give(r);
}

static int requestFree(SQL1_Object* object) {
  Request* r = objectOf<Request>(object);
  if (r->hasExit) {
    // The run takes the same lock when it ends, so exactly one side releases the request: this
    // thread if pending is already clear, the worker if abandoned was set in time.
    std::lock_guard<std::mutex> guard(r->lock);
    if (r->pending) {
      // The data server is still running the open (a caller that stopped waiting): its handles
      // go stale now, and the run frees the request when its statement ends.
      r->abandoned = true;
      makeStale(r);
      if (r->cursor) makeStale(r->cursor);
      return 0;
    }
  }
  releaseRequest(r);
  return 0;
}

// The descriptor stays the request's property and is valid until the request is freed. Values
// stored in it are bound by a later open that passes no descriptor of its own.
static int requestDescribeInput(SQL1_Object* object, sqlda** input) {
  Request* r = objectOf<Request>(object);
  if (!input) return failWith(SQL1_SYNTAX_ERROR, "no descriptor address");
  *input = r->input;
  return 0;
}

static int cursorDescribeOutput(SQL1_Object* object, sqlda** output) {
  Cursor* c = objectOf<Cursor>(object);
  if (!output || !c->request) return failWith(SQL1_STALE_HANDLE, "cursor without request");
  *output = c->request->output;
  return 0;
}

static int requestOpen(SQL1_Object* object, sqlda* input) {
  Request* r = objectOf<Request>(object);
  if (runningAsync(r))
    return failWith(SQL1_UNSUPPORTED, "the request's previous open is still running");
  // Ends the previous open and drops its remaining rows, so that a request can be opened
  // repeatedly without a close in between.
  closeRequest(object);
  if (r->hub->closed()) return failWith(SQL1_NO_SERVER, "hub " + r->hub->name() + " is gone");
  if (int failure = r->hub->takeFailure()) return failWith(failure, "injected failure");
  r->hub->counters.opens++;
  r->boundInput = input ? input : r->input;
  r->openStatus = 0;
  claimAudit(r);
  if (r->hasExit) {
    {
      // Set before the submit: a worker could finish first and clear the flag, and setting it
      // afterwards would leave waitPending waiting for a run that is already over.
      std::lock_guard<std::mutex> guard(r->lock);
      r->pending = true;
    }
    asyncRunner.submit(r);
    // 0 only says that the open was queued. Its own status goes to the completion exit and,
    // through openStatus, to the first fetch.
    return 0;
  }
  int rc = execute(r);
  // A failed synchronous open returns its status right here and leaves openStatus at 0, so a fetch
  // after it reports a request that is not open.
  r->open = rc == 0;
  return rc;
}

static int cursorFetch(SQL1_Object* object, sqlda* output) {
  Cursor* c = objectOf<Cursor>(object);
  Request* r = c->request;
  if (!r) return failWith(SQL1_STALE_HANDLE, "cursor without request");
  // Must come before openStatus and open are read: until the run has ended, a worker may still
  // write both.
  if (!waitPending(r)) return failWith(SQL1_UNSUPPORTED, "request is not open");
  if (r->openStatus != 0) return r->openStatus;
  if (!r->open) return failWith(SQL1_UNSUPPORTED, "request is not open");
  if (int failure = r->hub->takeFailure()) return failWith(failure, "injected failure");
  if (!output) output = r->output;
  std::string error;
  int rc = r->run.next(output, &error);
  // The end of the rows is a normal result, so it passes through without replacing the thread's
  // error text.
  return rc == 0 || rc == SQL1_END_OF_ROWS ? rc : failWith(rc, std::move(error));
}

// Leaves the handles, descriptors and translation in place for another open. Closing a request
// that is not open is allowed: requestOpen does it on the first open.
static int closeRequest(SQL1_Object* object) {
  Request* r = objectOf<Request>(object);
  if (r->hasExit) {
    std::lock_guard<std::mutex> guard(r->lock);
    if (r->pending) {  // still running: the run drops its rows when its statement ends
      r->discarded = true;
      return 0;
    }
  }
  r->run.finish();
  r->open = false;
  r->openStatus = 0;
  return 0;
}

// The slots are positional and the same in all four tables: free, get attributes, set attributes,
// prepare, create request, describe input, describe output, open, fetch, close. Null marks an
// operation that the kind does not have.
const SQL1_Operations kPathOperations = {
    pathFree, pathGetAttributes, pathSetAttributes, pathPrepare, pathCreateRequest,
    nullptr,  nullptr,           nullptr,           nullptr,     nullptr};
const SQL1_Operations kStatementOperations = {statementFree, nullptr, nullptr, nullptr, nullptr,
                                              nullptr,       nullptr, nullptr, nullptr, nullptr};
const SQL1_Operations kRequestOperations = {
    requestFree,          nullptr, nullptr,     nullptr, nullptr,
    requestDescribeInput, nullptr, requestOpen, nullptr, closeRequest};
// The free slot is null because a cursor has no life of its own: releaseRequest gives it back
// together with its request.
const SQL1_Operations kCursorOperations = {
    nullptr, nullptr,     nullptr, nullptr, nullptr, nullptr, cursorDescribeOutput,
    nullptr, cursorFetch, nullptr};

static int pathCreateRequest(SQL1_Object* object, SQL1_Object* statementObject, int option,
                             SQL1_Exit* exit, int flag, SQL1_Handle* requestOut,
                             SQL1_Handle* cursorOut) {
  Path* p = objectOf<Path>(object);
  std::shared_ptr<HDS_Hub> hub = pathHub(p);
  if (!hub) return failWith(SQL1_NO_SERVER, "the path was dropped after a communication failure");
  (void)option;
  // objectOf does not check its cast, so the kind must be compared before the header is treated as
  // a Statement.
  if (!requestOut || statementObject->kind != SQL1_KIND_STATEMENT)
    return failWith(SQL1_STALE_HANDLE, "not a statement");
  *requestOut = SQL1_Handle{0, nullptr};
  if (cursorOut) *cursorOut = SQL1_Handle{0, nullptr};
  if (hub->closed()) return failWith(SQL1_NO_SERVER, "hub " + hub->name() + " is gone");
  if (int failure = hub->takeFailure()) return failWith(failure, "injected failure");
  if (exit && (exit->kind != SQL1_EXIT_ROUTINE || !exit->routine))
    return failWith(SQL1_UNSUPPORTED, "unknown completion exit kind");
  Statement* s = objectOf<Statement>(statementObject);
  Request* r = requests.take();
  r->operations = &kRequestOperations;
  // Taken from the statement, not from the path: the request runs on the hub its text was prepared
  // for. The path's hub only serves the checks above.
  r->hub = s->hub;
  r->translation = s->translation;
  r->hasExit = exit != nullptr;
  r->exit = exit ? *exit : SQL1_Exit{};
  r->input = newDescriptor(r->translation->markers);
  r->output = newDescriptor(r->translation->output);
  if (!r->input || !r->output) {
    // Works on a half-built request: pending is false, so it is released at once, and free accepts
    // the descriptor that is null.
    requestFree(r);
    return failWith(SQL1_NO_ROOM, "no memory for descriptors");
  }
  // A request created without a cursor can be opened and closed, but has nothing to fetch through.
  if (flag == 1 && cursorOut) {
    Cursor* c = cursors.take();
    c->operations = &kCursorOperations;
    c->request = r;
    r->cursor = c;
    *cursorOut = handleOf(c);
  }
  *requestOut = handleOf(r);
  return 0;
}

// ---- location lookup, logon and paths --------------------------------------------------------
struct SQL1_LookupAnswer {
  // The caller's serverName and address point into these strings, so they are valid until
  // SQL1_DestroyLbLookup deletes the answer.
  std::string serverName, address;
};

extern "C" int SQL1_LbLookup(unsigned flags, const char* hubName, void* reserved1, void* reserved2,
                             void* reserved3, void* reserved4, const char** serverName,
                             const char** address, int* entries, SQL1_LookupAnswer** lookup) {
  lastError.clear();
  (void)flags;
  if (!hubName || !serverName || !address || !entries || !lookup || reserved1 || reserved2 ||
      reserved3 || reserved4)
    return failWith(SQL1_SYNTAX_ERROR, "bad location lookup arguments");
  *entries = 0;
  *lookup = nullptr;
  *serverName = *address = nullptr;
  auto answer = std::make_unique<SQL1_LookupAnswer>();
  // A registered hub wins over the sites file, which is read only when no hub has the name.
  if (auto hub = HDS_FindHub(hubName)) {
    hub->counters.lookups++;
    answer->serverName = hub->serverName();
    answer->address = hub->address();
  } else {
    std::ifstream sites(BSS1_GetEnv("KDC_GLBSITES", "./glb_site.txt"));
    std::string line;
    while (std::getline(sites, line)) {
      std::istringstream words(line);
      std::string name, where;
      // A line counts when it has two words, does not start with # and names the hub exactly; the
      // first match ends the search. A file that cannot be opened yields no lines.
      if (!(words >> name >> where) || name[0] == '#' || name != hubName) continue;
      answer->serverName = name;
      answer->address = where;
      break;
    }
    // Finding nothing is not an error: the call returns 0 with entries at 0 and a null lookup,
    // which SQL1_DestroyLbLookup accepts.
    if (answer->address.empty()) return 0;
  }
  *serverName = answer->serverName.c_str();
  *address = answer->address.c_str();
  *entries = 1;
  *lookup = answer.release();
  return 0;
}

extern "C" int SQL1_DestroyLbLookup(SQL1_LookupAnswer* lookup) {
  delete lookup;
  return 0;
}

// The log-on record of this process, built on the first call and the same for the rest of its
// life. sql1cpth recognises it by comparing all bytes, so the record must not be changed through
// the pointer; static storage makes the bytes not written here zero.
extern "C" const SQL1_Logon* sql1cpli(void) {
  static SQL1_Logon logon;
  static std::once_flag once;
  std::call_once(once, [] {
    memcpy(logon.user, "KSH", 3);
    unsigned char token[8];
    RAND_bytes(token, sizeof token);
    // Each byte becomes two hex digits at offset 2 * i, and the NUL written after them is
    // overwritten by the next pair: eight bytes give 16 digits.
    for (int i = 0; i < 8; ++i) snprintf(logon.password + 2 * i, 3, "%02x", token[i]);
    memcpy(logon.client, "KSHSRV", 6);
  });
  return &logon;
}

// The metrics' reason for a log-on refusal status.
static void countRefusal(int status) {
  // clang-format off
  static const struct { int status; MTR_LogonRefusal reason; } kReasons[] = {
      /* status                    reason */
      {SQL1_LOGON_NO_USER, MTR_LOGON_NO_USER},
      {SQL1_LOGON_UNKNOWN_USER, MTR_LOGON_UNKNOWN_USER},
      {SQL1_LOGON_BAD_PASSWORD, MTR_LOGON_BAD_PASSWORD},
      {SQL1_LOGON_DISABLED, MTR_LOGON_DISABLED},
      {SQL1_LOGON_EXPIRED, MTR_LOGON_EXPIRED}};
  // clang-format on
  for (const auto& row : kReasons)
    if (row.status == status) MTR_CountLogonRefusal(row.reason);
}

// Reads a field of up to 16 bytes that may be padded with blanks and need not end in a NUL. "KSH"
// followed by 13 blanks gives "KSH", and a field of blanks gives an empty string.
static std::string logonField(const char* field) {
  size_t n = strnlen(field, 16);
  while (n > 0 && field[n - 1] == ' ') --n;
  return std::string(field, n);
}

// Finds the hub a server path text names: the local hub, or the hub at its SOCKET address.
static int resolvePath(const char* text, std::shared_ptr<HDS_Hub>* hub) {
  // The text is a row of parts, each PROTOCOL:{body}, separated by blanks. "CT/DS:{SERVER=SRVR01
  // USER=KSH}" has no NCS part and so means the local hub; an added "NCS:{SOCKET=x}" selects the
  // hub at address x. The CT/DS part is required, but its body is not looked at.
  std::string_view path(text);
  bool sawDataServer = false;
  std::string socket;
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == ' ') ++pos;
    if (pos >= path.size()) break;
    // Both searches start at the current part; a closing brace found before ":{" means that the
    // part is malformed.
    size_t colon = path.find(":{", pos), close = path.find('}', pos);
    if (colon == std::string_view::npos || close == std::string_view::npos || close < colon)
      return failWith(SQL1_SYNTAX_ERROR, "malformed server path " + std::string(path));
    std::string_view protocol = path.substr(pos, colon - pos);
    std::string_view body = path.substr(colon + 2, close - colon - 2);
    if (protocol == "CT/DS") {
      sawDataServer = true;
    } else if (protocol == "NCS") {
      size_t key = body.find("SOCKET=");
      if (key == std::string_view::npos)
        return failWith(SQL1_SYNTAX_ERROR, "NCS part without SOCKET in " + std::string(path));
      // The address runs to the next blank or to the end of the body: in "SOCKET=a:1 X=2" the
      // blank is at 10, so 10 - 0 - 7 = 3 characters are taken, "a:1".
      size_t end = body.find(' ', key);
      socket =
          std::string(body.substr(key + 7, end == std::string_view::npos ? end : end - key - 7));
    } else {
      return failWith(SQL1_SYNTAX_ERROR, "unknown protocol " + std::string(protocol));
    }
    pos = close + 1;
  }
  if (!sawDataServer) return failWith(SQL1_SYNTAX_ERROR, "server path without CT/DS part");
  *hub = socket.empty() ? HDS_LocalHub() : HDS_FindHubByAddress(socket);
  // A closed hub is treated like a missing one, so a caller that gets 0 has a hub that was open at
  // this moment.
  if (!*hub || (*hub)->closed())
    return failWith(SQL1_NO_SERVER,
                    "no data server at " + (socket.empty() ? "the local hub" : socket));
  return 0;
}

extern "C" int sql1cpth(const char* serverPath, const void* logon, SQL1_Handle* out) {
  lastError.clear();
  if (!out || !serverPath || !logon) return failWith(SQL1_SYNTAX_ERROR, "bad path arguments");
  *out = SQL1_Handle{0, nullptr};
  std::shared_ptr<HDS_Hub> hub;
  if (int rc = resolvePath(serverPath, &hub)) return rc;
  if (int failure = hub->takeFailure()) return failWith(failure, "injected failure");
  std::string unreachable;
  // Comes before the log-on check, so that an unreachable hub is reported with its own status and
  // not as a refused log-on.
  if (int rc = hub->checkReachable(&unreachable)) return failWith(rc, std::move(unreachable));
  const SQL1_Logon* record = static_cast<const SQL1_Logon*>(logon);
  // Compares the whole record, so logon must point at a complete SQL1_Logon. The process's own
  // record skips the password check, as does any record on a hub that does not validate log-ons.
  bool trusted = memcmp(record, sql1cpli(), sizeof(SQL1_Logon)) == 0;
  if (!trusted && hub->validatesLogons()) {
    std::string user = logonField(record->user), password = logonField(record->password);
    int rc = hub->verifyLogon(user, password);
    // Overwrites the local copy of the password on both outcomes, before the refusal is traced or
    // returned.
    std::fill(password.begin(), password.end(), '\0');
    if (rc != 0) {
      RAS1_TRACE(RAS1_ERROR, "Logon of '%s' to hub %s refused, status %d", user.c_str(),
                 hub->name().c_str(), rc);
      countRefusal(rc);
      return failWith(rc, "logon refused");
    }
  }
  hub->counters.paths++;
  Path* p = paths.take();
  p->operations = &kPathOperations;
  setPathHub(p, std::move(hub));
  // A pooled path still has the values of its previous user.
  p->codePage = p->logonOptions = 0;
  *out = handleOf(p);
  return 0;
}

extern "C" int SQL1_LogonAnswersAtOnce(const char* serverPath, const void* logon) {
  if (!serverPath || !logon) return 0;
  std::shared_ptr<HDS_Hub> hub;
  if (resolvePath(serverPath, &hub) != 0) return 0;
  const SQL1_Logon* record = static_cast<const SQL1_Logon*>(logon);
  // The same two cases in which sql1cpth skips verifyLogon: no password work is due, so only the
  // hub's dialect decides. Otherwise the hub is asked about this user and password. A path that
  // cannot be resolved has already given 0.
  if (memcmp(record, sql1cpli(), sizeof(SQL1_Logon)) == 0 || !hub->validatesLogons())
    return hub->dialect() == HDS_DIALECT_SQLITE ? 1 : 0;
  std::string user = logonField(record->user), password = logonField(record->password);
  bool atOnce = hub->answersLogonAtOnce(user, password);
  std::fill(password.begin(), password.end(), '\0');
  return atOnce ? 1 : 0;
}

extern "C" int SQL1_StoreAnswersAtOnce(const char* serverPath) {
  if (!serverPath) return 0;
  std::shared_ptr<HDS_Hub> hub;
  if (resolvePath(serverPath, &hub) != 0) return 0;
  return hub->dialect() == HDS_DIALECT_SQLITE ? 1 : 0;
}

// ---- test and host facing API ------------------------------------------------------------------
extern "C" int SQL1_RegisterHub(const char* hubName, const char* serverName,
                                const char* databasePath, const char* address, int flags) {
  if (!hubName || !databasePath) return SQL1_SYNTAX_ERROR;
  auto hub = std::make_shared<HDS_Hub>(hubName, serverName ? serverName : hubName, databasePath,
                                       address ? address : "", (flags & SQL1_HUB_LOCAL) != 0);
  std::string error;
  // Opened before it is registered, so that other threads cannot find a hub that failed to open.
  if (int rc = hub->open(&error)) {
    RAS1_TRACE(RAS1_ERROR, "Hub %s not opened: %s", hubName, error.c_str());
    return failWith(rc, error);
  }
  return HDS_RegisterHub(std::move(hub));
}

extern "C" int SQL1_HubIsNew(const char* hubName) {
  auto hub = hubName ? HDS_FindHub(hubName) : nullptr;
  // An unknown or null name gives 0 as well, so 0 does not prove that the hub exists.
  return hub && hub->created() ? 1 : 0;
}

extern "C" int SQL1_GetHubChanges(const char* hubName, unsigned long* changes) {
  auto hub = hubName ? HDS_FindHub(hubName) : nullptr;
  if (!hub || !changes) return SQL1_NOT_FOUND;
  *changes = hub->changes();
  return 0;
}

extern "C" int SQL1_UnregisterHub(const char* hubName) {
  return hubName ? HDS_UnregisterHub(hubName) : SQL1_NOT_FOUND;
}

extern "C" int SQL1_SetHubAttribute(const char* hubName, int id, int value) {
  auto hub = hubName ? HDS_FindHub(hubName) : nullptr;
  if (!hub) return SQL1_NOT_FOUND;
  hub->setAttribute(id, value);
  return 0;
}

extern "C" int SQL1_InjectFailure(const char* hubName, int status, int count) {
  auto hub = hubName ? HDS_FindHub(hubName) : nullptr;
  if (!hub) return SQL1_NOT_FOUND;
  // The range 150 to 199 is enforced only when there is something to inject; with a count of 0 the
  // status is not checked.
  if (count > 0 && (status < 150 || status > 199)) return SQL1_SYNTAX_ERROR;
  hub->injectFailure(status, count);
  return 0;
}

extern "C" int SQL1_AddUser(const char* hubName, const char* user, const char* password,
                            int flags) {
  auto hub = hubName ? HDS_FindHub(hubName) : nullptr;
  if (!hub) return SQL1_NOT_FOUND;
  // 16 bytes is also the most logonField reads from a log-on record, so a longer name or password
  // could never match. An empty password passes this check, a null one does not.
  if (!user || !*user || strlen(user) > 16 || !password || strlen(password) > 16)
    return SQL1_BAD_VALUE;
  return hub->addUser(user, password, flags);
}

extern "C" int SQL1_ExecuteScript(const char* hubName, const char* scriptPath) {
  auto hub = hubName ? HDS_FindHub(hubName) : nullptr;
  if (!hub) return SQL1_NOT_FOUND;
  std::string error;
  int rc = HDS_ExecuteScriptFile(hub.get(), scriptPath, &error);
  return rc == 0 ? 0 : failWith(rc, std::move(error));
}

extern "C" int SQL1_SeedDemoHub(const char* hubName, const char* demoDir, const char* password) {
  // Checked first, so that a missing password fails before the script has changed anything. Later
  // failures stop at the step that failed and do not undo the earlier ones.
  if (!password || !*password) return failWith(SQL1_BAD_VALUE, "the demo needs a password");
  std::string script = std::string(demoDir ? demoDir : "demo") + "/seed.sql";
  if (int rc = SQL1_ExecuteScript(hubName, script.c_str())) return rc;
  if (int rc = SQL1_AddUser(hubName, "sysadmin", password, 0)) return rc;
  return SQL1_AddUser(hubName, "viewer", password, 0);
}

extern "C" int SQL1_GetCounters(const char* hubName, SQL1_Counters* counters) {
  auto hub = hubName ? HDS_FindHub(hubName) : nullptr;
  if (!hub || !counters) return SQL1_NOT_FOUND;
  // The counters are loaded one after another, so while other threads work the five values need
  // not belong to the same moment.
  counters->lookups = hub->counters.lookups.load();
  counters->paths = hub->counters.paths.load();
  counters->attributeReads = hub->counters.attributeReads.load();
  counters->prepares = hub->counters.prepares.load();
  counters->opens = hub->counters.opens.load();
  return 0;
}

extern "C" unsigned long SQL1_NodeStatusChanges(void) {
  return HDS_NodeStatusChanges();
}

extern "C" const char* SQL1_LastError(void) {
  // Points into this thread's own string: a later call on the thread that fails or clears the text
  // invalidates it, so a caller that needs it longer must copy it.
  return lastError.c_str();
}
