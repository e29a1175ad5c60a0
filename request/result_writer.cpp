// request/result_writer.cpp: runs a request's statement and writes its rows as XML into the
// connection's response buffer (SOAP Fetch, query-string WriteResponse, situation events, the
// packed RESULTS column), and reads the typed rows the hub cache needs (GetResults).
// Runs on the thread that owns the request.
#include <ctype.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "foundation/xml_chars.h"
#include "platform/kdh1.h"
#include "platform/ras1.h"
#include "request/ds_request.h"
#include "request/hub.h"
#include "request/hub_cache.h"
#include "request/request.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshres);

WSQL_Column WSQL_Request::_unknownColumn("UNKNOWN", "Unknown", false);

namespace {

// One value's working copy: the longest column value plus room for formatted numbers.
enum : size_t { kValueSize = 32768 + 64 };

bool isNumericType(int type) {
  switch (SQL1_BaseType(type)) {
    case SQL1_TYPE_SMALLINT:
    case SQL1_TYPE_USMALLINT:
    case SQL1_TYPE_INTEGER:
    case SQL1_TYPE_UINTEGER:
    case SQL1_TYPE_BIGINT:
    case SQL1_TYPE_UBIGINT:
      return true;
    default:
      return false;
  }
}

void setColumnType(WSQL_Column* column, int type) {
  if (__atomic_load_n(&column->type, __ATOMIC_RELAXED) != type)
    __atomic_store_n(&column->type, type, __ATOMIC_RELAXED);
}

// Length of the value without trailing blanks.
int unpaddedLength(const char* data, int length) {
  while (length > 0 && data[length - 1] == ' ') --length;
  return length;
}

// The column's text value without trailing blanks, terminated in out (kValueSize bytes).
void copyText(const sqlvar& var, char* out) {
  int length = var.sqllen;
  if (length < 0) length = 0;
  if (length > static_cast<int>(kValueSize) - 1) length = static_cast<int>(kValueSize) - 1;
  length = unpaddedLength(var.sqldata, length);
  memcpy(out, var.sqldata, static_cast<size_t>(length));
  out[length] = '\0';
}

bool needsCdata(const char* text, bool highBytes) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '&' || *p == '\'' || *p == '<' || *p == '>') return true;
    if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') return true;
    if (highBytes && *p >= 0x80) return true;
  }
  return false;
}

// Control characters XML cannot carry at all become blanks, inside CDATA or not, and every byte
// that is not part of a character XML may carry becomes "?": a value stored through the query
// string can hold any bytes, and one of them must not make the whole reply unreadable.
void dropControls(char* text) {
  unsigned char* p = reinterpret_cast<unsigned char*>(text);
  unsigned char* end = p + strlen(text);
  while (p < end) {
    if (*p < 0x20 && *p != '\t' && *p != '\n' && *p != '\r') *p = ' ';
    size_t n = *p < 0x80 ? 1 : KSH_XmlCharLength(p, end);
    if (n == 0) {
      *p = '?';
      n = 1;
    }
    p += n;
  }
}

// A number's decimal text, as "%d", "%lld" and "%llu" write it, terminated; its length.
template <class Integer>
size_t decimal(Integer value, char* out, size_t size) {
  char* end = std::to_chars(out, out + size - 1, value).ptr;
  *end = '\0';
  return static_cast<size_t>(end - out);
}

// Bytes a text value may hold to be written as it is: 1 = always, 2 = only where bytes above
// ASCII need no CDATA. Markup, control bytes and NUL take the general path.
struct PlainBytes {
  unsigned char kind[256];
  PlainBytes() {
    for (int c = 0; c < 256; ++c) kind[c] = c >= 0x80 ? 2 : c >= 0x20 ? 1 : 0;
    for (unsigned char c : {'"', '&', '\'', '<', '>'}) kind[c] = 0;
  }
};
const PlainBytes kPlain;

// Appends a text value that needs no treatment (no markup, control or NUL byte, and when
// highBytes is false nothing above ASCII) straight from the descriptor, without its trailing
// blanks, exactly as the general path would write it. False, with nothing appended, when the
// value needs the general path.
bool appendPlainText(WSQL_HttpServer* conn, const sqlvar& var, bool highBytes) {
  int length = var.sqllen;
  if (length < 0) length = 0;
  if (length > static_cast<int>(kValueSize) - 1) length = static_cast<int>(kValueSize) - 1;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(var.sqldata);
  while (length > 0 && p[length - 1] == ' ') --length;
  unsigned char allowed = highBytes ? 2 : 1;
  for (int i = 0; i < length; ++i) {
    if (kPlain.kind[p[i]] - 1u >= allowed) return false;  // 0 wraps to the largest value
    if (p[i] < 0x80) continue;
    size_t n = KSH_XmlCharLength(p + i, p + length);
    if (n == 0) return false;
    i += static_cast<int>(n) - 1;
  }
  conn->appendBytes(var.sqldata, static_cast<size_t>(length));
  return true;
}

// text inside CDATA; a "]]>" inside is split across two sections so the document stays
// well-formed.
void appendCdata(WSQL_HttpServer* conn, char* text, bool utf8) {
  conn->append("<![CDATA[");
  char* part = text;
  for (char* end = strstr(part, "]]>"); end != nullptr; end = strstr(part, "]]>")) {
    char saved = end[2];
    end[2] = '\0';
    utf8 ? conn->appendUTF8(part) : conn->append(part);
    end[2] = saved;
    conn->append("]]><![CDATA[");
    part = end + 2;
  }
  utf8 ? conn->appendUTF8(part) : conn->append(part);
  conn->append("]]>");
}

}  // namespace

void WSQL_ResultColumnName(const sqlvar& var, char* out, size_t size) {
  int length = var.sqlnamelen;
  if (length < 0) length = 0;
  if (length > 30) length = 30;
  const char* name = var.sqlname;
  const char* dot = static_cast<const char*>(memchr(name, '.', static_cast<size_t>(length)));
  if (dot != nullptr) {
    length -= static_cast<int>(dot + 1 - name);
    name = dot + 1;
  }
  while (length > 0 && name[length - 1] == ' ') --length;
  // A bounded copy that stops at a terminator as "%.*s" would, without formatting per column.
  size_t n = strnlen(name, static_cast<size_t>(length));
  if (n >= size) n = size - 1;
  memcpy(out, name, n);
  out[n] = '\0';
}

int WSQL_Request::getInt(const char* data, int length) {
  switch (length) {
    case 1:
      return static_cast<int8_t>(data[0]);
    case 2: {
      int16_t v;
      memcpy(&v, data, 2);
      return v;
    }
    case 4: {
      int32_t v;
      memcpy(&v, data, 4);
      return v;
    }
    default:
      RAS1_TRACE(RAS1_ERROR, "Unsupported integer requested, length=%d", length);
      return 0;
  }
}

long long WSQL_Request::getBigInt(const char* data, int length) {
  if (length != 8) {
    RAS1_TRACE(RAS1_ERROR, "Unsupported big integer requested, length=%d", length);
    return 0;
  }
  int64_t v;
  memcpy(&v, data, 8);
  return v;
}

WSQL_Table* WSQL_Request::CreateHistoricalTable(WSQL_Table* table) {
  WSQL_Table* copy = new WSQL_Table(*table);
  WSQL_Column* column = new WSQL_Column("WRITETIME", "Write_Time", false);
  column->type = SQL1_TYPE_CHAR;
  (void)copy->InsertColumn(column);
  return copy;
}

void WSQL_Request::cacheAttributes(std::vector<WSQL_Column*>* attributes, sqlda* output) {
  char name[32];
  attributes->reserve(static_cast<size_t>(output->sqld > 0 ? output->sqld : 0));
  for (int i = 0; i < output->sqld; ++i) {
    const sqlvar& var = output->sqlvar[i];
    WSQL_ResultColumnName(var, name, sizeof name);
    WSQL_Column* column = _table != nullptr ? _table->GetColumn(name) : nullptr;
    if (column != nullptr) {
      setColumnType(column, var.sqltype);
    } else if (_table != nullptr && __atomic_load_n(&_table->dynamic, __ATOMIC_RELAXED) &&
               WSQL_IsSqlIdentifier(name, false)) {
      column = unknownColumn(name, var.sqltype);
    } else {
      RAS1_TRACE(RAS1_ERROR, "Unable to find attr: %s", name);
      column = &_unknownColumn;
    }
    attributes->push_back(column);
  }
}

// One value of a text-like type, after the enumeration replacement, with the SYSTABLES title and
// the node-status thru-node rewrite.
void WSQL_Request::writeValue(const sqlvar& var, WSQL_Column* column, char* title, bool* hasTitle,
                              char* node) {
  static thread_local char value[kValueSize];
  copyText(var, value);
  const char* text = column->GetEnumeration(value);
  if (text != value) snprintf(value, kValueSize, "%s", text);
  if (_table != nullptr && _table->kind == WSQL_Table::KIND_TABLE_LIST) {
    if (strcmp(column->name, "APPL_NAME") == 0) {
      WSQL_CopyField(title, 255, value);
      strcat(title, ".");
    } else if (strcmp(column->name, "TABL_NAME") == 0) {
      size_t used = strlen(title);
      WSQL_CopyField(title + used, 256 - used, value);
      WSQL_CopyUnpad(nullptr, title, 0);
      WSQL_Catalog* catalog = WSQL_GetCatalog();
      WSQL_Table* named = catalog != nullptr ? catalog->GetTable(title) : nullptr;
      if (named != nullptr) {
        WSQL_CopyField(title, 256, named->objectName);
        *hasTitle = true;
      }
    }
  } else if (_table != nullptr && __atomic_load_n(&_table->dynamic, __ATOMIC_RELAXED) &&
             _table->kind == WSQL_Table::KIND_NODE_STATUS) {
    if (strcmp(column->name, "NODE") == 0) {
      WSQL_CopyField(node, 33, value);
    } else if (strcmp(column->name, "THRUNODE") == 0 && _hub->_qmxName != nullptr &&
               strcmp(value, _hub->_qmxName) != 0) {
      WSQL_HubCacheGuard guard(_hub);
      Node* cached = _hub->lookupCachedNode(value);
      if (cached != nullptr && cached->_thruNode[0] != '\0' &&
          strcmp(cached->_thruNode, cached->_name) != 0) {
        RAS1_TRACE(RAS1_DETAIL, "Changing thrunode of %s from %s to %s", node, value,
                   cached->_thruNode);
        snprintf(value, kValueSize, "%s", cached->_thruNode);
      }
    }
  }
  dropControls(value);
  if (needsCdata(value, true))
    appendCdata(_conn, value, false);
  else
    _conn->append(value);
}

int WSQL_Request::writeRow(sqlda* output, const std::vector<WSQL_Column*>& attributes) {
  WSQL_RowLayout layout;
  layoutRows(output, attributes, &layout);
  return writeRow(output, layout);
}

void WSQL_Request::layoutRows(sqlda* output, const std::vector<WSQL_Column*>& attributes,
                              WSQL_RowLayout* layout) {
  // Texts are assigned rather than built anew, so that a reused layout keeps its arrays.
  layout->columns.resize(static_cast<size_t>(output->sqld > 0 ? output->sqld : 0));
  for (int i = 0; i < output->sqld; ++i) {
    size_t at = static_cast<size_t>(i);
    WSQL_Column* c = at < attributes.size() ? attributes[at] : nullptr;
    if (c == nullptr) c = &_unknownColumn;
    const char* element = c->attrName != nullptr ? c->attrName : c->name;
    WSQL_RowLayout::Column& column = layout->columns[at];
    column.column = c;
    column.start.assign("<").append(element);
    column.start += isNumericType(output->sqlvar[i].sqltype) ? " dt=\"number\">" : ">";
    column.end.assign("</").append(element).append(">\n");
  }
  // writeValue rewrites values of these two tables; every other table's text goes out as it is.
  layout->plainText = _table == nullptr || _table->kind == WSQL_Table::KIND_PLAIN;
}

int WSQL_Request::writeRow(sqlda* output, const WSQL_RowLayout& layout) {
  static thread_local char scratchSpace[kValueSize];
  char* scratch = scratchSpace;  // one thread-local lookup per row, not one per use
  char number[128];
  char title[256] = "";
  char node[33] = "";
  bool hasTitle = false;
  _conn->appendBytes("<ROW>\n", 6);
  int count = output->sqld;
  int laidOut = static_cast<int>(layout.columns.size());
  if (count > laidOut) count = laidOut;  // a layout is made for this descriptor: never so
  for (int i = 0; i < count; ++i) {
    const WSQL_RowLayout::Column& entry = layout.columns[static_cast<size_t>(i)];
    WSQL_Column* c = entry.column;
    const sqlvar& var = output->sqlvar[i];
    int t = SQL1_BaseType(var.sqltype);
    _conn->appendBytes(entry.start.data(), entry.start.size());
    int length = var.sqllen;
    if (_parseResults && strcmp(c->name, "RESULTS") == 0) {
      if (length <= var.sqlmaxlen) (void)writeResultColumn(var.sqldata, length, scratch);
      _conn->appendBytes(entry.end.data(), entry.end.size());
      continue;
    }
    switch (t) {
      case SQL1_TYPE_INTEGER:
      case SQL1_TYPE_SMALLINT: {
        int v = getInt(var.sqldata, length);
        if (c->scale != 0) {
          double scaled = v;
          for (int s = 0; s < c->scale; ++s) scaled /= 10;
          snprintf(number, sizeof number, "%.*lf", c->scale, scaled);
          _conn->appendText(number);
        } else {
          size_t n = decimal(v, number, sizeof number);
          if (c->enums == nullptr)
            _conn->appendBytes(number, n);  // digits need no escaping
          else
            _conn->appendText(c->GetEnumeration(number));
        }
        break;
      }
      case SQL1_TYPE_BIGINT: {
        long long v = getBigInt(var.sqldata, length);
        size_t digits = decimal(v, number, sizeof number);
        if (c->scale != 0) {
          int neg = number[0] == '-';
          int n = static_cast<int>(strlen(number));
          int scale = c->scale;
          RAS1_TRACE(RAS1_DETAIL, "scale factor=%d, intvalue len=%d, intvalue=%s, neg=%d", scale, n,
                     number, neg);
          char out[160];
          if (scale < n - neg) {
            snprintf(out, sizeof out, "%.*s.%.*s", n - scale, number, scale, number + n - scale);
          } else {
            int used = snprintf(out, sizeof out, "%s", neg ? "-0." : "0.");
            for (int z = 0; z < neg + scale - n && used < 150; ++z) out[used++] = '0';
            snprintf(out + used, sizeof out - used, "%s", number + neg);
          }
          _conn->appendText(out);
        } else if (c->enums == nullptr) {
          _conn->appendBytes(number, digits);
        } else {
          _conn->appendText(c->GetEnumeration(number));
        }
        break;
      }
      case SQL1_TYPE_USMALLINT:
      case SQL1_TYPE_UINTEGER:
      case SQL1_TYPE_UBIGINT: {
        // Unsigned integers are written as numbers, never as their raw bytes.
        unsigned long long v = 0;
        if (t == SQL1_TYPE_USMALLINT) {
          uint16_t u;
          memcpy(&u, var.sqldata, 2);
          v = u;
        } else if (t == SQL1_TYPE_UINTEGER) {
          uint32_t u;
          memcpy(&u, var.sqldata, 4);
          v = u;
        } else {
          uint64_t u;
          memcpy(&u, var.sqldata, 8);
          v = u;
        }
        size_t n = decimal(v, number, sizeof number);
        if (c->enums == nullptr)
          _conn->appendBytes(number, n);
        else
          _conn->appendText(c->GetEnumeration(number));
        break;
      }
      case SQL1_TYPE_DOUBLE:
      case SQL1_TYPE_FLOAT: {
        double v;
        memcpy(&v, var.sqldata, sizeof v);
        snprintf(number, sizeof number, "%.15g", v);
        _conn->appendText(number);
        break;
      }
      case SQL1_TYPE_BYTES:
        if (length < 5) {
          snprintf(number, sizeof number, "%x", getInt(var.sqldata, length));
          _conn->appendText(c->GetEnumeration(number));
        } else {
          copyText(var, scratch);
          dropControls(scratch);
          _conn->appendText(scratch);
        }
        break;
      case SQL1_TYPE_NVARCHAR:
      case SQL1_TYPE_NCHAR:
        if (t == SQL1_TYPE_NVARCHAR && length > var.sqlmaxlen) {
          RAS1_TRACE(RAS1_DETAIL, "Invalid Length - %d  Max Length - %d New Length - 0", length,
                     var.sqlmaxlen);
        } else if (!appendPlainText(_conn, var, true)) {
          copyText(var, scratch);
          dropControls(scratch);
          if (needsCdata(scratch, false))
            appendCdata(_conn, scratch, true);
          else
            _conn->appendUTF8(scratch);
        }
        break;
      case SQL1_TYPE_VARCHAR:
        if (length > var.sqlmaxlen) {
          RAS1_TRACE(RAS1_DETAIL, "Invalid Length - %d  Max Length - %d  New Length - 0", length,
                     var.sqlmaxlen);
          break;
        }
        [[fallthrough]];  // a value that fits is written as any other text
      default:
        if (!layout.plainText || c->enums != nullptr || !appendPlainText(_conn, var, false))
          writeValue(var, c, title, &hasTitle, node);
        break;
    }
    _conn->appendBytes(entry.end.data(), entry.end.size());
  }
  if (hasTitle) {
    _conn->append("<Title>");
    _conn->appendText(title);
    _conn->append("</Title>");
  }
  _conn->append("</ROW>\n");
  return 0;
}

STC1_ WSQL_Request::writeResultColumn(char* data, unsigned long length, char* scratch) {
  if (length < 2) return 0;
  // Work on a terminated copy without the last character.
  size_t n = length - 1;
  if (n > kValueSize - 1) n = kValueSize - 1;
  memcpy(scratch, data, n);
  scratch[n] = '\0';
  dropControls(scratch);
  char* p = scratch;
  char* end = scratch + n;
  if (strncmp(p, "*PREDICATE", 10) == 0) {
    char* semi = strchr(p, ';');
    if (semi == nullptr) {
      RAS1_TRACE(RAS1_ERROR, "*PREDICATE missing \";\", unknown predicate format. status %d", 6);
      return KSH_REFUSED;
    }
    *semi = '\0';
    char* equals = strchr(p, '=');
    if (equals != nullptr) {
      _conn->append("<PREDICATE>");
      _conn->appendTextUTF8(equals + 1);
      _conn->append("</PREDICATE>\n");
    }
    p = semi + 1;
  }
  WSQL_Catalog* catalog = WSQL_GetCatalog();
  WSQL_Table* open = nullptr;
  STC1_ status = 0;
  while (p < end && status == 0) {
    char* rowEnd = strchr(p, '~');
    if (rowEnd == nullptr) rowEnd = end;
    *rowEnd = '\0';
    if (open != nullptr) _conn->append("<ROW>\n");
    char* field = p;
    while (field < rowEnd && status == 0) {
      char* semi = strchr(field, ';');
      char* fieldEnd = semi != nullptr ? semi : rowEnd;
      *fieldEnd = '\0';
      char* equals = strchr(field, '=');
      if (equals == nullptr) {
        RAS1_TRACE(RAS1_ERROR, "Unknown column found missing \"=\": %.*s status %d",
                   static_cast<int>(fieldEnd - field), field, 6);
        status = KSH_REFUSED;
        break;
      }
      *equals = '\0';
      char* dot = strchr(field, '.');
      if (dot == nullptr) {
        RAS1_TRACE(RAS1_ERROR, "Unqualified column name %s in result. status %d", field, 6);
        status = KSH_REFUSED;
        break;
      }
      *dot = '\0';
      const char* tableName = field;
      const char* columnName = dot + 1;
      const char* openName = nullptr;
      if (open != nullptr) {
        openName = strchr(open->name, '.');
        openName = openName != nullptr ? openName + 1 : open->name;
      }
      if (open == nullptr || strcmp(openName, tableName) != 0) {
        if (open != nullptr) {
          RAS1_TRACE(RAS1_ERROR, "%s not equal to %s[%s]", tableName, openName, open->name);
          _conn->append("</ROW>\n</DATA>\n</TABLE>\n");
        }
        open = catalog != nullptr ? catalog->GetUnqualifiedTable(tableName) : nullptr;
        if (open == nullptr) {
          RAS1_TRACE(RAS1_ERROR, "No table %s found in attr files.", tableName);
        } else {
          _conn->append("<TABLE name=\"");
          _conn->appendText(open->name);
          _conn->append("\">\n<OBJECT>");
          _conn->appendText(open->objectName);
          _conn->append("</OBJECT>\n<DATA>\n<ROW>\n");
        }
      }
      if (open != nullptr) {
        WSQL_Column* column = open->GetColumn(columnName);
        if (column != nullptr) {
          const char* element = column->attrName != nullptr ? column->attrName : column->name;
          _conn->append("<");
          _conn->append(element);
          _conn->append(">");
          _conn->appendTextUTF8(equals + 1);
          _conn->append("</");
          _conn->append(element);
          _conn->append(">");
        }
      }
      field = fieldEnd + 1;
    }
    if (open != nullptr) _conn->append("</ROW>\n");  // also after a bad field: stays well-formed
    p = rowEnd + 1;
  }
  if (open != nullptr) _conn->append("</DATA>\n</TABLE>\n");
  return status;
}
