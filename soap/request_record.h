// soap/request_record.h: the flat record of one parsed client request, the CT method table and the
// bit sets both share. The record is plain data, zero-filled by its creator and filled by the
// query-string and SOAP parsers and the method-default builders; it lives on the stack of the
// request start and owns no storage.
#ifndef KSH_SOAP_REQUEST_RECORD_H
#define KSH_SOAP_REQUEST_RECORD_H

#include <stddef.h>
#include <stdint.h>

enum : int {
  WSQL_MAX_PARMS = 10,
  WSQL_MAX_FILTERS = 20,
  WSQL_MAX_ATTRIBUTES = 10,
  WSQL_MAX_COLUMNS = 200,
  WSQL_FIELD_WIDTH = 16,  // user id, password and client address, in characters
};

// One SYSTEM.PARMA setting for the hub's data server.
struct WSQL_Parm_t {
  const char* name;
  const char* value;
};

// One filter condition; isAttribute is 1 when column is an attribute name ("afilter"), 0 when it
// is a column name. Also carries CT_WTO message parts and CT_Thresholds tags (oper null).
struct WSQL_Filter_t {
  const char* column;
  const char* oper;
  const char* value;
  uint8_t isAttribute;
};

// Every text member points into storage that outlives the request start: the parsed document's
// node values, the connection's query-string buffer, a string literal, or the caller's defaults
// buffer. Column names and filter columns of attribute form always point into the document (or
// the query buffer), which is writable: the CT_Get setup converts them in place.
// The three inline fields hold up to WSQL_FIELD_WIDTH characters and keep one byte more so that
// they are always terminated; readers still bound their copies to WSQL_FIELD_WIDTH.
struct WSQL_Request_t {
  const char* table;
  const char* targets;
  int32_t parmCount;
  WSQL_Parm_t parms[WSQL_MAX_PARMS];
  int32_t filterCount;
  WSQL_Filter_t filters[WSQL_MAX_FILTERS];
  WSQL_Filter_t attributes[WSQL_MAX_ATTRIBUTES];
  uint8_t parse;
  int16_t history;
  uint32_t options;
  uint32_t methods;
  uint32_t elements;
  uint32_t columnCount;
  const char* columns[WSQL_MAX_COLUMNS];
  int32_t rowCount;
  int32_t valueCount;
  int32_t attributeCount;
  const char* values[WSQL_MAX_COLUMNS];
  char userid[WSQL_FIELD_WIDTH + 1];
  char password[WSQL_FIELD_WIDTH + 1];
  char client[WSQL_FIELD_WIDTH + 1];
  const char* sql;
  uint8_t viewTable;
  uint8_t attributeMode;
  const char* thrunode;
  const char* subSql;
  const char* handle;
  const char* hub;
  const char* sitname;
  const char* expire;
};

// methods: action bits (set by an "action" element, or "start" by default for CT_Get) and CT
// method bits (from CTMethods).
enum : uint32_t {
  WSQL_ACTION_UPDATE = 0x1,
  WSQL_ACTION_DELETE = 0x2,
  WSQL_ACTION_INSERT = 0x4,
  WSQL_ACTION_START = 0x8,
  WSQL_ACTION_EVENTS = 0x10,
  WSQL_ACTION_BITS = 0x1F,
  WSQL_CT_AFFINITY = 0x8000,
  WSQL_CT_EXECUTE = 0x10000,
  WSQL_CT_REDIRECT = 0x20000,
  WSQL_CT_EXPORT = 0x40000,
  WSQL_CT_EMAIL = 0x80000,
  WSQL_CT_LOGIN = 0x100000,
  WSQL_CT_THRESHOLDS = 0x200000,
  WSQL_CT_DEACTIVATE = 0x400000,
  WSQL_CT_ACTIVATE = 0x800000,
  WSQL_CT_ACTION = 0x1000000,
  WSQL_CT_WTO = 0x2000000,
  WSQL_CT_SQL = 0x4000000,
  WSQL_CT_GET = 0x8000000,
  WSQL_CT_RESURFACE = 0x10000000,
  WSQL_CT_RESET = 0x20000000,
  WSQL_CT_ACKNOWLEDGE = 0x40000000,
  WSQL_CT_ALERT = 0x80000000,
  WSQL_META_METHODS = 0xF8000,         // CT_Affinity to CT_Email, served as meta requests
  WSQL_ACTIVATION_METHODS = 0xC00000,  // CT_Activate, CT_Deactivate
  // The methods that change the hub: the status methods, CT_Activate, CT_Deactivate and
  // CT_Thresholds.
  WSQL_HUB_CHANGING_METHODS = WSQL_CT_ALERT | WSQL_CT_ACKNOWLEDGE | WSQL_CT_RESET |
                              WSQL_CT_RESURFACE | WSQL_CT_ACTIVATE | WSQL_CT_DEACTIVATE |
                              WSQL_CT_THRESHOLDS,
  WSQL_STATUS_METHODS_FIRST = 0x10000000,
  WSQL_METHOD_VALUE_MASK = 0xFFEF8000,  // methods without the action bits and CT_Login
};

// elements: which SOAP elements the client gave.
enum : uint32_t {
  WSQL_EL_USERID = 0x1,
  WSQL_EL_PASSWORD = 0x2,
  WSQL_EL_TIMESTAMP = 0x8,
  WSQL_EL_ROW = 0x10,
  WSQL_EL_DATA = 0x20,
  WSQL_EL_RESULTS = 0x40,
  WSQL_EL_TYPE = 0x80,
  WSQL_EL_ITEM = 0x100,
  WSQL_EL_SEVERITY = 0x200,
  WSQL_EL_CATEGORY = 0x400,
  WSQL_EL_TARGETS = 0x1000,
  WSQL_EL_OBJECT = 0x2000,
  WSQL_EL_SOURCE = 0x4000,
  WSQL_EL_NAME = 0x8000,
  WSQL_EL_PERSIST = 0x10000,
  WSQL_EL_THRESHOLDDEFAULT = 0x20000,
  WSQL_EL_THRESHOLDVALUE = 0x40000,
  WSQL_EL_THRESHOLDNAME = 0x80000,
  WSQL_EL_KEYVALUE = 0x200000,
  WSQL_EL_KEYNAME = 0x400000,
  WSQL_EL_OVERRIDES = 0x800000,
};

// options: request options, copied whole into the request object's flag word.
enum : uint32_t {
  WSQL_OPT_THRESHOLD_XML = 0x800,     // CT_Thresholds payload is the client's "overrides" XML
  WSQL_OPT_SUBSQL_MARKERS = 0x80000,  // status-history sub-request binds its inputs from filters
  WSQL_OPT_BIND_INPUTS = 0x800000,    // filter and column values bound as input parameters
  WSQL_OPT_SUBSQL = 0x10000000,       // subSql runs first and feeds the main request
  WSQL_OPT_ALL_SYSTEMS = 0x20000000,  // CT_Get addresses every managed system
  WSQL_OPT_SOAP = 0x80000000,         // a CT method element was recognised
};

// One row of the CT method table: the method element's name (compared exactly), the action the
// method implies when the client gives none, and its bit in methods.
struct WSQL_CTMethod_t {
  const char* name;
  const char* action;
  uint32_t method;
};

// The CT methods in search order; CTMethodCount rows.
extern const WSQL_CTMethod_t CTMethods[];
extern const size_t CTMethodCount;

// The row whose name equals name exactly, or null.
const WSQL_CTMethod_t* WSQL_FindCTMethod(const char* name);
// The name the metrics give the CT method of methods: a table entry's name (one spelling for
// CT_Email; CT_Action only when no other method goes with it), or "unknown" when methods has no
// method bit. Never null; lives for the process.
const char* WSQL_MethodLabel(uint32_t methods);

// The method value the dispatcher switches on: methods without action bits and CT_Login.
inline uint32_t WSQL_MethodValue(uint32_t methods) {
  return methods & WSQL_METHOD_VALUE_MASK;
}
// CT_Resurface, CT_Reset, CT_Acknowledge, CT_Alert.
inline bool WSQL_IsStatusMethod(uint32_t methods) {
  return methods >= WSQL_STATUS_METHODS_FIRST;
}
inline bool WSQL_IsActivationMethod(uint32_t methods) {
  return (methods & WSQL_ACTIVATION_METHODS) != 0;
}
inline bool WSQL_IsMetaMethod(uint32_t methods) {
  return (methods & WSQL_META_METHODS) != 0;
}

#endif
