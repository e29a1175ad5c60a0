// request/result_fetch.cpp: Fetch (SOAP output), WriteResponse (query-string document),
// buildEventsXML (situation events) and GetResults (typed rows for the hub cache).
// Runs on the thread that owns the request.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/bss1.h"
#include "platform/kdh1.h"
#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/hub_cache.h"
#include "request/request.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshfet);

namespace {

int findColumn(sqlda* output, const char* name) {
  char buffer[32];
  for (int i = 0; i < output->sqld; ++i) {
    WSQL_ResultColumnName(output->sqlvar[i], buffer, sizeof buffer);
    if (strcmp(buffer, name) == 0) return i;
  }
  return -1;
}

// Column i of the current row without trailing blanks, terminated in out.
void columnText(sqlda* output, int i, char* out, size_t size) {
  out[0] = '\0';
  if (i < 0 || i >= output->sqld) return;
  const sqlvar& var = output->sqlvar[i];
  int length = var.sqllen < 0 ? 0 : var.sqllen;
  if (static_cast<size_t>(length) >= size) length = static_cast<int>(size) - 1;
  while (length > 0 && var.sqldata[length - 1] == ' ') --length;
  memcpy(out, var.sqldata, static_cast<size_t>(length));
  out[length] = '\0';
}

void appendHeader(WSQL_HttpServer* conn, WSQL_Table* table, bool persisted, unsigned handle) {
  char number[16];
  conn->append("<TABLE name=\"");
  conn->appendText(table->name);
  if (persisted) {
    snprintf(number, sizeof number, "%u", handle);
    conn->append("\" handle=\"");
    conn->append(number);
  }
  conn->append("\">\n<OBJECT>");
  conn->appendText(table->objectName);
  conn->append("</OBJECT>\n");
}

}  // namespace

// The rows of the open select; an insert without rows answers RC 0 (the query-string form adds
// the request's pairs).
STC1_ WSQL_Request::fetchRows(const char* action, bool insertEcho) {
  int rows = 0;
  std::vector<WSQL_Column*> attributes;
  // The layout's texts are laid out again for every result, into the arrays the thread's last
  // result left (a result fetched inside this one simply finds none); a wide one is not kept.
  static thread_local std::vector<WSQL_RowLayout::Column> spareColumns;
  WSQL_RowLayout layout;
  layout.columns.swap(spareColumns);
  while (_select->fetch() == 0) {
    if (rows++ == 0) {
      _conn->append("<DATA>\n");
      cacheAttributes(&attributes, _select->_output);
      layoutRows(_select->_output, attributes, &layout);
    }
    writeRow(_select->_output, layout);
  }
  (void)_select->close();
  if (rows > 0) {
    _conn->append("</DATA>");
  } else if (action != nullptr && WSQL_CaseCompare(action, "insert") == 0) {
    _conn->append("<DATA>\n<ROW>\n");
    _conn->append("<RC>0</RC>");
    if (insertEcho) {
      for (int i = 0; i < _conn->pairCount; ++i) {
        const char* name = _conn->pairs[i].name;
        const char* value = _conn->pairs[i].value;
        if (strcmp(name, "xsl") == 0 || strcmp(name, "table") == 0) continue;
        if (!WSQL_IsSqlIdentifier(name, false)) continue;  // not a well-formed element name
        if (WSQL_CaseCompare(name, "password") == 0) value = "********";
        if (strcmp(name, "filter") == 0) {
          const WSQL_Filter_t* filter = nullptr;
          for (int f = 0; _reqt != nullptr && f < _reqt->filterCount; ++f)
            if (_reqt->filters[f].value == value || _reqt->filters[f].column == value)
              filter = &_reqt->filters[f];
          if (filter != nullptr && WSQL_IsSqlIdentifier(filter->column, false)) {
            name = filter->column;
            value = filter->value;
          }
        }
        _conn->append("<");
        _conn->append(name);
        _conn->append(">");
        _conn->appendEchoedText(value);
        _conn->append("</");
        _conn->append(name);
        _conn->append(">");
      }
    }
    _conn->append("</ROW>\n</DATA>\n");
  }
  if (layout.columns.size() <= 128) spareColumns.swap(layout.columns);
  return 0;
}

// A code posted for an earlier open (one whose wait timed out) must not stand for this one.
void WSQL_Request::forgetPostedCode() {
  if (!_eventReady) return;
  pthread_mutex_lock(&_event.mutex);
  _event.flag = 0;
  _event.code = 0;
  pthread_mutex_unlock(&_event.mutex);
}

// Waits for the completion exit of the open, at most KSH_REQUEST_WAIT seconds: a data server
// that never answers must not hold the connection for the request's whole life.
STC1_ WSQL_Request::awaitRows() {
  RAS1_TRACE(RAS1_FLOW, "Request waiting... %s %.16s[%.16s] (%p) %d", _table->name, _userid,
             _client, static_cast<void*>(this), _handle);
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += BSS1_GetEnvNumber("KSH_REQUEST_WAIT", 60, 1, 86400);
  pthread_mutex_lock(&_event.mutex);
  _state |= WSQL_RS_WAITING;
  int code = 0;
  int error = kglvmctw(&_event, &code, &deadline);
  _state &= ~WSQL_RS_WAITING;
  pthread_mutex_unlock(&_event.mutex);
  if (error == ETIMEDOUT) code = static_cast<int>(KSH_TIMED_OUT);
  RAS1_TRACE(RAS1_FLOW, "Request signaled  status=%d %s %.16s[%.16s] (%p) %d", code, _table->name,
             _userid, _client, static_cast<void*>(this), _handle);
  return static_cast<STC1_>(code);
}

STC1_ WSQL_Request::Fetch(const char* action, bool) {
  setExpiry();
  appendHeader(_conn, _table, persisted(), _handle);
  STC1_ status = 0;
  if (_select != nullptr) {
    bool subRequest = (_flags & WSQL_RQ_SUBSELECT) && (_flags & WSQL_RQ_BIND_INPUTS);
    bool awaited = false;  // this open's rows come with a completion exit
    if (_select->_phase != DS_PHASE_OPEN && !subRequest) {
      if (_completionExit) forgetPostedCode();
      status = static_cast<STC1_>(_select->open());
      awaited = status == 0 && _completionExit;
    }
    // A sub-request ran in Start and a statement made without the exit posts nothing: waiting
    // for them would never end.
    if (awaited && (_flags & WSQL_RQ_ASYNC) && _eventReady) status = awaitRows();
    if (status != 0) {
      char text[64];
      if (status == KSH_CANCELLED)
        snprintf(text, sizeof text, "Request has been cancelled");
      else if (status == KSH_TIMED_OUT)
        snprintf(text, sizeof text, "Request timed out waiting for the data server");
      else
        snprintf(text, sizeof text, "Unable to open request (%d)", static_cast<int>(status));
      RAS1_TRACE(RAS1_ERROR, "%s %s %.16s[%.16s] (%p) %d", text, _table->name, _userid, _client,
                 static_cast<void*>(this), _handle);
      _conn->setRequestError(false, text, nullptr, 0);
    }
  }
  if (status == 0 && _select != nullptr) {
    if (action == nullptr || WSQL_CaseCompare(action, "events") != 0)
      (void)fetchRows(action, false);
    else
      (void)buildEventsXML();
  }
  _conn->append("\n</TABLE>\n");
  if (RAS1_LEVEL() & RAS1_DETAIL) {
    WSQL_ResponseBuffer* buffer = _conn->buffer;
    RAS1_TRACE(RAS1_DETAIL, "Response is l'%d:\n\"%.*s\"", static_cast<int>(buffer->used),
               static_cast<int>(buffer->used), buffer->data);
  }
  return status;
}

STC1_ WSQL_Request::WriteResponse() {
  static char cacheValue[] = "cache";
  KDH1_sendhdr_struct headers[1] = {{59, 5, cacheValue}};
  (void)_conn->writeXMLHeader(1, headers);
  _conn->append("<REQUEST xmlns:dt=\"urn:schemas-microsoft-com:datatypes\" >\n");
  _conn->append("<PARMS>\n");
  for (int i = 0; i < _conn->pairCount; ++i) {
    const char* name = _conn->pairs[i].name;
    if (!WSQL_IsSqlIdentifier(name, false)) continue;  // not a well-formed element name
    _conn->append("<");
    _conn->append(name);
    _conn->append(">");
    if (WSQL_CaseCompare(name, "password") == 0)
      _conn->append("********");
    else if (WSQL_CaseCompare(name, "sql") != 0)
      _conn->appendEchoedText(_conn->pairs[i].value);
    _conn->append("</");
    _conn->append(name);
    _conn->append(">");
  }
  _conn->append("</PARMS>");
  _conn->append("<TABLE name=\"");
  _conn->appendText(_table->name);
  _conn->append("\">\n<OBJECT>");
  _conn->appendText(_table->objectName);
  _conn->append("</OBJECT>\n");
  if (_select != nullptr && _select->_phase != DS_PHASE_OPEN) (void)_select->open();
  if (_select != nullptr && _select->_phase == DS_PHASE_OPEN) {
    const char* action = _conn->getQueryValue("action");
    if (action == nullptr || strcmp(action, "events") != 0)
      (void)fetchRows(action, true);
    else
      (void)buildEventsXML();
  }
  _conn->append("\n</TABLE>\n</REQUEST>\n");
  (void)_conn->writeClientBufferUTF8();
  return 0;
}

STC1_ WSQL_Request::buildEventsXML() {
  enum { SITNAME, ORIGINNODE, NODE, ATOMIZE, LCLTMSTMP, GBLTMSTMP, DELTASTAT, COLUMNS };
  static const char* const kNames[COLUMNS] = {"SITNAME",   "ORIGINNODE", "NODE",     "ATOMIZE",
                                              "LCLTMSTMP", "GBLTMSTMP",  "DELTASTAT"};
  int index[COLUMNS];
  int rows = 0;
  char sitname[64], origin[64], node[64], atom[512], local[32], global[32], delta[8];
  while (_select->fetch() == 0) {
    sqlda* output = _select->_output;
    if (rows++ == 0) {
      _conn->append("<DATA>\n");
      for (int c = 0; c < COLUMNS; ++c) index[c] = findColumn(output, kNames[c]);
    }
    columnText(output, index[DELTASTAT], delta, sizeof delta);
    if (delta[0] == 'N') continue;
    columnText(output, index[SITNAME], sitname, sizeof sitname);
    WSQL_HubCacheGuard guard(_hub);
    LinkedList* templates = _hub->getCachedTempsForSit(sitname);
    if (templates == nullptr) continue;
    columnText(output, index[ORIGINNODE], origin, sizeof origin);
    columnText(output, index[NODE], node, sizeof node);
    columnText(output, index[ATOMIZE], atom, sizeof atom);
    columnText(output, index[LCLTMSTMP], local, sizeof local);
    columnText(output, index[GBLTMSTMP], global, sizeof global);
    bool wrote = false;
    LinkedListIter temps(templates);
    while (SitTemplate* temp = static_cast<SitTemplate*>(temps.Next())) {
      if (temp->_managedObjects == nullptr) continue;
      LinkedListIter objects(temp->_managedObjects);
      while (ManagedObj* object = static_cast<ManagedObj*>(objects.Next())) {
        if (!object->onNode(origin)) continue;
        if (!wrote) {
          wrote = true;
          _conn->append("<Situation name='");
          _conn->appendText(sitname);
          _conn->append("' atom='");
          _conn->appendTextUTF8(atom);
          _conn->append("' gbltime='");
          _conn->appendText(global);
          _conn->append("' lcltime='");
          _conn->appendText(local);
          _conn->append("' origin='");
          _conn->appendText(origin);
          _conn->append("' node='");
          _conn->appendText(node);
          _conn->append("' deltastat='");
          char status[2] = {delta[0], '\0'};
          _conn->appendText(status);
          _conn->append("'>");
        }
        _conn->append("<MO name='");
        _conn->appendText(object->_name);
        _conn->append("' state='");
        _conn->appendText(temp->_state);
        _conn->append("' />");
      }
    }
    if (wrote) _conn->append("</Situation>");
  }
  (void)_select->close();
  if (rows > 0) _conn->append("</DATA>");
  return 0;
}

LinkedList* WSQL_Request::GetResults(ResultsType kind, char* out, int outLength) {
  if (_select == nullptr) return nullptr;
  if (_select->_phase != DS_PHASE_OPEN && _select->open() != 0) return nullptr;
  static const char* const kColumns[3][2] = {
      {"TEMPLATE", "STATE"}, {"NAME", "NODE"}, {"NODE", "NODETYPE"}};
  static const char* const kMissing[3] = {"Error: Can't find TEMPLATE or STATE",
                                          "Error: Can't find NODE or NAME",
                                          "Error: Can't find NODE or NODETYPE"};
  LinkedList* list = nullptr;
  int first = -1, second = -1;
  bool started = false;
  while (_select->fetch() == 0) {
    sqlda* output = _select->_output;
    if (!started) {
      started = true;
      first = findColumn(output, kColumns[kind][0]);
      second = findColumn(output, kColumns[kind][1]);
      if (first < 0 || second < 0) {
        RAS1_TRACE(RAS1_ERROR, "%s", kMissing[kind]);
        break;
      }
    }
    const sqlvar& a = output->sqlvar[first];
    const sqlvar& b = output->sqlvar[second];
    void* entry = nullptr;
    if (kind == WSQL_RESULTS_TEMPLATES) {
      entry = new SitTemplate(a.sqldata, a.sqllen, b.sqldata, b.sqllen);
    } else if (kind == WSQL_RESULTS_MANAGED_OBJECTS) {
      // Columns are NAME, NODE: a is NAME, b is NODE.
      if (b.sqllen > 0 && isspace(static_cast<unsigned char>(b.sqldata[0]))) continue;
      entry = new ManagedObj(a.sqldata, a.sqllen, b.sqldata, b.sqllen);
    } else {
      char type = b.sqllen > 0 ? b.sqldata[0] : ' ';
      if (type != 'M' && type != ' ') {
        if (out != nullptr && type == 'V') {
          int length = a.sqllen < outLength ? a.sqllen : outLength;
          while (length > 0 && a.sqldata[length - 1] == ' ') --length;
          memcpy(out, a.sqldata, static_cast<size_t>(length));
          out[length] = '\0';
        }
        break;
      }
      char name[33];
      int length = a.sqllen < 32 ? a.sqllen : 32;
      while (length > 0 && a.sqldata[length - 1] == ' ') --length;
      memcpy(name, a.sqldata, static_cast<size_t>(length));
      name[length] = '\0';
      bool duplicate = false;
      if (list != nullptr) {
        LinkedListIter iter(list);
        while (Node* known = static_cast<Node*>(iter.Next()))
          if (strcmp(known->_name, name) == 0) duplicate = true;
      }
      if (duplicate) {
        RAS1_TRACE(RAS1_FLOW, "Duplicate node name skipped \"%s\"", name);
        continue;
      }
      entry = new Node(name);
    }
    if (list == nullptr) list = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
    (void)list->AppendEntry(entry);
  }
  (void)_select->close();
  return list;
}
