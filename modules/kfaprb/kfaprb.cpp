// modules/kfaprb/kfaprb.cpp: the thru-node resolver. Answers the node through which a managed
// system is reached now, from the hub's node status table (O4SRV.INODESTS, column THRUNODE), so
// that a request follows an agent that switched servers. Prepared queries are pooled: a call takes
// one (or prepares one), uses it alone and gives it back; a query whose call failed is dropped.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "platform/bss1.h"
#include "platform/sql1.h"

namespace {

// The hub whose tables answer: the local hub unless KSH_KFA_SERVER_PATH names another path.
const char kLocalPath[] = "CT/DS:{SERVER=SRVR01 USER=KSH}";
char kQuery[] = "SELECT THRUNODE FROM O4SRV.INODESTS WHERE NODE = ?";
const size_t kNodeSize = 33;

struct Query {
  SQL1_Handle path, statement, request, cursor;
  sqlda* input;
  sqlda* output;
  bool ready;
  Query* next;
};

pthread_mutex_t poolMutex = PTHREAD_MUTEX_INITIALIZER;
Query* pool = nullptr;

Query* takeQuery() {
  pthread_mutex_lock(&poolMutex);
  Query* q = pool;
  if (q != nullptr) pool = q->next;
  pthread_mutex_unlock(&poolMutex);
  if (q == nullptr) q = static_cast<Query*>(calloc(1, sizeof(Query)));
  return q;
}

void giveBack(Query* q) {
  pthread_mutex_lock(&poolMutex);
  q->next = pool;
  pool = q;
  pthread_mutex_unlock(&poolMutex);
}

void dropQuery(Query& query) {
  if (query.request.object != nullptr) (void)SQL1_Free(&query.request);
  if (query.statement.object != nullptr) (void)SQL1_Free(&query.statement);
  if (query.path.object != nullptr) (void)SQL1_Free(&query.path);
  Query* next = query.next;
  memset(&query, 0, sizeof query);
  query.next = next;
}

int prepareQuery(Query& query) {
  if (query.ready) return 0;
  const char* path = BSS1_GetEnv("KSH_KFA_SERVER_PATH", kLocalPath);
  int rc = sql1cpth(path, sql1cpli(), &query.path);
  if (rc == 0) rc = SQL1_Prepare(query.path, kQuery, &query.statement);
  if (rc == 0)
    rc = SQL1_CreateRequest(query.path, query.statement, 0, nullptr, 1, &query.request,
                            &query.cursor);
  if (rc == 0) rc = SQL1_DescribeInput(query.request, &query.input);
  if (rc == 0) rc = SQL1_DescribeOutput(query.cursor, &query.output);
  if (rc == 0 && (query.input == nullptr || query.input->sqln < 1 || query.output == nullptr ||
                  query.output->sqld < 1))
    rc = SQL1_SYNTAX_ERROR;
  if (rc != 0) {
    dropQuery(query);
    return rc;
  }
  query.ready = true;
  return 0;
}

// Binds node (trailing blanks dropped by the data server) to the query's one marker.
void bindNode(Query& query, const char* node) {
  sqlvar& marker = query.input->sqlvar[0];
  size_t length = strnlen(node, kNodeSize - 1);
  if (length > static_cast<size_t>(marker.sqlmaxlen))
    length = static_cast<size_t>(marker.sqlmaxlen);
  memset(marker.sqldata, ' ', static_cast<size_t>(marker.sqlmaxlen));
  memcpy(marker.sqldata, node, length);
  marker.sqllen = marker.sqltype == SQL1_TYPE_CHAR || marker.sqltype == SQL1_TYPE_NCHAR
                      ? marker.sqlmaxlen
                      : static_cast<int16_t>(length);
  marker.sqlind = 0;
}

int resolve(Query& query, const char* node, char* result) {
  int rc = prepareQuery(query);
  if (rc != 0) return rc;
  bindNode(query, node);
  rc = SQL1_Open(query.request, query.input);
  if (rc == 0) {
    rc = SQL1_Fetch(query.cursor, query.output);
    if (rc == 0) {
      const sqlvar& column = query.output->sqlvar[0];
      int length = column.sqlind < 0 ? 0 : column.sqllen;
      if (length > static_cast<int>(kNodeSize) - 1) length = static_cast<int>(kNodeSize) - 1;
      while (length > 0 && column.sqldata[length - 1] == ' ') --length;
      memcpy(result, column.sqldata, static_cast<size_t>(length));
      result[length] = '\0';
      if (length == 0) rc = SQL1_NOT_FOUND;
    }
    (void)SQL1_Close(query.request);
  }
  if (rc == SQL1_END_OF_ROWS) rc = SQL1_NOT_FOUND;
  if (rc != 0 && rc != SQL1_NOT_FOUND) dropQuery(query);  // a broken path: prepare afresh
  return rc;
}

}  // namespace

// Writes the thru-node of node (at most 32 characters) into result (33 bytes, always
// terminated). 0 when one is known; otherwise non-zero with result empty.
extern "C" __attribute__((visibility("default"))) int KFARSVTN(const char* node, char* result) {
  if (result == nullptr) return SQL1_SYNTAX_ERROR;
  result[0] = '\0';
  if (node == nullptr || *node == '\0') return SQL1_NOT_FOUND;
  Query* query = takeQuery();
  if (query == nullptr) return SQL1_NO_ROOM;
  int rc;
  // The caller is C: nothing may leave this entry as an exception, and the query must go back to
  // the pool whatever happens (a want of memory inside the SQL client throws).
  try {
    rc = resolve(*query, node, result);
  } catch (...) {
    dropQuery(*query);
    rc = SQL1_NO_ROOM;
  }
  giveBack(query);
  if (rc != 0) result[0] = '\0';
  return rc;
}
