// request/ds_request.cpp: the life of a data-source statement after log-on: create, open, close,
// drop, fetch and value extraction, and the transaction form. Every data-server failure is
// reported to the hub, where only communication failures (150..199) have an effect.
#include <string.h>

#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"

// Moves one statement through the phases PATH, CREATED and OPEN. Every step tests _phase first and
// answers -1 when called out of order. create prepares the statement and makes the request, open
// runs it, fetch fills _output for the two extraction methods, and close and drop walk back. When
// create or open fails, a private path is freed and the phase falls to NONE, so a new login is
// needed; on the global path the phase stays PATH.
RAS1_DEFINE_UNIT(kshdsrq);

DS_SQLRequest::DS_SQLRequest(WSQL_Hub* hub, char* sqlText)
    : _phase(DS_PHASE_NONE),
      _cursor{0, nullptr},
      _cursorRef(&_cursor),
      _path{0, nullptr},
      _statement{0, nullptr},
      _request{0, nullptr},
      _input(nullptr),
      _output(nullptr),
      _sqlText(sqlText),
      _useGlobalPath(0),
      _hub(hub) {
  // _logon is 48 bytes, three fields of 16, so sql1cpli() must point to at least that many.
  memcpy(_logon, sql1cpli(), sizeof _logon);
  BSS1_InitializeLock(&_lock);
}

DS_SQLRequest::~DS_SQLRequest() {
  // The order matters: close leaves the phase at CREATED, which lets the next line drop the
  // request.
  if (_phase == DS_PHASE_OPEN) (void)close();
  if (_phase == DS_PHASE_CREATED) (void)drop();
  if (SQL1_HandleValid(_statement)) (void)SQL1_Free(&_statement);  // the path may be gone already
  if (_phase != DS_PHASE_NONE && _useGlobalPath == 0) freePrivatePath();
  clearLogon();
  BSS1_DestroyLock(&_lock);
}

void DS_SQLRequest::freePrivatePath() {
  int rc = SQL1_Free(&_path);
  if (rc != 0) (void)_hub->setGlobalPathStatus(rc);
  // Set whatever SQL1_Free returned, so the path is not freed a second time by the destructor.
  _phase = DS_PHASE_NONE;
}

int DS_SQLRequest::create(int option, SQL1_Exit* exit) {
  if (_phase != DS_PHASE_PATH) return -1;
  RAS1_TRACE(RAS1_FLOW, "SQL: ~%s~\n", _sqlText != nullptr ? _sqlText : "");
  // Each step runs only after a 0, so rc keeps the first failure.
  int rc = SQL1_Prepare(_path, _sqlText != nullptr ? _sqlText : "", &_statement);
  if (rc == 0) rc = SQL1_CreateRequest(_path, _statement, option, exit, 1, &_request, _cursorRef);
  if (rc == 0) rc = SQL1_DescribeInput(_request, &_input);
  if (rc == 0) rc = SQL1_DescribeOutput(_cursor, &_output);
  if (rc == 0) {
    _phase = DS_PHASE_CREATED;
    return 0;
  }
  RAS1_TRACE(RAS1_ERROR, "Error: unable to create request; rc = <%d>", rc);
  // What was made before the failing step would otherwise outlive the request unused.
  if (SQL1_HandleValid(_request)) (void)SQL1_Free(&_request);
  if (SQL1_HandleValid(_statement)) (void)SQL1_Free(&_statement);
  _cursor = SQL1_Handle{0, nullptr};
  _input = nullptr;
  _output = nullptr;
  (void)_hub->setGlobalPathStatus(rc);
  if (_useGlobalPath == 0) freePrivatePath();
  return rc;
}

int DS_SQLRequest::open() {
  if (_phase != DS_PHASE_CREATED) return -1;
  int rc = SQL1_Open(_request, _input);
  if (rc == 0) {
    _phase = DS_PHASE_OPEN;
    return 0;
  }
  RAS1_TRACE(RAS1_ERROR, "SQL <%s> open failed. %d", _sqlText != nullptr ? _sqlText : "", rc);
  (void)drop();
  (void)_hub->setGlobalPathStatus(rc);
  // drop has already run, while the phase was still CREATED and the path still existed.
  if (_useGlobalPath == 0) freePrivatePath();
  return rc;
}

int DS_SQLRequest::close() {
  if (_phase != DS_PHASE_OPEN) return -1;
  int rc = SQL1_Close(_request);
  // The phase steps back even after a failure, so the destructor goes on to drop instead of
  // closing again.
  _phase = DS_PHASE_CREATED;
  if (rc != 0) (void)_hub->setGlobalPathStatus(rc);
  return rc;
}

int DS_SQLRequest::drop() {
  if (_phase != DS_PHASE_CREATED) return -1;
  int rc = SQL1_Free(&_request);
  _cursor = SQL1_Handle{0, nullptr};
  _input = nullptr;  // owned by the freed request
  _output = nullptr;
  _phase = DS_PHASE_PATH;
  if (rc != 0) (void)_hub->setGlobalPathStatus(rc);
  return rc;
}

int DS_SQLSelect::fetch() {
  if (_phase != DS_PHASE_OPEN) return -1;
  int rc = SQL1_Fetch(_cursor, _output);
  // The end of the rows (514) passes here too; being outside 150..199 it leaves the hub unchanged.
  if (rc != 0) (void)_hub->setGlobalPathStatus(rc);
  return rc;
}

int DS_SQLSelect::GetOutputValue(int index, void* destination) {
  if (_phase != DS_PHASE_OPEN || _output == nullptr || index < 0 || index >= _output->sqld ||
      destination == nullptr)
    return -1;
  const sqlvar& column = _output->sqlvar[index];
  // Copies sqllen bytes and adds no terminator, so destination needs that much room; a zero length
  // leaves it untouched and still returns 0.
  if (column.sqllen > 0) memcpy(destination, column.sqldata, static_cast<size_t>(column.sqllen));
  return 0;
}

int DS_SQLSelect::GetOutputNull(int index) {
  if (_phase != DS_PHASE_OPEN || _output == nullptr || index < 0 || index >= _output->sqld)
    return -1;
  // A negative indicator marks null: -1 gives 1, 0 gives 0.
  return _output->sqlvar[index].sqlind < 0 ? 1 : 0;
}

int DS_SQLTransaction::executeTransaction() {
  int rc = open();
  // A failed open leaves nothing to close.
  if (rc == 0) rc = close();
  if (rc != 0) (void)_hub->setGlobalPathStatus(rc);
  return rc;
}
