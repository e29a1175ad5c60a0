// soap/method_status_defaults.cpp: defaults of the status methods (CT_Alert, CT_Acknowledge,
// CT_Reset, CT_Resurface): the status-history row, its alert text and time stamps, and the
// sub-request that finds the current events to change. Request thread only.
#include <stdio.h>
#include <stdlib.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "request/hub.h"
#include "request/hub_cache.h"
#include "server/http_server.h"
#include "soap/method_defaults_branches.h"

RAS1_DEFINE_UNIT(kshprs);

namespace {

struct StatusMethod {
  uint32_t bit;
  const char* written;   // DELTASTAT of the new row
  const char* selected;  // DELTASTAT the sub-request looks for; null for none
};

// clang-format off
const StatusMethod kStatusMethods[] = {
    /* method            written  selected */
    {WSQL_CT_ALERT, "Y", nullptr},
    {WSQL_CT_ACKNOWLEDGE, "A", "Y"},
    {WSQL_CT_RESET, "N", "Y"},
    {WSQL_CT_RESURFACE, "E", "A"},
};
// clang-format on

const char* const kKeyColumns[] = {"SITNAME", "ORIGINNODE", "ATOMIZE", "TYPE", "NODE"};

class StatusDefaults {
 public:
  explicit StatusDefaults(WSQL_MethodDefaults* d) : _d(d), _req(d->req) {
    for (const auto& m : kStatusMethods) {
      if ((d->method & m.bit) != 0) {
        _state = &m;
        break;
      }
    }
    genTimeStamp(_stamp);
  }

  STC1_ run() {
    _req->table = "O4SRV.TSITSTSH";
    _req->options |= WSQL_OPT_BIND_INPUTS;
    STC1_ rc = addDefaultColumns();
    if (rc == 0 && !alert()) rc = moveKeyColumns();
    if (rc == 0) rc = _d->addColumn("DELTASTAT", _state->written);
    if (rc == 0 && (_req->elements & WSQL_EL_RESULTS) == 0) rc = addAlertText();
    if (rc == 0) rc = addTimeStamps();
    if (rc == 0 && (_req->options & WSQL_OPT_SUBSQL) != 0) rc = buildSubRequest();
    return rc;
  }

 private:
  bool alert() const { return _state->bit == WSQL_CT_ALERT; }
  bool acknowledge() const { return _state->bit == WSQL_CT_ACKNOWLEDGE; }
  bool expiring() const { return acknowledge() && _req->expire != nullptr; }
  bool given(uint32_t element) const { return (_req->elements & element) != 0; }

  // A default column; for every method but CT_Alert it means a sub-request fills the row.
  STC1_ addDefault(const char* name, const char* value) {
    if (!alert()) _req->options |= WSQL_OPT_SUBSQL;
    return _d->addColumn(name, value);
  }

  STC1_ addDefaultColumns() {
    STC1_ rc = 0;
    if (!given(WSQL_EL_SOURCE)) rc = addDefault("ORIGINNODE", "");
    if (rc == 0 && !given(WSQL_EL_ITEM)) rc = addDefault("ATOMIZE", "");
    if (rc == 0 && !given(WSQL_EL_TYPE)) rc = addDefault("TYPE", alert() ? "0" : "");
    if (rc != 0) return rc;
    if (!alert()) return addDefault("NODE", "");
    const char* node = alertNode();
    return node != nullptr ? addDefault("NODE", node) : KSH_NO_ROOM;
  }

  const char* qmxName() const {
    return _d->hub != nullptr && _d->hub->_qmxName != nullptr ? _d->hub->_qmxName : "";
  }

  // The node through which the alert's origin node reports. An origin node the hub cache does not
  // know is taken as reporting through the hub itself, so the row never carries an empty NODE.
  const char* alertNode() {
    const char* origin = nullptr;
    for (uint32_t i = 0; i < _req->columnCount && int(i) < _req->valueCount; i++) {
      if (WSQL_CaseCompare(_req->columns[i], "ORIGINNODE") == 0) origin = _req->values[i];
    }
    const char* hubName = qmxName();
    if (origin == nullptr) {
      RAS1_TRACE(RAS1_DETAIL, "ORIGINNODE not found in the request, Thrunode is the hub, %s",
                 hubName);
      return hubName;
    }
    if (strcmp(origin, hubName) == 0) {
      RAS1_TRACE(RAS1_DETAIL, "Thrunode is the hub, %s", hubName);
      return hubName;
    }
    char thruNode[WSQL_NODE_NAME_SIZE] = "";
    if (_d->hub != nullptr && origin[0] != '\0') {
      WSQL_HubCacheGuard guard(_d->hub);
      Node* node = _d->hub->lookupCachedNode(origin);
      if (node != nullptr && known(node)) {
        (void)WSQL_CopyField(thruNode, sizeof thruNode, node->_thruNode);
      }
    }
    if (thruNode[0] == '\0') {
      RAS1_TRACE(RAS1_DETAIL, "Origin node %s not in the node cache, Thrunode is the hub, %s",
                 origin, hubName);
      return hubName;
    }
    RAS1_TRACE(RAS1_DETAIL, "Thrunode is %s", thruNode);
    return _d->store(thruNode);
  }

  // The cache answers every name with a node; one that reports through itself is a node of the
  // hub's configuration only when it is one of the servers. Called under the cache lock.
  bool known(Node* node) {
    if (strcmp(node->_thruNode, node->_name) != 0) return true;
    Node* servers = _d->hub->lookupCachedNode("*ALL_QMX");
    if (servers == nullptr || servers->_members == nullptr) return false;
    LinkedListIter iter(servers->_members);
    while (Node* server = static_cast<Node*>(iter.Next())) {
      if (server == node) return true;
    }
    return false;
  }

  // SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE first, in that order: the sub-request selects them in
  // that order and its row fills the values the client left empty.
  STC1_ moveKeyColumns() {
    for (uint32_t target = 0; target < 5; target++) {
      for (uint32_t j = target; j < _req->columnCount && int(j) < _req->valueCount; j++) {
        if (WSQL_CaseCompare(_req->columns[j], kKeyColumns[target]) != 0) continue;
        if (j != target) {
          const char* column = _req->columns[target];
          const char* value = _req->values[target];
          _req->columns[target] = _req->columns[j];
          _req->values[target] = _req->values[j];
          _req->columns[j] = column;
          _req->values[j] = value;
        }
        break;
      }
    }
    for (int k = 0; k < 3; k++) {
      if (uint32_t(k) < _req->columnCount &&
          WSQL_CaseCompare(_req->columns[k], kKeyColumns[k]) == 0)
        _keys[k] = _req->values[k];
    }
    return KSH_OK;
  }

  int resultsColumn() const {
    for (uint32_t i = 0; i < _req->columnCount && int(i) < _req->valueCount; i++) {
      if (WSQL_CaseCompare(_req->columns[i], "results") == 0) return int(i);
    }
    return -1;
  }

  STC1_ addAlertText() {
    if (_req->attributeCount > 0) return _req->sitname != nullptr ? addPredicateText() : KSH_OK;
    WSQL_DefaultsSpace& s = _d->space;
    s.begin();
    s.append("USR=");
    s.append(_d->user);
    if (expiring()) {
      s.appendf(";IUS=%s;GTM=%s;LTM=%s;ATM=%s;EXP=%s", _d->user, _stamp, _stamp, _stamp,
                _req->expire);
    }
    int data = given(WSQL_EL_DATA) ? resultsColumn() : -1;
    if (given(WSQL_EL_DATA) && data < 0) _req->elements &= ~uint32_t(WSQL_EL_DATA);
    if (data >= 0) {
      s.append(acknowledge() ? ";TXT=" : ";DATA=");
      s.append(_req->values[data]);
      s.append(acknowledge() ? ";~" : "~");
      const char* text = _d->finish();
      if (text == nullptr) return KSH_NO_ROOM;
      RAS1_TRACE(RAS1_DETAIL, "Results data [%d/%d] column '%s' value '%s'", data,
                 int(_req->columnCount), _req->columns[data], text);
      _req->values[data] = text;
      return KSH_OK;
    }
    s.append(alert() ? ";DATA=No data was provided~" : "~");
    const char* text = _d->finish();
    return text != nullptr ? _d->addColumn("RESULTS", text) : KSH_NO_ROOM;
  }

  // The alert's attributes as a predicate on the situation; each names a catalog attribute.
  STC1_ addPredicateText() {
    WSQL_Catalog* catalog = WSQL_GetCatalog();
    WSQL_DefaultsSpace& s = _d->space;
    s.begin();
    s.appendf("*PREDICATE=SYSTEM.PARMA(\"SITNAME\", \"%s\", %d)", _req->sitname,
              int(strlen(_req->sitname)));
    for (int i = 0; i < _req->attributeCount && i < WSQL_MAX_ATTRIBUTES; i++) {
      const WSQL_Filter_t& a = _req->attributes[i];
      const char* name = a.column != nullptr ? a.column : "";
      const char* dot = strchr(name, '.');
      if (dot == nullptr) {
        return invalidAttribute("Invalid alert attribute.  Must be of form object.attribute.",
                                name);
      }
      char object[80];
      (void)WSQL_CopyField(object, sizeof object, "");
      size_t objectLength = size_t(dot - name);
      WSQL_Table* table = nullptr;
      if (objectLength < sizeof object) {
        memcpy(object, name, objectLength);
        object[objectLength] = '\0';
        table = catalog != nullptr ? catalog->GetTableByObject(object) : nullptr;
      } else {
        (void)WSQL_CopyField(object, sizeof object, name);  // shown cut in the fault
      }
      if (table == nullptr)
        return invalidAttribute("Invalid alert attribute.  Object name not found.", object);
      WSQL_Column* column = table->GetAttr(dot + 1);
      if (column == nullptr) {
        return invalidAttribute("Invalid alert attribute.  Attribute name not found.", dot + 1);
      }
      const char* tableName = strchr(table->name, '.');
      s.appendf(";%s.%s=%s", tableName != nullptr ? tableName + 1 : table->name, column->name,
                a.value != nullptr ? a.value : "");
    }
    s.append("~");
    const char* text = _d->finish();
    return text != nullptr ? _d->addColumn("RESULTS", text) : KSH_NO_ROOM;
  }

  STC1_ invalidAttribute(const char* text, const char* detail) {
    (void)_d->space.finish();  // the partial text is dropped
    RAS1_TRACE(RAS1_ERROR, "%s %s", text, detail);
    if (_d->conn != nullptr) _d->conn->setRequestError(true, text, detail, 0);
    return KSH_MESSAGE_ERROR;
  }

  STC1_ addTimeStamps() {
    const char* now = _d->store(_stamp);
    if (now == nullptr) return KSH_NO_ROOM;
    STC1_ rc = 0;
    if (!given(WSQL_EL_TIMESTAMP)) rc = _d->addColumn("LCLTMSTMP", now);
    if (rc == 0) rc = _d->addColumn("GBLTMSTMP", expiring() ? _req->expire : now);
    if (rc == 0) rc = _d->addColumn("LOCFLAG", "  ");
    return rc;
  }

  // The sub-request reads the current events the new row applies to. Client filters keep the
  // literal form; its values are escaped for the quoted literal, so no value can end it.
  STC1_ buildSubRequest() {
    WSQL_DefaultsSpace& s = _d->space;
    s.begin();
    s.append(
        "SELECT SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE,DELTASTAT FROM O4SRV.ISITSTSH AT "
        "(\"*HUB\")");
    const char* sitname = _keys[0] != nullptr ? _keys[0] : "";
    const char* origin = _keys[1] != nullptr ? _keys[1] : "";
    const char* item = _keys[2] != nullptr ? _keys[2] : "";
    if (_req->filterCount > 0) {
      if (given(WSQL_EL_NAME)) literal(" WHERE SITNAME = \"", sitname, "\"");
      literal(" AND DELTASTAT = \"", _state->selected, "\"");
      if (given(WSQL_EL_SOURCE)) literal(" AND ORIGINNODE = \"", origin, "\"");
      if (given(WSQL_EL_ITEM)) literal(" AND ATOMIZE = N\"", item, "\"");
    } else {
      _req->options |= WSQL_OPT_SUBSQL_MARKERS;
      int n = 0;
      s.append(" WHERE SITNAME = ?");
      marker(n++, "SITNAME", sitname);
      if (given(WSQL_EL_SOURCE)) {
        s.append(" AND ORIGINNODE = ?");
        marker(n++, "ORIGINNODE", origin);
      }
      if (given(WSQL_EL_ITEM)) {
        s.append(" AND ATOMIZE = ?");
        marker(n++, "ATOMIZE", item);
      }
      s.append(" AND DELTASTAT = ?");
      marker(n++, "DELTASTAT", _state->selected);
      _req->filterCount = n;
    }
    const char* sql = _d->finish();
    if (sql == nullptr) return KSH_NO_ROOM;
    RAS1_TRACE(RAS1_DETAIL, "Status History subSql %s", sql);
    _req->subSql = sql;
    return KSH_OK;
  }

  void literal(const char* open, const char* value, const char* close) {
    _d->space.append(open);
    _d->space.appendSQLEscaped(value);
    _d->space.append(close);
  }

  void marker(int index, const char* column, const char* value) {
    WSQL_Filter_t& f = _req->filters[index];
    f.column = column;
    f.oper = nullptr;
    f.value = value;
    f.isAttribute = 0;
  }

  WSQL_MethodDefaults* _d;
  WSQL_Request_t* _req;
  const StatusMethod* _state = &kStatusMethods[3];
  const char* _keys[3] = {nullptr, nullptr, nullptr};  // SITNAME, ORIGINNODE, ATOMIZE values
  char _stamp[17];
};

}  // namespace

STC1_ WSQL_StatusMethodDefaults(WSQL_MethodDefaults* d) {
  StatusDefaults defaults(d);
  return defaults.run();
}
