// request/request_list.cpp: the process-wide list of live requests, the expiry scout, the
// completion exit, and a request's construction, logon and end.
// Every walk of requestList holds requestListMutex; see the lock order in request.h.
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/anc1.h"
#include "platform/bss1.h"
#include "platform/cnt1.h"
#include "platform/metrics.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/request.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshreq);

KFA_ResolveThruNode_t KFA_ResolveThruNode = nullptr;

namespace {

// A recursive lock that spins briefly before it sleeps. Every request takes requestListMutex when
// it is made and when it ends, for a few hundred nanoseconds; glibc's recursive mutexes never
// spin, so each of those takes that met another would sleep in the kernel and wait to be woken.
class RecursiveSpinningLock {
 public:
  RecursiveSpinningLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  // Never destroyed: threads may still end requests while the process exits.
  void lock() {
    // Only the holder writes _owner and _held, so a thread sees itself there only while it holds.
    if (_held.load(std::memory_order_relaxed) &&
        pthread_equal(_owner.load(std::memory_order_relaxed), pthread_self())) {
      ++_depth;
      return;
    }
    pthread_mutex_lock(&_mutex);
    _owner.store(pthread_self(), std::memory_order_relaxed);
    _held.store(true, std::memory_order_relaxed);
    _depth = 1;
  }
  void unlock() {
    if (--_depth != 0) return;
    _held.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&_mutex);
  }

 private:
  pthread_mutex_t _mutex;
  std::atomic<pthread_t> _owner{};
  std::atomic<bool> _held{false};
  int _depth = 0;  // under _mutex
};

LinkedList* requestList = nullptr;
// Recursive: the scout and the stop delete requests while they walk, and the destructor takes it.
RecursiveSpinningLock requestListMutex;
EventRecord requestListTimer;
int requestExpiry = 3600;
pthread_t requestListThreadID;
bool scoutStarted = false;
// Set when the stop begins: running requests end their sub-requests, and every deletion wakes the
// stopping thread so that it waits only as long as a request is still running.
std::atomic<bool> stopping{false};

// How often the scout looks for expired persisted requests (KSH_REQUEST_SCOUT_SECONDS).
int scoutSeconds = 60;
const int kActiveWaitSeconds = 10;

int now() {
  time_t seconds;
  BSS1_GetTime(&seconds);
  return static_cast<int>(seconds);
}

struct timespec deadlineIn(int seconds) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += seconds;
  return deadline;
}

// The scout's and the stop's traces show this only when detail, flow and error are all on.
bool describeRequests() {
  unsigned level = RAS1_LEVEL();
  return (level & (RAS1_ERROR | RAS1_FLOW | RAS1_DETAIL)) == (RAS1_ERROR | RAS1_FLOW | RAS1_DETAIL);
}

}  // namespace

bool WSQL_Request::stopRequested() {
  return stopping.load(std::memory_order_relaxed);
}

void WSQL_Request::traceText(char* out, size_t size) {
  out[0] = '\0';
  if (!describeRequests()) return;
  snprintf(out, size, "%s %.16s[%.16s] (%p) %d", _table != nullptr ? _table->name : "", _userid,
           _client, static_cast<void*>(this), _handle);
}

WSQL_Request::WSQL_Request(WSQL_Hub* hub, WSQL_HttpServer* conn)
    : _table(nullptr),
      _select(nullptr),
      _subSelect(nullptr),
      _parseResults(false),
      _historyTable(false),
      _flags(0),
      _hub(hub),
      _credentials(nullptr),
      _reqt(nullptr),
      _handle(0),
      _expiry(0),
      _conn(conn),
      _state(0),
      _exit{0, nullptr, nullptr},
      _eventReady(false) {
  _sql[0] = '\0';
  _thruNode[0] = '\0';
  memset(_userid, 0, sizeof _userid);
  memset(_password, 0, sizeof _password);
  memset(_client, 0, sizeof _client);
  memset(&_event, 0, sizeof _event);
  setExpiry();
  if (ANC1_ReserveAlias(&_handle, this) != 0) _handle = 0;
  _state |= WSQL_RS_ATTACHED;
  requestListMutex.lock();
  if (requestList != nullptr) (void)requestList->AppendEntry(this, &_listed);
  requestListMutex.unlock();
}

WSQL_Request::~WSQL_Request() {
  requestListMutex.lock();
  _state &= ~WSQL_RS_ATTACHED;
  if (_handle != 0) (void)ANC1_ReleaseAlias(_handle);
  // The list is deleted only once empty, so a listed request's element is in the list there is.
  if (requestList != nullptr && _listed != nullptr) requestList->RemoveElement(_listed);
  _listed = nullptr;
  requestListMutex.unlock();
  delete _subSelect;
  _subSelect = nullptr;
  delete _select;
  _select = nullptr;
  if (_historyTable) delete _table;
  _table = nullptr;
  memset(_password, 0, sizeof _password);
  if (stopping.load(std::memory_order_relaxed) && !(_state & WSQL_RS_CANCELLED))
    EventRecord_Post(&requestListTimer, 4);
  if ((_flags & WSQL_RQ_ASYNC) && _eventReady) {
    pthread_mutex_lock(&_event.mutex);
    if (_state & WSQL_RS_CANCELLED) {
      _state &= ~WSQL_RS_CANCELLED;
      RAS1_TRACE(RAS1_FLOW, "Signal term wait (%p) %d", static_cast<void*>(this), 4);
      EventRecord_Post(&requestListTimer, 4);
    }
    pthread_mutex_unlock(&_event.mutex);
    EventRecord_Destroy(&_event);
  }
}

void WSQL_Request::setExpiry() {
  _expiry = now() + requestExpiry;
  RAS1_TRACE(RAS1_FLOW, "_expiry set to %d", _expiry.load());
}

void WSQL_Request::detach() {
  requestListMutex.lock();
  _state &= ~WSQL_RS_ATTACHED;
  requestListMutex.unlock();
}

void WSQL_Request::finish(WSQL_Request* request, STC1_ status) {
  if (!request->persisted() || status != 0) {
    (void)request->Done(static_cast<int>(status));
    delete request;
  } else {
    request->detach();
  }
}

namespace {

// Persisted requests alive, for the metrics: one walk of the list, at each scrape.
long persistedAlive() {
  long count = 0;
  requestListMutex.lock();
  if (requestList != nullptr) {
    LinkedListIter iter(requestList);
    while (WSQL_Request* request = static_cast<WSQL_Request*>(iter.Next()))
      if (request->persisted()) ++count;
  }
  requestListMutex.unlock();
  return count;
}

}  // namespace

int WSQL_Request::initialize() {
  MTR_SetGaugeReader(MTR_PERSISTED_REQUESTS, persistedAlive);
  requestListMutex.lock();
  // Every operation on the list, iterator steps included, runs under requestListMutex, so the
  // list needs no lock of its own (two fewer lock round trips per request).
  requestList = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  EventRecord_Init(&requestListTimer);
  if (BSS1_GetEnv("KSH_REQUEST_EXPIRY", nullptr) != nullptr) {
    // Ten years at most, so that the expiry time of a request stays within its int.
    requestExpiry = static_cast<int>(BSS1_GetEnvNumber("KSH_REQUEST_EXPIRY", 3600, 0, 315360000));
    RAS1_TRACE(RAS1_FLOW, "Request expiry interval set to %d seconds", requestExpiry);
  }
  scoutSeconds = static_cast<int>(BSS1_GetEnvNumber("KSH_REQUEST_SCOUT_SECONDS", 60, 1, 3600));
  int rc = pthread_create(&requestListThreadID, nullptr, deleteExpiredRequests, requestList);
  scoutStarted = rc == 0;
  stopping = false;
  requestListMutex.unlock();

  char errorText[CNT1_ERROR_TEXT_SIZE] = "";
  void* function = nullptr;
  if (CNT1_Load("KFAPRB", "KFARSVTN", &function, errorText) != 0) {
    RAS1_TRACE(RAS1_DETAIL, "KFA_ResolveThruNode not initialized - CNT1 load error - %s",
               errorText);
    KFA_ResolveThruNode = nullptr;
  } else {
    KFA_ResolveThruNode = reinterpret_cast<KFA_ResolveThruNode_t>(function);
  }
  return rc;
}

void* WSQL_Request::deleteExpiredRequests(void* listArgument) {
  LinkedList* list = static_cast<LinkedList*>(listArgument);
  for (;;) {
    struct timespec deadline = deadlineIn(scoutSeconds);
    int code = 0;
    int rc = kglvmtwf(&requestListTimer, &code, &deadline);
    if (rc == -1) rc = errno;
    if (rc == ETIMEDOUT) rc = KSH_TIMED_OUT;
    if (!(rc == KSH_TIMED_OUT && code == 0)) {
      RAS1_TRACE(RAS1_FLOW, "Signal received: exiting rc=%d code=%d", rc, code);
      break;
    }
    int current = now();
    RAS1_TRACE(RAS1_FLOW, "Scouting for expired requests - Wakeup at %d/%d rc=%d code=%d", current,
               scoutSeconds, rc, code);
    requestListMutex.lock();
    {
      LinkedListIter iter(list);
      char text[160];
      while (WSQL_Request* request = static_cast<WSQL_Request*>(iter.Next())) {
        request->traceText(text, sizeof text);
        if (!(request->_state & WSQL_RS_PERSISTED)) {
          RAS1_TRACE(RAS1_DETAIL, "Skipping Non-Persisted Request %s", text);
        } else if (current < request->_expiry) {
          RAS1_TRACE(RAS1_DETAIL, "Skipping Non-Expired Persist Request %s", text);
        } else if (!(request->_state & WSQL_RS_ATTACHED)) {
          RAS1_TRACE(RAS1_FLOW, "Deleting Expired Persist Request %s", text);
          request->Done(0);
          delete request;
        } else if (request->_flags & WSQL_RQ_ASYNC) {
          pthread_mutex_lock(&request->_event.mutex);
          if (request->_state & WSQL_RS_WAITING) {
            RAS1_TRACE(RAS1_FLOW, "Signal Cancel Persist Request status=>%d %s", KSH_CANCELLED,
                       text);
            request->_event.code = KSH_CANCELLED;
            request->_event.flag = 1;
            pthread_cond_signal(&request->_event.cond);
            request->_state &= ~WSQL_RS_PERSISTED;
          } else {
            RAS1_TRACE(RAS1_FLOW, "Skipping Active Expired Persist Asynch Request %s", text);
          }
          pthread_mutex_unlock(&request->_event.mutex);
        } else {
          RAS1_TRACE(RAS1_FLOW, "Skipping Active Expired Persist Request %s", text);
        }
      }
    }
    requestListMutex.unlock();
  }
  return nullptr;
}

int WSQL_Request::terminate() {
  requestListMutex.lock();
  stopping = true;
  requestListMutex.unlock();
  if (requestList == nullptr) return 0;
  EventRecord_Post(&requestListTimer, 1);
  if (scoutStarted) {
    (void)pthread_join(requestListThreadID, nullptr);
    scoutStarted = false;
  }

  bool active = false;
  requestListMutex.lock();
  {
    LinkedListIter iter(requestList);
    char text[160];
    while (WSQL_Request* request = static_cast<WSQL_Request*>(iter.Next())) {
      request->traceText(text, sizeof text);
      if ((request->_flags & WSQL_RQ_ASYNC) && request->_eventReady) {
        pthread_mutex_lock(&request->_event.mutex);
        if (request->_state & WSQL_RS_WAITING) {
          RAS1_TRACE(RAS1_FLOW, "Signal Cancel status=>%d %s", KSH_CANCELLED, text);
          request->_event.code = KSH_CANCELLED;
          request->_event.flag = 1;
          pthread_cond_signal(&request->_event.cond);
          request->_state &= ~WSQL_RS_PERSISTED;
          request->_state |= WSQL_RS_CANCELLED;
          pthread_mutex_unlock(&request->_event.mutex);
          RAS1_TRACE(RAS1_FLOW, "Wait on request cancel to Complete %s", text);
          // The waiter deletes the request on its own thread, and its destructor takes
          // requestListMutex before it posts code 4; the walk's iterator keeps the list safe.
          struct timespec deadline = deadlineIn(1);
          int code = 0;
          requestListMutex.unlock();
          int rc = kglvmtwf(&requestListTimer, &code, &deadline);
          requestListMutex.lock();
          RAS1_TRACE(RAS1_FLOW, "Request cancel wait Completed rc=%d code=%d. %s", rc, code, text);
          continue;
        }
        pthread_mutex_unlock(&request->_event.mutex);
      }
      if ((request->_state & WSQL_RS_PERSISTED) && !(request->_state & WSQL_RS_ATTACHED)) {
        RAS1_TRACE(RAS1_FLOW, "Deleting Inactive Persist Request %s", text);
        request->Done(0);
        delete request;
      } else if (request->_state & WSQL_RS_PERSISTED) {
        RAS1_TRACE(RAS1_FLOW, "Skipping Active Persist Request %s", text);
        active = true;
      } else {
        RAS1_TRACE(RAS1_FLOW, "Skipping Active Request %s", text);
        active = true;
      }
    }
  }
  requestListMutex.unlock();

  int wait = 0;
  if (active) {
    wait = kActiveWaitSeconds;
    RAS1_TRACE(RAS1_FLOW, "Waiting %d seconds for Active Request(s) to complete", wait);
  } else {
    RAS1_TRACE(RAS1_DETAIL, "Yielding requestList");
  }
  // Woken by each deletion: running requests end their sub-requests once the stop began, so the
  // wait is only as long as the slowest of them, at most the deadline.
  struct timespec deadline = deadlineIn(wait);
  while (active) {
    int code = 0;
    if (kglvmtwf(&requestListTimer, &code, &deadline) != 0) break;
    requestListMutex.lock();
    active = requestList->Count() > 0;
    requestListMutex.unlock();
  }

  requestListMutex.lock();
  bool left = false;
  {
    LinkedListIter iter(requestList);
    while (WSQL_Request* request = static_cast<WSQL_Request*>(iter.Next())) {
      left = true;
      RAS1_TRACE(RAS1_FLOW, "Active Request detected (%p) %d a=%d p=%d",
                 static_cast<void*>(request), request->_handle,
                 (request->_state.load() & WSQL_RS_ATTACHED) != 0,
                 (request->_state.load() & WSQL_RS_PERSISTED) != 0);
    }
  }
  if (!left) {
    delete requestList;
    requestList = nullptr;
    EventRecord_Destroy(&requestListTimer);
  }
  requestListMutex.unlock();
  return 0;
}

int WSQL_Request::persistedCount(const char* userid) {
  char user[16] = {0};
  if (userid != nullptr) memcpy(user, userid, strnlen(userid, sizeof user));
  int count = 0;
  requestListMutex.lock();
  if (requestList != nullptr) {
    LinkedListIter iter(requestList);
    while (WSQL_Request* request = static_cast<WSQL_Request*>(iter.Next()))
      if ((request->_state & WSQL_RS_PERSISTED) && memcmp(request->_userid, user, 16) == 0) ++count;
  }
  requestListMutex.unlock();
  return count;
}

int WSQL_Request::persistLimit() {
  return static_cast<int>(BSS1_GetEnvNumber("KSH_PERSIST_MAX", 64, 0, 1000000));
}

WSQL_Request* WSQL_Request::locateRequest(unsigned handle, WSQL_HttpServer* conn) {
  requestListMutex.lock();
  void* object = nullptr;
  WSQL_Request* request = nullptr;
  if (ANC1_ConvertAlias(handle, &object) == 0) {
    request = static_cast<WSQL_Request*>(object);
    request->_conn = conn;
    request->_state |= WSQL_RS_ATTACHED;
  }
  requestListMutex.unlock();
  return request;
}

WSQL_Request* WSQL_Request::locateRequest(unsigned handle, WSQL_HttpServer* conn,
                                          const char* user) {
  requestListMutex.lock();
  void* object = nullptr;
  WSQL_Request* request = nullptr;
  if (ANC1_ConvertAlias(handle, &object) == 0) {
    WSQL_Request* found = static_cast<WSQL_Request*>(object);
    char given[16] = {0};
    if (user != nullptr) memcpy(given, user, strnlen(user, sizeof given));
    // Only the creator continues it, and never while another connection holds it.
    if (memcmp(given, found->_userid, sizeof given) == 0 && !(found->_state & WSQL_RS_ATTACHED)) {
      request = found;
      request->_conn = conn;
      request->_state |= WSQL_RS_ATTACHED;
    } else {
      RAS1_TRACE(RAS1_ERROR, "Request handle %u refused for user %.16s", handle, given);
    }
  }
  requestListMutex.unlock();
  return request;
}

// The parameter is the request's handle, not its address: a request whose wait timed out may be
// gone when its open completes, and only the alias table (read under requestListMutex, which the
// destructor takes to release the handle) can say so without touching freed memory.
void WSQL_Request::Exit(long status, void* parameter) {
  unsigned handle = static_cast<unsigned>(reinterpret_cast<uintptr_t>(parameter));
  (void)PFM1_Guard(&RAS1__unit, __LINE__, "Request Exit", 0, [&]() -> STC1_ {
    requestListMutex.lock();
    void* object = nullptr;
    if (handle != 0 && ANC1_ConvertAlias(handle, &object) == 0 && object != nullptr) {
      WSQL_Request* request = static_cast<WSQL_Request*>(object);
      RAS1_TRACE(RAS1_FLOW, "Signal request status=%d %s %.16s[%.16s] (%p) %d",
                 static_cast<int>(status), request->_table ? request->_table->name : "",
                 request->_userid, request->_client, object, request->_handle);
      EventRecord_Post(&request->_event, static_cast<int>(status));
    } else {
      RAS1_TRACE(RAS1_ERROR, "Request Exit alias %d object(%p) != parm(%p) reqStatus %d ", handle,
                 object, parameter, static_cast<int>(status));
    }
    requestListMutex.unlock();
    return 0;
  });
}

STC1_ WSQL_Request::InitializeAuxReq(const char* sql) {
  delete _select;
  _select = new DS_SQLSelect(_hub, const_cast<char*>(sql));
  return 0;
}

STC1_ WSQL_Request::Process(const char*) {
  return 0;
}

STC1_ WSQL_Request::verifyUser() {
  char user[17];
  size_t length = _credentials != nullptr ? strnlen(_credentials, sizeof user - 1) : 0;
  memcpy(user, _credentials, length);
  user[length] = '\0';
  int rc = _hub->verifyUser(user[0] != '\0' ? user : nullptr);
  uint32_t methods = _reqt != nullptr ? _reqt->methods : 0;
  // Methods that change the hub need a user on the Update list.
  if (methods & WSQL_HUB_CHANGING_METHODS) return rc == 2 ? KSH_OK : KSH_REFUSED;
  return rc == 3 ? KSH_REFUSED : KSH_OK;
}

STC1_ WSQL_Request::Done(int status) {
  if (_subSelect != nullptr) {
    BSS1_GetLock(&_subSelect->_lock);
    (void)_subSelect->close();
    (void)_subSelect->drop();
    BSS1_ReleaseLock(&_subSelect->_lock);
  }
  if (_select != nullptr) {
    BSS1_GetLock(&_select->_lock);
    if (_select->_phase == DS_PHASE_OPEN && status != static_cast<int>(KSH_CANCELLED))
      (void)_select->close();
    (void)_select->drop();
    BSS1_ReleaseLock(&_select->_lock);
  }
  return 0;
}
