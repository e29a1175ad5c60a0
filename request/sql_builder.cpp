// request/sql_builder.cpp: the hub-dialect statement of a request (select, insert, update, delete)
// and the binding of its input markers. Names that stand unquoted in the text are catalog names
// or checked identifiers; values inside literals have their delimiter doubled.
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <initializer_list>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "platform/sql1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/hub_cache.h"
#include "request/request.h"
#include "server/http_server.h"
#include "server/server_start.h"

// Turns a request into one SQL text in _sql and hands over the values for its input markers. A
// builder wraps _sql in a WSQL_SqlText, appends without testing each result and reads overflow
// once at the end, so after a nonzero return _sql must not be run. For a select, buildSQL writes
// the column list, then the FROM part, which buildFrom supplies for tables that are not the hub's
// own, then the terms from appendFilters. buildInput and buildSubInput pass values by marker
// index, so they walk the request's arrays in the order in which the markers were written.
RAS1_DEFINE_UNIT(kshsql);

// The statement under construction in a request's _sql buffer; once a part did not fit, every
// later append is refused too.
struct WSQL_SqlText {
  char* data;
  size_t size;
  size_t used = 0;
  bool overflow = false;

  // The buffer is borrowed and must hold at least one byte, because the terminating NUL is written
  // at once. From here on data[used] is NUL after every append, so the text can be traced at any
  // point.
  WSQL_SqlText(char* buffer, size_t capacity) : data(buffer), size(capacity) { data[0] = '\0'; }

  bool add(const char* text, size_t length) {
    // The test is >= so that one byte stays free for the NUL: with size 8 and used 5, two more
    // characters fit and three are refused. A refused piece leaves the text as it was, and the
    // flag stays set, so a shorter piece later cannot slip in behind the gap.
    if (overflow || used + length >= size) return !(overflow = true);
    memcpy(data + used, text, length);
    used += length;
    data[used] = '\0';
    return true;
  }
  bool add(const char* text) { return add(text, strlen(text)); }
  // Pieces one after the other. The statements every request builds use this rather than addf:
  // vsnprintf's format parsing cost more than the copying.
  bool addAll(std::initializer_list<const char*> pieces) {
    // Stops at the first piece that does not fit. The pieces before it stay in the buffer, which
    // is harmless only because overflow is now set and the builder returns KSH_NO_ROOM.
    for (const char* piece : pieces)
      if (!add(piece)) return false;
    return true;
  }
  bool addf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (overflow) return false;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(data + used, size - used, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would have had, so n at or above the free room
    // means a cut text. Its partial output is already in the buffer, hence the NUL put back at
    // used to restore the earlier text.
    if (n < 0 || used + static_cast<size_t>(n) >= size) {
      data[used] = '\0';
      return !(overflow = true);
    }
    used += static_cast<size_t>(n);
    return true;
  }
  // value between two quote characters, each quote inside doubled so it cannot end the literal.
  bool addQuoted(const char* value, char quote = '"') {
    if (!add(&quote, 1)) return false;
    for (const char* p = value; *p != '\0'; ++p) {
      // A quote inside the value is written twice: a"b becomes "a""b". Characters are added one at
      // a time, so running out of room can leave an unclosed literal behind; overflow then marks
      // the whole statement unusable.
      if (*p == quote && !add(&quote, 1)) return false;
      if (!add(p, 1)) return false;
    }
    return add(&quote, 1);
  }
};

namespace {

const char kQuote = '"';

struct Operator {
  const char* name;
  const char* sql;
};
// clang-format off
const Operator kOperators[] = {
    /* name    SQL */
    {"EQ", "="},     {"NE", "<>"},  {"GE", ">="},     {"LE", "<="}, {"LT", "<"},
    {"GT", ">"},     {"AND", "AND"}, {"OR", "OR"},    {"LIKE", "LIKE"}};
// clang-format on

pthread_mutex_t dynamicColumnMutex = PTHREAD_MUTEX_INITIALIZER;

// A column the catalog does not know yields 0, which lets insert and update pass the result of
// GetColumn straight on without a null test.
int columnType(const WSQL_Column* column) {
  return column != nullptr ? __atomic_load_n(&column->type, __ATOMIC_RELAXED) : 0;
}

// A plain decimal number ("-12", "3.5"): safe to write without quotes.
bool isNumber(const char* value) {
  // Accepts one optional sign, digits and at most one point, with at least one digit: "+5", ".5"
  // and "5." pass, while "", "-", "." and "1e5" do not. Since the whole string must match, nothing
  // can follow the number into the statement.
  const char* p = value;
  if (*p == '-' || *p == '+') ++p;
  bool digits = false, point = false;
  for (; *p != '\0'; ++p) {
    if (isdigit(static_cast<unsigned char>(*p)))
      digits = true;
    else if (*p == '.' && !point)
      point = true;
    else
      return false;
  }
  return digits;
}

// A missing name becomes "" so that callers can compare it with strcmp.
const char* hubServerName(WSQL_Hub* hub) {
  return hub->_qmxName != nullptr ? hub->_qmxName : "";
}

// The thru-node means another server than the hub itself.
bool routesElsewhere(WSQL_Hub* hub, const char* thrunode) {
  // A null thru-node means no routing was asked for and counts as the hub. The comparison is
  // exact, including case.
  return thrunode != nullptr && strcmp(thrunode, hubServerName(hub)) != 0;
}

// Prefix and quote of an insert or update value of the column's type.
void valueForm(int type, char* prefix, char* quote) {
  // A quote of ' ' is the sign for a bare value that addValue tests for; it is not a delimiter.
  // The types listed first are written bare, the two national types get an N before the literal,
  // and everything else, an unlisted type included, is quoted.
  switch (SQL1_BaseType(type)) {
    case SQL1_TYPE_USMALLINT:
    case SQL1_TYPE_DOUBLE:
    case SQL1_TYPE_DECIMAL:
    case SQL1_TYPE_BIGINT:
    case SQL1_TYPE_INTEGER:
    case SQL1_TYPE_SMALLINT:
    case SQL1_TYPE_FLOAT:
    case SQL1_TYPE_UINTEGER:
    case SQL1_TYPE_BYTES:
    case SQL1_TYPE_UBIGINT:
      *prefix = ' ';
      *quote = ' ';
      return;
    case SQL1_TYPE_NVARCHAR:
    case SQL1_TYPE_NCHAR:
      *prefix = 'N';
      *quote = kQuote;
      return;
    default:
      *prefix = ' ';
      *quote = kQuote;
  }
}

// prefix, quote, value, quote, as insert and update write them. A value meant to stand bare that
// is not a number is quoted instead, so it cannot carry SQL of its own.
bool addValue(WSQL_SqlText& sql, char prefix, char quote, const char* value) {
  if (!sql.add(&prefix, 1)) return false;
  if (strcmp(value, "0") == 0 || (quote == ' ' && isNumber(value)))
    return quote == ' ' ? sql.add(" ", 1) && sql.add(value) && sql.add(" ", 1) : sql.add(value);
  // A value for a bare column that isNumber rejects also ends here, so 12abc is written as
  // "12abc". kQuote is passed rather than quote because quote is ' ' in that case and would
  // delimit nothing.
  return sql.addQuoted(value, kQuote);
}

// True when text holds a second statement after a ';' outside literals.
bool hasSecondStatement(const char* text) {
  char quote = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Inside a literal only its own delimiter counts, so a ';' or the other kind of quote there is
    // skipped. In 'it''s; ok' the first inner quote closes the literal and the second reopens it,
    // so the ';' is still seen as text.
    if (quote != 0) {
      if (*p == quote) quote = 0;  // a doubled delimiter reopens at the next character
      continue;
    }
    if (*p == '"' || *p == '\'') {
      quote = *p;
    } else if (*p == ';') {
      // White space after the ';' is accepted: "SELECT 1; " is one statement, "SELECT 1; x" is
      // two. The first ';' outside a literal settles the answer either way.
      for (const char* rest = p + 1; *rest != '\0'; ++rest)
        if (!isspace(static_cast<unsigned char>(*rest))) return true;
      return false;
    }
  }
  return false;
}

}  // namespace

// Returns "" for a null or unknown operator, never null; checkOperator reads the first character
// to tell a refusal.
const char* WSQL_Request::filterOper(const char* op) {
  if (op == nullptr) return "";
  for (const Operator& o : kOperators)
    if (WSQL_CaseCompare(op, o.name) == 0) return o.sql;
  return "";
}

// Returns 0 if name passes and otherwise traces, records the error on the connection if there is
// one, and returns KSH_MESSAGE_ERROR. The shown argument replaces name in the message when the
// text to report is not the one tested. Callers that have already decided to refuse return this
// result directly, so they depend on the test here failing as well.
STC1_ WSQL_Request::checkIdentifier(const char* name, const char* what, const char* shown) {
  if (WSQL_IsSqlIdentifier(name, false)) return 0;
  if (shown == nullptr) shown = name != nullptr ? name : "";
  RAS1_TRACE(RAS1_ERROR, "Refused %s \"%s\" for table %s", what, shown, _table ? _table->name : "");
  if (_conn != nullptr) _conn->setRequestError(true, what, shown, 0);
  return KSH_MESSAGE_ERROR;
}

// Writes *sqlText in both cases, but it is usable only after a return of 0; after a refusal it
// points to "".
STC1_ WSQL_Request::checkOperator(const char* op, const char** sqlText) {
  *sqlText = filterOper(op);
  if (**sqlText != '\0') return 0;
  RAS1_TRACE(RAS1_ERROR, "Refused filter operator \"%s\"", op ? op : "");
  if (_conn != nullptr) _conn->setRequestError(true, "Invalid filter operator", op ? op : "", 0);
  return KSH_MESSAGE_ERROR;
}

WSQL_Column* WSQL_AddDynamicColumn(WSQL_Table* table, const char* name, int type) {
  pthread_mutex_lock(&dynamicColumnMutex);
  // The lookup is repeated under the lock, so two requests that both missed the same name add it
  // once and get the same column. The type is set before AppendColumn so that the column is
  // complete when the table gets it. If the column already exists, the type argument has no
  // effect.
  WSQL_Column* column = table->GetColumn(name);
  if (column == nullptr) {
    column = new WSQL_Column(name, name, false);
    column->type = type;
    (void)table->AppendColumn(column);
    RAS1_TRACE(RAS1_DETAIL, "Dynamically added column %s to table %s : type %d", name, table->name,
               type);
  }
  pthread_mutex_unlock(&dynamicColumnMutex);
  return column;
}

WSQL_Column* WSQL_Request::unknownColumn(const char* name, int type) {
  // Only a table whose attrFile is WSQL_DYNAMIC_OBJECT gains the column itself, where other
  // requests will find it. For other tables the column belongs to this request, which leaves the
  // shared catalog entry unchanged.
  if (strcmp(_table->attrFile, WSQL_DYNAMIC_OBJECT) == 0)
    return WSQL_AddDynamicColumn(_table, name, type);
  // A name used in two filters gets the same column both times, with the type of the first use.
  // The returned pointer stays good while _ownColumns grows, because the list holds pointers to
  // the columns and not the columns themselves.
  for (const auto& own : _ownColumns)
    if (strcmp(own->attrName, name) == 0) return own.get();  // attrName holds the whole name
  _ownColumns.emplace_back(new WSQL_Column(name, name, false));
  _ownColumns.back()->type = type;
  RAS1_TRACE(RAS1_DETAIL, "Column %s of this request only, table %s : type %d", name, _table->name,
             type);
  return _ownColumns.back().get();
}

STC1_ WSQL_Request::resolveThruNode(WSQL_Request_t* req) {
  // A thru-node already in the request wins, and without targets there is nothing to look up.
  // Setting req->thrunode below also makes a second call return here.
  if (req->targets == nullptr || req->thrunode != nullptr) return 0;
  // The node's fields are copied under the cache lock; the resolver runs without it. Its answer
  // is kept in the node until node status changes, so a request to an agent does not ask again.
  char name[33], thruNode[33], remembered[33];
  char online;
  bool known;
  // Read before the node's fields and before the resolver runs. If a status change comes in
  // between, the answer is stored under the older count, and the next request finds the counts
  // unequal and asks again.
  unsigned long changes = SQL1_NodeStatusChanges();
  {
    WSQL_HubCacheGuard guard(_hub);
    Node* node = _hub->lookupCachedNode(req->targets);
    // An unknown target is no error: req->thrunode stays null, and routesElsewhere then treats the
    // statement as one for the hub.
    if (node == nullptr) return 0;
    WSQL_CopyField(name, sizeof name, node->_name);
    WSQL_CopyField(thruNode, sizeof thruNode, node->_thruNode);
    online = node->_online;
    known = node->_resolved && node->_resolvedAt == changes;
    WSQL_CopyField(remembered, sizeof remembered, node->_resolvedThruNode);
  }
  if (online == 'Y') {
    RAS1_TRACE(RAS1_FLOW, "thruNode->name     = %s", name);
    RAS1_TRACE(RAS1_FLOW, "thruNode->thrunode = %s", thruNode);
  }
  char answer[33] = "";
  // Only a node reached through a server other than itself needs the resolver's answer. If the
  // thru-node is empty or is the node's own name, answer stays empty and the cached thru-node is
  // used below.
  if (thruNode[0] != '\0' && strcmp(thruNode, name) != 0 && known) {
    WSQL_CopyField(answer, sizeof answer, remembered);
    RAS1_TRACE(RAS1_DETAIL, "thruNodes - %s (unchanged node status)", answer);
  } else if (thruNode[0] != '\0' && strcmp(thruNode, name) != 0) {
    RAS1_TRACE(RAS1_DETAIL, "Re-check for agent switch - %s ", name);
    RAS1_TRACE(RAS1_DETAIL, "entering KFA");
    char target[33];
    WSQL_CopyField(target, sizeof target, req->targets);
    if (KFA_ResolveThruNode == nullptr) {
      RAS1_TRACE(RAS1_DETAIL, "KFA_ResolveThruNode() not initialized");
      if (_conn != nullptr)
        _conn->setRequestError(false, "System error function not found", target, 0);
      return KSH_FAULT;
    }
    int rc = KFA_ResolveThruNode(target, answer);
    // A failed call may have left something in the buffer, so it is cleared and the cached
    // thru-node takes over. The NUL forced into the last byte bounds the string however much of
    // the buffer was filled.
    if (rc != 0) answer[0] = '\0';
    answer[32] = '\0';
    RAS1_TRACE(RAS1_DETAIL, "thruNodes - %s ", answer);
    // Only a definite answer is kept (a node without a row is one); a failure asks again.
    WSQL_HubCacheGuard guard(_hub);
    // The node is looked up again because the lock was released during the call, so the earlier
    // pointer can no longer be relied on. For SQL1_NOT_FOUND an empty answer is stored, which
    // later requests read as "use the cached thru-node" without asking again.
    Node* node = rc == 0 || rc == SQL1_NOT_FOUND ? _hub->lookupCachedNode(req->targets) : nullptr;
    if (node != nullptr) {
      WSQL_CopyField(node->_resolvedThruNode, sizeof node->_resolvedThruNode, answer);
      node->_resolvedAt = changes;  // the count read before asking: a change since re-asks
      node->_resolved = true;
    }
  }
  if (answer[0] != '\0') {
    WSQL_CopyField(_thruNode, sizeof _thruNode, answer);
    RAS1_TRACE(RAS1_DETAIL, "thruNodes not null, thrunode set to %s", _thruNode);
  } else {
    WSQL_CopyField(_thruNode, sizeof _thruNode, thruNode);
    RAS1_TRACE(RAS1_DETAIL, "thruNodes  null, thrunode set to %s", _thruNode);
  }
  // The request now points into this object's _thruNode, so req->thrunode is good only as long as
  // this object lives and _thruNode is not rewritten.
  req->thrunode = _thruNode;
  RAS1_TRACE(RAS1_FLOW, "thrunode set to %s", _thruNode);
  // Only 'N' stops the request; other status values go on. The check comes after routing is
  // settled so that the message can name the thru-node.
  if (online == 'N') {
    if (_conn != nullptr) _conn->setRequestError(false, "Managing system not online", _thruNode, 0);
    return KSH_NOT_FOUND;
  }
  return 0;
}

// The hub's own node name in AT lists.
static const char* ownNodeName(WSQL_Hub* hub) {
  if (gAnchor != nullptr && (gAnchor->flags & 0x10000000) && gAnchor->localServer != nullptr &&
      !(gAnchor->localServer->flags & 0x80000000u))
    return hubServerName(hub);
  return "*HUB";
}

// Writes everything from FROM up to and including the WHERE keyword, so that appendFilters can
// begin with its first term. A nonzero return comes only from resolveThruNode; lack of room shows
// in sql.overflow instead.
STC1_ WSQL_Request::buildFrom(WSQL_SqlText& sql, WSQL_Request_t* req, const char* table,
                              bool hasWhere) {
  const char* history = req->history ? "HISTORY()" : "";
  const char* where = hasWhere ? "WHERE " : "";
  const char* blankHistory = req->history ? " HISTORY()" : "";
  const char* blankWhere = hasWhere ? " WHERE" : "";
  if (!_table->hubTable && (req->options & WSQL_OPT_ALL_SYSTEMS)) {
    sql.addf(" FROM %s", table);
    // Held until the function returns, because the member nodes belong to the cache and are read
    // throughout the loop.
    WSQL_HubCacheGuard guard(_hub);
    Node* all = _hub->lookupCachedNode("*ALL_QMX");
    if (all != nullptr && all->_members != nullptr) {
      (void)_hub->refreshCachedNodeStatus("*ALL_QMX");
      char application[20] = "";
      // The application is the part of the table name before the dot, at most 19 characters:
      // ABC.T1 gives ABC. Without a dot it stays empty, no member qualifies below, and the
      // statement gets no AT clause.
      const char* dot = strchr(_table->name, '.');
      if (dot != nullptr)
        snprintf(application, sizeof application, "%.*s", static_cast<int>(dot - _table->name),
                 _table->name);
      int taking = 0;
      LinkedListIter iter(all->_members);
      for (int i = 0, n = all->_members->Count(); i < n; ++i) {
        Node* member = static_cast<Node*>(iter.Next());
        if (member == nullptr) break;
        // The hub is exempt from the online test but must still offer the application like the
        // other members.
        bool hubItself = strcmp(member->_name, hubServerName(_hub)) == 0;
        if (!hubItself && member->_online != 'Y') {
          RAS1_TRACE(RAS1_DETAIL,
                     "target=*all qmx node %s offline=%.1s-excluded from AT for table %s",
                     member->_name, &member->_online, _table->name);
        } else if (application[0] == '\0') {
          RAS1_TRACE(RAS1_DETAIL,
                     "target=*all qmx node %s Appl not specified-excluded from AT for table %s",
                     member->_name, _table->name);
        } else if (member->lookupNodeAppl(application) == nullptr) {
          RAS1_TRACE(RAS1_DETAIL,
                     "target=*all qmx node %s Appl %s not available-excluded from AT for table %s",
                     member->_name, application, _table->name);
        } else {
          const char* name = hubItself ? ownNodeName(_hub) : member->_name;
          // The first accepted member opens the list and later ones add a comma, so members A and
          // B give AT ("A","B"). Counting accepted members rather than using i keeps the list well
          // formed when the first ones are excluded.
          sql.add(taking++ == 0 ? " AT (" : ",");
          sql.addQuoted(name);
          RAS1_TRACE(RAS1_DETAIL, "target=*all qmx node %s added to AT %c%s%c for table %s",
                     member->_name, kQuote, name, kQuote, _table->name);
        }
      }
      // The closing parenthesis depends on the same count, since nothing was opened if no member
      // was accepted.
      if (taking > 0) sql.add(") ");
    }
    sql.addf(" %s %s", history, where);
    return 0;
  }
  if (!_table->hubTable) {
    // Has to come before the routing test, because it may fill in req->thrunode from the targets.
    STC1_ rc = resolveThruNode(req);
    if (rc != 0) return rc;
  }
  if (routesElsewhere(_hub, req->thrunode)) {
    sql.addf(" FROM %s AT (", table);
    sql.addQuoted(req->thrunode);
    sql.addf(") %s %s", history, where);
  } else {
    sql.addAll({" FROM ", table, blankHistory, blankWhere, " "});
  }
  return 0;
}

// The WHERE terms: parms, then filters.
STC1_ WSQL_Request::appendFilters(WSQL_SqlText& sql, WSQL_Request_t* req) {
  for (int i = 0; i < req->parmCount; ++i) {
    const WSQL_Parm_t& parm = req->parms[i];
    const char* value = parm.value != nullptr ? parm.value : "";
    sql.addAll({i == 0 ? "" : " AND", " SYSTEM.PARMA("});
    sql.addQuoted(parm.name != nullptr ? parm.name : "");
    sql.add(", ");
    sql.addQuoted(value);
    // The length passed is that of the value before its quotes are doubled: a"b is written as
    // "a""b" with length 3. to_chars adds no NUL, so one byte of the buffer is held back for it.
    char length[16];
    *std::to_chars(length, length + sizeof length - 1, static_cast<int>(strlen(value))).ptr = '\0';
    sql.addAll({", ", length, ")"});
  }
  // Joins the two groups. The first filter writes no separator of its own, since it may equally be
  // the first term after WHERE.
  if (req->filterCount > 0 && req->parmCount > 0) sql.add(" AND ");
  for (int i = 0; i < req->filterCount; ++i) {
    WSQL_Filter_t& filter = req->filters[i];
    const char* name = filter.column != nullptr ? filter.column : "";
    WSQL_Column* column = nullptr;
    if (filter.isAttribute) {
      column = _table->GetAttr(name);
      if (column != nullptr) {
        // The column name replaces the attribute name in the request itself, and the flag is
        // cleared with it. Later readers of the filter, such as buildInput, then see the column
        // name, and another pass looks it up with GetColumn.
        filter.column = column->name;
        filter.isAttribute = 0;
      }
    } else {
      column = _table->GetColumn(name);
    }
    if (column == nullptr) {
      // A column the catalog does not know may only join a table that gains columns at run time.
      if (!__atomic_load_n(&_table->dynamic, __ATOMIC_RELAXED) || req->columnCount > 0 ||
          strlen(name) > 15)
        return checkIdentifier(nullptr, "Invalid filter column", name);
      // The name goes into the statement unquoted, so without a catalog entry it must at least be
      // an identifier. The new column is typed CHAR, which makes its value a quoted literal below.
      STC1_ rc = checkIdentifier(name, "Invalid filter column", nullptr);
      if (rc != 0) return rc;
      RAS1_TRACE(RAS1_ERROR, "Warning: Filter column %s not found in atr files.", name);
      column = unknownColumn(name, SQL1_TYPE_CHAR);
    }
    const char* oper = nullptr;
    if (STC1_ rc = checkOperator(filter.oper, &oper)) return rc;
    const char* separator = i == 0 ? "" : " AND";
    // The value is left out and a ? stands for it. buildInput supplies it later by position, so
    // filters must keep their order. Parms are not covered by this: their values are written as
    // literals above.
    if (_flags & WSQL_RQ_BIND_INPUTS) {
      sql.addAll({separator, " ", column->name, " ", oper, " ?"});
      continue;
    }
    const char* value = filter.value != nullptr ? filter.value : "";
    int type = columnType(column);
    sql.addAll({separator, " ", column->name, " ", oper, " "});
    if (type == SQL1_TYPE_NCHAR) {
      sql.add(" N", 2);
      sql.addQuoted(value);
    } else if ((type == SQL1_TYPE_INTEGER || type == SQL1_TYPE_BIGINT) && isNumber(value)) {
      sql.add(value);
    } else if (type == SQL1_TYPE_INTEGER || type == SQL1_TYPE_BIGINT) {
      RAS1_TRACE(RAS1_ERROR, "Refused value \"%s\" for numeric column %s", value, column->name);
      if (_conn != nullptr) _conn->setRequestError(true, "Invalid numeric filter value", value, 0);
      return KSH_MESSAGE_ERROR;
    } else if (type == SQL1_TYPE_CHAR ||
               (req->columnCount > 0 && (req->methods & WSQL_CT_ACTION)) || !isNumber(value)) {
      sql.addQuoted(value);
    } else {
      sql.add(value);
    }
  }
  return 0;
}

// Leaves the select in _sql and returns 0, or returns an error code. A ready statement in req->sql
// replaces the whole construction: its columns, filters and routing are taken as written.
STC1_ WSQL_Request::buildSQL(WSQL_Request_t* req) {
  if (req->sql != nullptr) {
    size_t length = strlen(req->sql);
    if (length >= WSQL_SQL_SIZE) {
      RAS1_TRACE(RAS1_ERROR, "Error: Pre-built SQL length (%d chars) exceeds maximum of %d",
                 static_cast<int>(length), static_cast<int>(WSQL_SQL_SIZE));
      return KSH_NO_ROOM;
    }
    if (hasSecondStatement(req->sql)) {
      RAS1_TRACE(RAS1_ERROR, "Refused SQL with more than one statement: %s", req->sql);
      if (_conn != nullptr)
        _conn->setRequestError(true, "Only one SQL statement is allowed per request.", nullptr, 0);
      return KSH_MESSAGE_ERROR;
    }
    // length + 1 takes the NUL along, so the longest accepted text has WSQL_SQL_SIZE - 1
    // characters.
    memcpy(_sql, req->sql, length + 1);
    // The mark stays on the shared table after this request. From then on, selects may name
    // columns the catalog lacks, provided they are identifiers.
    if (!__atomic_load_n(&_table->dynamic, __ATOMIC_RELAXED))
      __atomic_store_n(&_table->dynamic, true, __ATOMIC_RELAXED);
    RAS1_TRACE(RAS1_DETAIL, "Using pre-built SQL: %s", _sql);
    return 0;
  }
  WSQL_SqlText sql(_sql, sizeof _sql);
  sql.add("SELECT ");
  int written = 0;
  if (req->columnCount > 0) {
    for (uint32_t i = 0; i < req->columnCount; ++i) {
      const char* name = req->columns[i] != nullptr ? req->columns[i] : "";
      const char* text = nullptr;
      // The two modes treat an unknown name differently: an attribute is dropped from the list and
      // the select goes on, while a column is refused unless the table is dynamic.
      if (req->attributeMode) {
        WSQL_Column* column = _table->GetAttr(name);
        if (column == nullptr) {
          RAS1_TRACE(RAS1_FLOW, "attribute '%s' not found excluded from select for table '%s'",
                     name, _table->name);
          continue;
        }
        text = column->name;
      } else {
        WSQL_Column* column = _table->GetColumn(name);
        if (column != nullptr) {
          text = column->name;
        } else if (__atomic_load_n(&_table->dynamic, __ATOMIC_RELAXED) &&
                   WSQL_IsSqlIdentifier(name, false)) {
          text = name;
        } else {
          RAS1_TRACE(RAS1_ERROR, "Refused column \"%s\" for table %s", name, _table->name);
          if (_conn != nullptr) _conn->setRequestError(true, "Invalid column name", name, 0);
          return KSH_MESSAGE_ERROR;
        }
      }
      // The comma follows the number of names written, not i. If the first of three attributes is
      // unknown, the list still begins without a comma.
      if (written++ > 0) sql.add(",");
      sql.add(text);
    }
  } else {
    // The callback captures nothing, so the text and the running count reach it through the
    // context pointer. Both are locals of this call, used only while ForEachColumn runs.
    struct SelectList {
      WSQL_SqlText* sql;
      int* written;
    } list{&sql, &written};
    _table->ForEachColumn(
        [](WSQL_Column* column, void* context) {
          SelectList* out = static_cast<SelectList*>(context);
          if ((*out->written)++ > 0) out->sql->add(",");
          out->sql->add(column->name);
        },
        &list);
  }
  if (written == 0 && _conn != nullptr)
    _conn->setRequestError(true, "No valid attributes found for object", _table->objectName, 0);

  const char* table = _table->name;
  // A view supplies only the name after FROM, and that name comes from the request, so it is
  // checked before it is written unquoted. Columns are still looked up in _table.
  if (req->viewTable == 1) {
    if (!WSQL_IsSqlIdentifier(req->table, true))
      return checkIdentifier(req->table, "Invalid object name", nullptr);
    table = req->table;
  }
  // Must agree with appendFilters, which writes a term for each parm and filter but never the
  // WHERE keyword itself.
  bool hasWhere = req->parmCount + req->filterCount >= 1;
  // Hub tables are routed by the request's own thru-node alone; targets are not resolved and the
  // all-systems option has no effect.
  if (_table->hubTable) {
    if (routesElsewhere(_hub, req->thrunode)) {
      sql.addf(" FROM %s AT (", table);
      sql.addQuoted(req->thrunode);
      sql.addf(") %s %s", req->history ? "HISTORY()" : "", hasWhere ? "WHERE " : "");
    } else {
      sql.addf(" FROM %s%s%s ", table, req->history ? " HISTORY()" : "", hasWhere ? " WHERE" : "");
    }
  } else {
    STC1_ rc = buildFrom(sql, req, table, hasWhere);
    if (rc != 0) return rc;
  }
  STC1_ rc = appendFilters(sql, req);
  if (rc != 0) return rc;
  // The one place where lack of room in the select is noticed. It must stay ahead of the
  // successful return, or a statement cut short, perhaps without its last filters, would be run.
  if (sql.overflow) return KSH_NO_ROOM;
  RAS1_TRACE(RAS1_DETAIL, "Using SQL: %s", _sql);
  return 0;
}

// Unlike a select, this always writes an AT clause, with *HUB when the request is not routed
// elsewhere. Filter values are quoted whatever the column type: NAME EQ x on table T gives DELETE
// FROM T AT ("*HUB") WHERE NAME = "x". Without filters there is no WHERE, and the statement covers
// all rows.
STC1_ WSQL_Request::buildDeleteSQL(WSQL_Request_t* req) {
  if (!WSQL_IsSqlIdentifier(req->table, true))
    return checkIdentifier(req->table, "Invalid object name", nullptr);
  WSQL_SqlText sql(_sql, sizeof _sql);
  sql.addf("DELETE FROM %s AT (", req->table);
  sql.addQuoted(routesElsewhere(_hub, req->thrunode) ? req->thrunode : "*HUB");
  sql.addf(") %s", req->filterCount > 0 ? "WHERE " : "");
  for (int i = 0; i < req->filterCount; ++i) {
    const WSQL_Filter_t& filter = req->filters[i];
    if (!WSQL_IsSqlIdentifier(filter.column, false))
      return checkIdentifier(filter.column, "Invalid filter column", nullptr);
    const char* oper = nullptr;
    if (STC1_ rc = checkOperator(filter.oper, &oper)) return rc;
    sql.addf("%s%s %s ", i == 0 ? "" : " AND ", filter.column, oper);
    sql.addQuoted(filter.value != nullptr ? filter.value : "");
  }
  if (sql.overflow) return KSH_NO_ROOM;
  RAS1_TRACE(RAS1_DETAIL, "Using SQL: %s", _sql);
  return 0;
}

STC1_ WSQL_Request::buildInsertSQL(WSQL_Request_t* req) {
  int count = 0;
  const char* const* names = nullptr;
  const char* const* values = nullptr;
  // Declared at function level because names and values may point at them until the end. They hold
  // WSQL_MAX_FILTERS entries, so filterCount must not exceed that.
  const char* filterNames[WSQL_MAX_FILTERS];
  const char* filterValues[WSQL_MAX_FILTERS];
  if (req->valueCount >= 1) {
    count = req->valueCount;
    names = req->columns;
    values = req->values;
  } else if (req->filterCount >= 1) {
    // A request without values may give its row as filters; column and value are used and the
    // operator is ignored.
    count = req->filterCount;
    for (int i = 0; i < count; ++i) {
      filterNames[i] = req->filters[i].column;
      filterValues[i] = req->filters[i].value;
    }
    names = filterNames;
    values = filterValues;
  } else {
    return KSH_NOT_FOUND;
  }
  if (!WSQL_IsSqlIdentifier(req->table, true))
    return checkIdentifier(req->table, "Invalid object name", nullptr);
  // Every name is checked before any text is written, so the loops below can use the names
  // unquoted.
  for (int i = 0; i < count; ++i)
    if (!WSQL_IsSqlIdentifier(names[i], false))
      return checkIdentifier(names[i], "Invalid column name", nullptr);
  WSQL_SqlText sql(_sql, sizeof _sql);
  sql.addf("INSERT INTO %s AT (", req->table);
  sql.addQuoted(routesElsewhere(_hub, req->thrunode) ? req->thrunode : "*HUB");
  sql.add(") (");
  for (int i = 0; i < count; ++i) {
    RAS1_TRACE(RAS1_DETAIL, "Column %d: %p %s", i, static_cast<const void*>(names[i]), names[i]);
    sql.addf("%c%s", i == 0 ? ' ' : ',', names[i]);
  }
  sql.add(") VALUES(");
  bool oursTable = _table->hubTable;
  for (int i = 0; i < count; ++i) {
    // Values follow the order of the names exactly. A numeric A of 5 and a character B of x give (
    // A,B) VALUES(  5 , "x" ), where the extra blanks come from the prefix and the bare form.
    char separator = i + 1 < count ? ',' : ' ';
    if (_flags & WSQL_RQ_BIND_INPUTS) {
      sql.addf(" ?%c", separator);
      continue;
    }
    WSQL_Column* column = _table->GetColumn(names[i]);
    int type = columnType(column);
    if (column != nullptr) {
      RAS1_TRACE(RAS1_DETAIL, "Column %d: %p %s type: %d", i, static_cast<const void*>(names[i]),
                 names[i], type);
    } else if (oursTable) {
      RAS1_TRACE(RAS1_DETAIL, "Table %s Column %d: %p %s not found.  using default datatype.",
                 _table->name, i, static_cast<const void*>(names[i]), names[i]);
    } else {
      RAS1_TRACE(RAS1_ERROR, "Table %s Column %d: %p %s not found.  using default datatype.",
                 _table->name, i, static_cast<const void*>(names[i]), names[i]);
    }
    char prefix, quote;
    valueForm(type, &prefix, &quote);
    addValue(sql, prefix, quote, values[i] != nullptr ? values[i] : "");
    sql.add(&separator, 1);
  }
  sql.add(")");
  if (sql.overflow) return KSH_NO_ROOM;
  RAS1_TRACE(RAS1_DETAIL, "Using SQL: %s", _sql);
  return 0;
}

STC1_ WSQL_Request::buildUpdateSQL(WSQL_Request_t* req) {
  if (req->valueCount < 1) return KSH_NOT_FOUND;
  if (!WSQL_IsSqlIdentifier(req->table, true))
    return checkIdentifier(req->table, "Invalid object name", nullptr);
  WSQL_SqlText sql(_sql, sizeof _sql);
  sql.addf("UPDATE %s ", req->table);
  // The AT clause appears only for another server; insert and delete name *HUB explicitly instead.
  if (routesElsewhere(_hub, req->thrunode)) {
    sql.add("AT (");
    sql.addQuoted(req->thrunode);
    sql.add(") ");
  }
  sql.add("SET ");
  for (int i = 0; i < req->valueCount; ++i) {
    const char* name = req->columns[i];
    // Names are checked as the text grows, so a refusal here leaves an unfinished statement in
    // _sql, and the caller has to heed the return code.
    if (!WSQL_IsSqlIdentifier(name, false))
      return checkIdentifier(name, "Invalid column name", nullptr);
    WSQL_Column* column = _table->GetColumn(name);
    int type = columnType(column);
    if (column != nullptr)
      RAS1_TRACE(RAS1_DETAIL, "Column: %s type: %d", name, type);
    else
      RAS1_TRACE(RAS1_DETAIL, "Table %s Column %s not found.  using default datatype.",
                 _table->name, name);
    char prefix, quote;
    valueForm(type, &prefix, &quote);
    sql.addf("%s = ", name);
    addValue(sql, prefix, quote, req->values[i] != nullptr ? req->values[i] : "");
    sql.add(i + 1 < req->valueCount ? "," : " ");
  }
  if (req->filterCount > 0) sql.add("WHERE ");
  for (int i = 0; i < req->filterCount; ++i) {
    const WSQL_Filter_t& filter = req->filters[i];
    if (!WSQL_IsSqlIdentifier(filter.column, false))
      return checkIdentifier(filter.column, "Invalid filter column", nullptr);
    const char* oper = nullptr;
    if (STC1_ rc = checkOperator(filter.oper, &oper)) return rc;
    char prefix, quote;
    // Filter values take the form of their column's type, as the SET values do, so a number for a
    // numeric column stays bare in the WHERE clause too.
    valueForm(columnType(_table->GetColumn(filter.column)), &prefix, &quote);
    sql.addf("%s %s ", filter.column, oper);
    addValue(sql, prefix, quote, filter.value != nullptr ? filter.value : "");
    sql.add(i + 1 < req->filterCount ? " AND " : " ");
  }
  if (sql.overflow) return KSH_NO_ROOM;
  RAS1_TRACE(RAS1_DETAIL, "Using SQL: %s", _sql);
  return 0;
}

STC1_ WSQL_Request::buildInput(WSQL_Request_t* req) {
  int count = 0;
  bool fromValues = false;
  // Values come first, as in buildInsertSQL, so the markers of an insert get the right entries.
  // Filters are bound only when WSQL_RQ_SELECT_BUILT is set; otherwise count stays 0 and nothing
  // is bound.
  if (req->valueCount >= 1) {
    count = req->valueCount;
    fromValues = true;
  } else if (req->filterCount >= 1 && (_flags & WSQL_RQ_SELECT_BUILT)) {
    count = req->filterCount;
  }
  bool subRows = (_flags & WSQL_RQ_SUBSELECT) && (_flags & WSQL_RQ_BIND_INPUTS) &&
                 _subSelect != nullptr && _subSelect->_output != nullptr;
  for (int i = 0; i < count; ++i) {
    const char* column = fromValues ? req->columns[i] : req->filters[i].column;
    const char* value = fromValues ? req->values[i] : req->filters[i].value;
    if (column == nullptr) column = "";
    if (value == nullptr) value = "";
    int rc;
    // An empty value is filled from the subselect's current output: marker i takes output column
    // i. A value given in the request wins, and a marker beyond the last output column is bound to
    // the empty string. The length is the smaller of sqllen and sqlmaxlen, so it never exceeds the
    // stated maximum.
    if (subRows && *value == '\0' && i < _subSelect->_output->sqld) {
      const sqlvar& var = _subSelect->_output->sqlvar[i];
      int16_t length = var.sqllen < var.sqlmaxlen ? var.sqllen : var.sqlmaxlen;
      rc = _select->setInputValue(i, static_cast<void*>(var.sqldata), length);
    } else {
      RAS1_TRACE(RAS1_DETAIL, "Input [%d/%d] column: %-10s value: %s", i, count, column, value);
      rc = _select->setInputValue(i, const_cast<char*>(value), static_cast<int16_t>(-1));
    }
    if (rc != 0) {
      // Changed before the narrowing cast, so that -1 reaches the caller as the positive code 1.
      if (rc == -1) rc = 1;
      RAS1_TRACE(RAS1_ERROR, "Error %d Input [%d/%d] column: %s value: %s", rc, i, count, column,
                 value);
      return static_cast<STC1_>(rc);
    }
  }
  return 0;
}

STC1_ WSQL_Request::buildSubInput(WSQL_Request_t* req) {
  // Having nothing to bind counts as success, so callers need not test for a subselect first.
  if (req->filterCount < 1 || !(_flags & WSQL_RQ_SUB_MARKERS) || _subSelect == nullptr) return 0;
  for (int i = 0; i < req->filterCount; ++i) {
    const char* column = req->filters[i].column ? req->filters[i].column : "";
    const char* value = req->filters[i].value ? req->filters[i].value : "";
    int length = static_cast<int>(strlen(value));
    RAS1_TRACE(RAS1_DETAIL, "Input [%d/%d] column: %-10s len: %d value: %.*s", i, req->filterCount,
               column, length, length, value);
    // Each value goes with its own length, so an empty or null one is bound with length 0. The
    // first failure ends the loop and leaves the remaining markers unbound.
    int rc = _subSelect->setInputValue(i, const_cast<char*>(value), static_cast<int16_t>(length));
    if (rc != 0) {
      if (rc == -1) rc = 1;
      RAS1_TRACE(RAS1_ERROR, "Error %d Input [%d/%d] column: %s len: %d value: %.*s", rc, i,
                 req->filterCount, column, length, length, value);
      return static_cast<STC1_>(rc);
    }
  }
  return 0;
}
