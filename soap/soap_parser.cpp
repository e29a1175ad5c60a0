// soap/soap_parser.cpp: the SOAP message parser. One call per request on the request's thread;
// the document's navigation state is this call's own while it runs.
#include "soap/soap_parser.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "foundation/kshutil.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "soap/element_index.h"
#include "server/http_server.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshprs);

namespace {

const char kSoapEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

bool isEmpty(const char* text) {
  return text == nullptr || *text == '\0';
}

// The namespace bound to prefix (empty = the default namespace) on node or an ancestor; null when
// the prefix is not declared.
const char* lookupNamespace(KSH_DOMNode* node, const char* prefix, size_t prefixLength) {
  char name[96];
  if (prefixLength == 0) {
    snprintf(name, sizeof name, "xmlns");
  } else if (prefixLength < sizeof name - 7) {
    snprintf(name, sizeof name, "xmlns:%.*s", static_cast<int>(prefixLength), prefix);
  } else {
    return nullptr;
  }
  for (; node != nullptr; node = node->parent) {
    char* value = nullptr;
    if (node->getAttribute(name, &value) == 0) return value;
  }
  return nullptr;
}

// True when node's tag is localName qualified by a prefix bound to the SOAP 1.1 envelope
// namespace (or unprefixed under that default namespace).
bool isSoapElement(KSH_DOMNode* node, const char* localName) {
  const char* tag = node->tagName;
  const char* colon = strchr(tag, ':');
  const char* local = colon != nullptr ? colon + 1 : tag;
  if (strcmp(local, localName) != 0) return false;
  const char* ns = lookupNamespace(node, tag, colon != nullptr ? colon - tag : 0);
  return ns != nullptr && strcmp(ns, kSoapEnvelopeNs) == 0;
}

// The next like-named sibling of node after it, in document order, or null. The document's node
// chain is walked directly: arrays of the document's navigation would allocate per element.
KSH_DOMNode* nextSibling(KSH_DOMNode* node) {
  for (KSH_DOMNode* n = node->nextInDocument(); n != nullptr; n = n->nextInDocument()) {
    if (n->parent == node->parent && n->tagLength == node->tagLength &&
        strcmp(n->tagName, node->tagName) == 0) {
      return n;
    }
  }
  return nullptr;
}

// One parse: the record being filled and the parse-error latch.
class SoapParse {
 public:
  SoapParse(WSQL_HttpServer* conn, KSH_XML* doc, WSQL_Request_t* req, const char** action)
      : _conn(conn), _doc(doc), _req(req), _action(action) {}

  STC1_ run(char* body, unsigned long length);

 private:
  STC1_ parseDocument(char* body, unsigned long length);
  STC1_ selectBody();
  void findMethod();
  void readMethodAttributes();
  void readElements();
  void readTableAndTargets();
  void readParmas();
  void readFilters();
  bool addFilterValue(char* text, bool isAttribute);
  void readNameAndSource();
  void readAction();
  void readColumns();
  void readData();
  void readRow();
  void readWtoPart(const char* element, uint32_t bit);
  void readItemAndType();
  void readCredentials();
  void readThresholds();
  void readThresholdTags();
  void readOverrides(KSH_DOMNode* overrides);

  char* value(const char* name);
  KSH_DOMNode* find(const char* name);
  bool hasRoom() const;
  bool hasColumnRoom();
  void addColumn(const char* name, const char* value);
  bool addParm(const char* name, const char* value);
  void addFilter(const char* column, const char* value);
  void fail(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  const char* pathInfo();

  uint32_t methods() const { return _req->methods; }
  bool statusMethod() const { return WSQL_IsStatusMethod(_req->methods); }
  bool activationMethod() const { return WSQL_IsActivationMethod(_req->methods); }

  WSQL_HttpServer* _conn;
  KSH_XML* _doc;
  WSQL_Request_t* _req;
  const char** _action;
  const WSQL_ElementIndex* _index = nullptr;  // set once the document is final
  bool _parseError = false;
};

STC1_ SoapParse::run(char* body, unsigned long length) {
  STC1_ rc = parseDocument(body, length);
  if (rc == 0) rc = selectBody();
  if (rc != 0) return rc;
  WSQL_ElementIndex index(_doc);
  _index = &index;
  findMethod();
  readMethodAttributes();
  if (WSQL_IsMetaMethod(methods())) return 0;  // meta requests read their own elements
  readElements();
  if (methods() & WSQL_CT_THRESHOLDS) readThresholds();
  return _parseError ? STC1_(KSH_MESSAGE_ERROR) : STC1_(0);
}

STC1_ SoapParse::parseDocument(char* body, unsigned long length) {
  if (body == nullptr) return 0;
  STC1_ rc = _doc->parseMessage(body, static_cast<unsigned>(length));
  if (rc == 0) return 0;
  RAS1_TRACE(RAS1_ERROR, "xmlParserStatus:  %d\n", rc);
  _conn->setRequestError(true, "XML parse error", _doc->lastError, KSH_MESSAGE_ERROR);
  return KSH_MESSAGE_ERROR;
}

// Selects the Body of a SOAP envelope. The literal SOAP-ENV prefix is taken on trust, as clients
// have always sent it; any other prefix must be bound to the SOAP 1.1 namespace. A document of
// any other shape is read from its root, so a bare method element works.
STC1_ SoapParse::selectBody() {
  KSH_DOMNode* root = _doc->root;
  if (root == nullptr) return 0;
  KSH_DOMNode* body = nullptr;
  if (strcmp(root->tagName, "SOAP-ENV:Envelope") == 0) {
    if (_doc->getElementValue("SOAP-ENV:Body", nullptr, nullptr, nullptr, root) == 0) {
      body = _doc->selectedNode;
    }
  } else if (isSoapElement(root, "Envelope")) {
    for (KSH_DOMNode* child = root->getFirstChild(); child != nullptr;
         child = root->getNextChild()) {
      if (isSoapElement(child, "Body")) {
        body = child;
        break;
      }
    }
  } else {
    return 0;
  }
  if (body == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "SOAP envelope <%s> has no Body", root->tagName);
    _conn->setRequestError(true, "Invalid SOAP message", nullptr, KSH_MESSAGE_ERROR);
    return KSH_MESSAGE_ERROR;
  }
  _doc->selectedNode = body;
  return 0;
}

// Walks down through first children (from the Body, or from the root itself for a bare
// document) until a tag names a CT method.
void SoapParse::findMethod() {
  for (KSH_DOMNode* node = _doc->getFirstChild(); node != nullptr; node = _doc->getFirstChild()) {
    const WSQL_CTMethod_t* row = WSQL_FindCTMethod(node->tagName);
    if (row == nullptr) continue;
    *_action = row->action;
    _req->methods |= row->method;
    _req->options |= WSQL_OPT_SOAP;
    RAS1_TRACE(RAS1_DETAIL, "CT_Method '%s' default action '%s' type 0x%x", row->name, row->action,
               row->method);
    return;
  }
}

void SoapParse::readMethodAttributes() {
  char* attr = nullptr;
  if (_doc->getAttribute("persist", &attr) == 0 && attr != nullptr &&
      WSQL_CaseCompare(attr, "yes") == 0) {
    _req->elements |= WSQL_EL_PERSIST;
  }
  if (_doc->getAttribute("handle", &attr) == 0 && attr != nullptr) {
    _req->handle = attr;
    RAS1_TRACE(RAS1_FLOW, "requestHandle:  \"%s\"", attr);
  }
}

void SoapParse::readElements() {
  readTableAndTargets();
  readParmas();
  readFilters();
  char* v;
  if ((v = value("hub")) != nullptr) _req->hub = v;
  readNameAndSource();
  if ((v = value("xsl")) != nullptr)
    (void)_conn->addXSLReference(v);  // a lost style sheet line is not an error
  if ((v = value("history")) != nullptr && (v[0] == 'Y' || v[0] == 'y')) _req->history = 1;
  readAction();
  if (methods() & WSQL_ACTION_START) readColumns();
  if ((v = value("sql")) != nullptr) _req->sql = v;
  if ((v = value("thrunode")) != nullptr) _req->thrunode = v;
  readData();
  if ((v = value("expire")) != nullptr) _req->expire = v;
  readRow();
  if (methods() & WSQL_CT_WTO) {
    readWtoPart("severity", WSQL_EL_SEVERITY);
    readWtoPart("category", WSQL_EL_CATEGORY);
  }
  readItemAndType();
  readCredentials();
  if (find("PersistRequest") != nullptr) _req->elements |= WSQL_EL_PERSIST;
  if ((v = value("handle")) != nullptr) {
    _req->handle = v;
    RAS1_TRACE(RAS1_FLOW, "requestHandle:  \"%s\"", v);
  }
}

void SoapParse::readTableAndTargets() {
  char* v;
  if ((v = value("table")) != nullptr) {
    _req->table = v;
    _req->elements &= ~WSQL_EL_OBJECT;
  }
  if ((v = value("object")) != nullptr) {
    _req->table = v;
    _req->elements |= WSQL_EL_OBJECT;
  }
  if ((v = value("results")) != nullptr) {
    _req->elements |= WSQL_EL_RESULTS;
    if (statusMethod()) {
      if (hasRoom()) addColumn("RESULTS", v);  // dropped silently without room
    } else if (WSQL_CaseCompare(v, "parse") == 0) {
      _req->parse = 1;
    }
  }
  if ((v = value("timestamp")) != nullptr) {
    _req->elements |= WSQL_EL_TIMESTAMP;
    if (statusMethod() && hasColumnRoom()) addColumn("LCLTMSTMP", v);
  }
  if ((v = value("targets")) != nullptr || (v = value("target")) != nullptr) {
    RAS1_TRACE(RAS1_FLOW, "target = %s", v);
    _req->elements |= WSQL_EL_TARGETS;
    _req->targets = v;
    (void)addParm("NODELIST", v);  // a full list is a parse error, reported inside
    if ((methods() & WSQL_CT_GET) && strcmp(v, "*ALL") == 0) _req->options |= WSQL_OPT_ALL_SYSTEMS;
  }
}

// Every "parma" sibling of the first one: NAME;VALUE.
void SoapParse::readParmas() {
  for (KSH_DOMNode* node = find("parma"); node != nullptr; node = nextSibling(node)) {
    char* text = node->value;
    if (isEmpty(text)) continue;
    if (_req->parmCount >= WSQL_MAX_PARMS) {
      fail(__LINE__, "Request %s has too many parma settings.", pathInfo());
      continue;
    }
    char* semi = strchr(text, ';');
    if (semi == nullptr) {
      fail(__LINE__, "Request %s has incorrectly formatted parma.", pathInfo());
      continue;
    }
    *semi = '\0';
    (void)addParm(text, semi + 1);  // room was checked above
  }
}

// Every "filter" sibling of the first one or, without any, every "afilter"; the first malformed
// one ends the list.
void SoapParse::readFilters() {
  KSH_DOMNode* first = find("filter");
  if (first == nullptr) first = find("afilter");
  for (KSH_DOMNode* node = first; node != nullptr; node = nextSibling(node)) {
    if (isEmpty(node->value)) continue;
    bool isAttribute = node->tagName[0] == 'a' || node->tagName[0] == 'A';
    if (!addFilterValue(node->value, isAttribute)) return;
  }
}

// COLUMN;OPER;VALUE, split in place. False (a parse error, traced) when the value is malformed.
bool SoapParse::addFilterValue(char* text, bool isAttribute) {
  char* first = strchr(text, ';');
  char* second = first != nullptr ? strchr(first + 1, ';') : nullptr;
  if (_req->filterCount >= WSQL_MAX_FILTERS || second == nullptr) {
    fail(__LINE__, "Malformed filter: %s", text);
    return false;
  }
  dateTimeVariableParms parms;
  bool badVariable = parseDateTimeVariable(second + 1, &parms) == KSH_REFUSED;
  if (badVariable) {
    RAS1_TRACE(RAS1_ERROR, "Malformed filter: %s", text);
    _conn->setRequestError(true, "Invalid afilter date/time stamp variable.", second + 1,
                           KSH_MESSAGE_ERROR);
    _parseError = true;
  }
  *first = '\0';
  *second = '\0';
  WSQL_Filter_t& f = _req->filters[_req->filterCount++];
  f.column = text;
  f.oper = first + 1;
  f.value = second + 1;
  f.isAttribute = isAttribute ? 1 : 0;
  return !badVariable;
}

void SoapParse::readNameAndSource() {
  char* v;
  if ((v = value("name")) != nullptr) {
    _req->elements |= WSQL_EL_NAME;
    if (methods() & WSQL_CT_ACTION) {
      (void)addParm("SITNAME", v);  // a full list is a parse error, reported inside
    } else if (statusMethod()) {
      if (hasColumnRoom()) {
        _req->sitname = v;
        addColumn("SITNAME", v);
      }
    } else if (activationMethod()) {
      if (hasColumnRoom()) addColumn("OBJNAME", v);
    } else if (methods() & WSQL_CT_THRESHOLDS) {
      if (_req->filterCount >= WSQL_MAX_FILTERS) {
        fail(__LINE__, "Request %s CT_Threhold has too many tag values.", pathInfo());
      } else {
        RAS1_TRACE(RAS1_DETAIL, "CT_Thresh %d %s Value %s", _req->filterCount, "name", v);
        addFilter("name", v);
      }
    }
  }
  if ((v = value("source")) != nullptr) {
    _req->elements |= WSQL_EL_SOURCE;
    if (methods() & WSQL_CT_ACTION) return;
    if (statusMethod()) {
      if (hasColumnRoom()) addColumn("ORIGINNODE", v);
    } else if (activationMethod()) {
      if (hasColumnRoom()) addColumn("NODEL", v);
    }
  }
}

void SoapParse::readAction() {
  static const struct {
    const char* word;
    uint32_t bit;
  } kActions[] = {/* action    bit */
                  {"start", WSQL_ACTION_START},
                  {"insert", WSQL_ACTION_INSERT},
                  {"delete", WSQL_ACTION_DELETE},
                  {"update", WSQL_ACTION_UPDATE},
                  {"events", WSQL_ACTION_EVENTS}};
  char* v = value("action");
  if (v == nullptr) {
    if (methods() & WSQL_CT_GET) {
      *_action = "start";
      _req->methods |= WSQL_ACTION_START;
    }
    return;
  }
  *_action = v;
  _req->methods |= WSQL_CT_ACTION;
  for (const auto& a : kActions) {
    if (strcmp(v, a.word) == 0) {
      _req->methods |= a.bit;
      break;
    }
  }
}

// The select list: every "column" sibling, or, without any, every "attribute" (OBJECT.ATTRIBUTE).
void SoapParse::readColumns() {
  KSH_DOMNode* first = find("column");
  bool attributes = first == nullptr;
  if (attributes) first = find("attribute");
  if (first == nullptr) return;
  _req->attributeMode = attributes ? 1 : 0;
  for (KSH_DOMNode* node = first; node != nullptr; node = nextSibling(node)) {
    char* text = node->value;
    if (isEmpty(text)) continue;
    if (_req->columnCount >= WSQL_MAX_COLUMNS) {
      fail(__LINE__, "Request %s has too many column values.", pathInfo());
      continue;
    }
    char* dot = attributes ? strchr(text, '.') : nullptr;
    if (dot != nullptr) {
      *dot = '\0';
      if (_req->table == nullptr) {
        _req->table = text;
        _req->elements |= WSQL_EL_OBJECT;
      }
      text = dot + 1;
    }
    _req->columns[_req->columnCount++] = text;
  }
}

void SoapParse::readData() {
  KSH_DOMNode* data = find("data");
  if (data == nullptr) return;
  if (statusMethod()) {
    KSH_DOMNode* child = data->getFirstChild();
    if (child != nullptr) {
      _req->elements |= WSQL_EL_DATA;
      for (; child != nullptr; child = data->getNextChild()) {
        if (_req->attributeCount >= WSQL_MAX_ATTRIBUTES) continue;  // dropped silently
        WSQL_Filter_t& a = _req->attributes[_req->attributeCount++];
        a.column = child->tagName;
        a.oper = "=";
        a.value = child->value != nullptr ? child->value : "";
      }
    } else if (!isEmpty(data->value)) {
      _req->elements |= WSQL_EL_DATA;
      if (hasColumnRoom()) addColumn("RESULTS", data->value);
    }
  } else if ((methods() & WSQL_CT_WTO) && !isEmpty(data->value) &&
             _req->filterCount < WSQL_MAX_FILTERS) {
    _req->elements |= WSQL_EL_DATA;
    RAS1_TRACE(RAS1_DETAIL, "CT_WTO %d %s Value %s", _req->filterCount, "data", data->value);
    addFilter("data", data->value);
  }
}

// The first "row" only: each child "column" with a name attribute and a value is one column.
void SoapParse::readRow() {
  KSH_DOMNode* row = find("row");
  if (row == nullptr) return;
  _req->elements |= WSQL_EL_ROW;
  if (_req->rowCount != 0) return;
  _req->rowCount = 1;
  int index = 0;
  for (KSH_DOMNode* child = row->getFirstChild(); child != nullptr;
       child = row->getNextChild(), index++) {
    char* name = nullptr;
    if (strcmp(child->tagName, "column") != 0 || child->getAttribute("name", &name) != 0 ||
        isEmpty(name) || isEmpty(child->value)) {
      continue;
    }
    if (!hasColumnRoom()) continue;
    RAS1_TRACE(RAS1_DETAIL, "Data Row %d Column %d Name %s Value %s", _req->rowCount, index, name,
               child->value);
    addColumn(name, child->value);
  }
}

void SoapParse::readWtoPart(const char* element, uint32_t bit) {
  char* v = value(element);
  if (v == nullptr) return;
  _req->elements |= bit;
  if (_req->filterCount < WSQL_MAX_FILTERS) addFilter(element, v);  // beyond 20: dropped
}

void SoapParse::readItemAndType() {
  char* v;
  if ((v = value("item")) != nullptr) {
    _req->elements |= WSQL_EL_ITEM;
    if (statusMethod() && hasColumnRoom()) addColumn("ATOMIZE", v);
  }
  if ((v = value("type")) == nullptr) return;
  _req->elements |= WSQL_EL_TYPE;
  if (activationMethod()) {
    if (hasColumnRoom())
      addColumn("OBJCLASS", WSQL_CaseCompare(v, "policy") == 0 ? "5130" : "5140");
  } else if (methods() & WSQL_CT_ALERT) {
    // clang-format off
    static const struct {
      const char* word;
      const char* type;
    } kAlertTypes[] = {
        /* client word  TYPE */
        {"sampled", "0"}, {"0", "0"}, {"pure", "1"}, {"1", "1"}, {"meta", "2"}, {"2", "2"}};
    // clang-format on
    const char* type = "0";
    for (const auto& t : kAlertTypes) {
      if (WSQL_CaseCompare(v, t.word) == 0) {
        type = t.type;
        break;
      }
    }
    if (hasColumnRoom()) {
      RAS1_TRACE(RAS1_DETAIL, " CT Alert method. type column %u Name %s Value %s Tag %s",
                 _req->columnCount, "TYPE", type, v);
      addColumn("TYPE", type);
    }
  } else if (statusMethod()) {
    _req->elements &= ~WSQL_EL_TYPE;
    RAS1_TRACE(RAS1_DETAIL, "Ignoring Type tag. Not applicable for update status history. value=%s",
               v);
  }
}

// Neither the user id nor the password ever reaches a trace line.
void SoapParse::readCredentials() {
  char* v;
  if ((v = value("userid")) != nullptr) {
    _req->elements |= WSQL_EL_USERID;
    if (strlen(v) > WSQL_FIELD_WIDTH) {
      fail(__LINE__, "Request %s Userid '%s' Length exceeds %d.", pathInfo(), "xxxxxxx",
           WSQL_FIELD_WIDTH);
    } else {
      (void)WSQL_CopyField(_req->userid, sizeof _req->userid, v);  // fits: length checked
    }
  }
  if ((v = value("password")) != nullptr) {
    _req->elements |= WSQL_EL_PASSWORD;
    size_t length = strlen(v);
    if (length > WSQL_FIELD_WIDTH) {
      fail(__LINE__, "Request %s Password Length %d exceeds %d.", pathInfo(),
           static_cast<int>(length), WSQL_FIELD_WIDTH);
    } else {
      (void)WSQL_CopyField(_req->password, sizeof _req->password, v);  // fits: length checked
    }
  }
}

void SoapParse::readThresholds() {
  // Only an "overrides" element with text of its own carries the thresholds as XML.
  if (value("overrides") != nullptr) {
    readOverrides(find("overrides"));
  } else {
    readThresholdTags();
  }
}

void SoapParse::readThresholdTags() {
  static const struct {
    const char* element;
    uint32_t bit;
    bool qualified;
  } kTags[] = {/* element           elements bit               OBJECT.ATTRIBUTE */
               {"keyname", WSQL_EL_KEYNAME, true},
               {"keyvalue", WSQL_EL_KEYVALUE, false},
               {"thresholdname", WSQL_EL_THRESHOLDNAME, true},
               {"thresholdvalue", WSQL_EL_THRESHOLDVALUE, false},
               {"thresholddefault", WSQL_EL_THRESHOLDDEFAULT, false}};
  for (const auto& t : kTags) {
    if (_req->filterCount >= WSQL_MAX_FILTERS) return;  // tags beyond 20 are dropped
    char* v = value(t.element);
    if (v == nullptr) continue;
    _req->elements |= t.bit;
    const char* object = "";
    char* dot = t.qualified ? strchr(v, '.') : nullptr;
    if (dot != nullptr) {
      *dot = '\0';
      object = v;
      if (_req->table == nullptr) _req->table = v;
      v = dot + 1;
    }
    RAS1_TRACE(RAS1_DETAIL, "CT_Thresh %d %s Value %s %s", _req->filterCount, t.element, object, v);
    addFilter(t.element, v);
  }
}

// The client's own overrides XML is passed on as text. It is written from a fragment so that the
// text lives as long as the document, whatever else is later extracted from the document itself,
// and written escaped: a value the client sent as "&lt;" is stored as "&lt;", and the text stays
// the well-formed document the hub keeps.
void SoapParse::readOverrides(KSH_DOMNode* overrides) {
  _req->elements |= WSQL_EL_OVERRIDES;
  _req->options |= WSQL_OPT_THRESHOLD_XML;
  KSH_DOMNode* payload = overrides->getFirstChild();
  if (payload == nullptr) payload = overrides;
  KSH_XML* fragment = _doc->createFragment(payload);
  char* text = nullptr;
  unsigned length = 0;
  STC1_ rc = fragment != nullptr ? fragment->extractEscapedMessage(fragment->root, &text, &length)
                                 : KSH_NO_ROOM;
  if (rc != 0 || text == nullptr) {  // memory ran out: the server's failure, not the client's
    RAS1_TRACE(RAS1_ERROR, "Request %s overrides cannot be copied, status %u.", pathInfo(), rc);
    _conn->setRequestError(false, "Unable to obtain memory.", nullptr, KSH_NO_ROOM);
    _parseError = true;
    return;
  }
  if (_req->filterCount < WSQL_MAX_FILTERS) addFilter("overrides", text);
}

// The element's value when the first element of that name (in document order) has a non-empty
// one, else null.
char* SoapParse::value(const char* name) {
  KSH_DOMNode* node = _index->first(name);
  return node != nullptr && !isEmpty(node->value) ? node->value : nullptr;
}

// The first element of that name, whatever its value, or null.
KSH_DOMNode* SoapParse::find(const char* name) {
  return _index->first(name);
}

bool SoapParse::hasRoom() const {
  return _req->columnCount < WSQL_MAX_COLUMNS && _req->valueCount < WSQL_MAX_COLUMNS;
}

// Room for one more column and value; without it the request is refused.
bool SoapParse::hasColumnRoom() {
  if (hasRoom()) return true;
  fail(__LINE__, "Request %s has too many column values.", pathInfo());
  return false;
}

void SoapParse::addColumn(const char* name, const char* value) {
  _req->columns[_req->columnCount++] = name;
  _req->values[_req->valueCount++] = value;
}

bool SoapParse::addParm(const char* name, const char* value) {
  if (_req->parmCount >= WSQL_MAX_PARMS) {
    fail(__LINE__, "Request %s has too many parma settings.", pathInfo());
    return false;
  }
  _req->parms[_req->parmCount].name = name;
  _req->parms[_req->parmCount].value = value;
  _req->parmCount++;
  return true;
}

void SoapParse::addFilter(const char* column, const char* value) {
  WSQL_Filter_t& f = _req->filters[_req->filterCount++];
  f.column = column;
  f.oper = nullptr;
  f.value = value;
  f.isAttribute = 0;
}

// A message error: traced at error level and recorded as the client fault (the first recorded
// fault of the request wins), so a refused request never answers as an empty success.
void SoapParse::fail(int line, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (RAS1_LEVEL() & RAS1_ERROR) RAS1_PrintfLevel(&RAS1__unit, line, RAS1_ERROR, "%s", text);
  _conn->setRequestError(true, text, nullptr, KSH_MESSAGE_ERROR);
  _parseError = true;
}

const char* SoapParse::pathInfo() {
  const char* path = _conn->getPathInfo();
  return path != nullptr ? path : "";
}

}  // namespace

STC1_ WSQL_ParseSoapRequest(WSQL_HttpServer* conn, WSQL_Hub* hub, char*& body,
                            unsigned long* length, WSQL_Request_t* req, const char** action,
                            KSH_XML* document) {
  (void)hub;  // the parse needs no hub; the caller resolves it afterwards
  unsigned level = RAS1_LEVEL();
  if (level & RAS1_EVENTS) RAS1_Event(&RAS1__unit, __LINE__, RAS1_ENTRY);
  SoapParse parse(conn, document, req, action);
  bool finished = false;
  STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "SOAP parse", KSH_FAULT, [&]() -> STC1_ {
    STC1_ status = parse.run(body, length != nullptr ? *length : 0);
    finished = true;
    return status;
  });
  if (!finished) {
    RAS1_TRACE(RAS1_ERROR, "Abend detected parsing Client Data");
    conn->setRequestError(false, "Internal error parsing client XML request.", nullptr, KSH_FAULT);
    rc = KSH_FAULT;
  }
  if (level & RAS1_EVENTS) RAS1_Event(&RAS1__unit, __LINE__, RAS1_EXIT_VALUE, rc);
  return rc;
}
