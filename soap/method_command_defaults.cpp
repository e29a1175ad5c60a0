// soap/method_command_defaults.cpp: defaults of the methods that write a command row: CT_Activate
// and CT_Deactivate (object access list), CT_WTO (console message) and CT_Thresholds (threshold
// override command). Request thread only.
#include <stdio.h>

#include "catalog/catalog.h"
#include "foundation/kshutil.h"
#include "platform/ras1.h"
#include "request/hub.h"
#include "soap/method_defaults_branches.h"
#include "xml/ksh_xml.h"

// Turns an accepted request into a row for one of three hub tables. Each entry point sets
// req->table; activation adds column values, while the console message and the threshold override
// are packed into one command text that setCommandFilters stores as a filter next to the user. The
// client's elements arrive in req->filters and are replaced there by those two filters, so they
// have to be read first. Command texts are built in d->space, and one that does not fit ends the
// method with KSH_NO_ROOM.
RAS1_DEFINE_UNIT(kshprs);

STC1_ WSQL_ActivationDefaults(WSQL_MethodDefaults* d) {
  WSQL_Request_t* req = d->req;
  req->table = "O4SRV.TOBJACCL";
  STC1_ rc = 0;
  if ((req->elements & WSQL_EL_SOURCE) == 0) {
    // A missing hub or hub name becomes an empty node name. When the client gave a source, no
    // NODEL is added here.
    const char* hubName = d->hub != nullptr && d->hub->_qmxName != nullptr ? d->hub->_qmxName : "";
    const char* node = d->store(hubName);
    rc = node != nullptr ? d->addColumn("NODEL", node) : KSH_NO_ROOM;
  }
  if (rc == 0) {
    const char* user = d->store(d->shortUser);
    rc = user != nullptr ? d->addColumn("LSTUSRPRF", user) : KSH_NO_ROOM;
  }
  if (rc != 0) return rc;
  // Room for the three columns below is tested at once: a count of WSQL_MAX_COLUMNS - 4 still
  // passes and ends at WSQL_MAX_COLUMNS - 1. Adding a fourth column means changing the 3 as well,
  // because the results of the calls are dropped.
  if (req->columnCount >= WSQL_MAX_COLUMNS - 3 || req->valueCount >= WSQL_MAX_COLUMNS - 3) {
    RAS1_TRACE(RAS1_ERROR, "Buffer overflow - \"%s\"", "OPERATION");
    return KSH_NO_ROOM;
  }
  (void)d->addColumn("OPERATION", d->method == WSQL_CT_ACTIVATE ? "R" : "T");  // room checked
  (void)d->addColumn("QIBCLASSID", "5625");
  (void)d->addColumn("LSTDATE", " ");
  return KSH_OK;
}

// The command row is found by the user and the command text.
static STC1_ setCommandFilters(WSQL_MethodDefaults* d, const char* command) {
  WSQL_Request_t* req = d->req;
  const char* user = d->store(d->shortUser);
  if (user == nullptr) return KSH_NO_ROOM;
  // Overwrites the client's first two filters, and the count hides the rest. The command is stored
  // as a pointer, so it must lie in memory that lasts as long as the request.
  req->filters[0] = WSQL_Filter_t{"ACTSECURE", "EQ", user, 0};
  req->filters[1] = WSQL_Filter_t{"CLCMD", "EQ", command, 0};
  req->filterCount = 2;
  return KSH_OK;
}

STC1_ WSQL_WTODefaults(WSQL_MethodDefaults* d) {
  WSQL_Request_t* req = d->req;
  req->table = "O4SRV.CLACTLCL";
  const char* message = " ";
  const char* severity = " ";
  const char* category = " ";
  // An absent element keeps its single blank, one without a value becomes empty, and the last of
  // several with one name wins.
  for (int i = 0; i < req->filterCount && i < WSQL_MAX_FILTERS; i++) {
    const WSQL_Filter_t& f = req->filters[i];
    const char* name = f.column != nullptr ? f.column : "";
    const char* value = f.value != nullptr ? f.value : "";
    RAS1_TRACE(RAS1_DETAIL, "filter [%d/%d] Name '%s' Value '%s'", i, req->filterCount, name,
               value);
    if (WSQL_CaseCompare(name, "data") == 0)
      message = value;
    else if (WSQL_CaseCompare(name, "severity") == 0)
      severity = value;
    else if (WSQL_CaseCompare(name, "category") == 0)
      category = value;
  }
  if (req->filterCount >= WSQL_MAX_FILTERS) return KSH_NO_ROOM;
  d->space.begin();
  // With severity Critical, message Disk full and no category this gives
  // message:severity=Critical;Category= ;message=Disk full.
  d->space.appendf("message:severity=%s;Category=%s;message=%s", severity, category, message);
  const char* command = d->finish();
  return command != nullptr ? setCommandFilters(d, command) : KSH_NO_ROOM;
}

namespace {

// The elements of a CT_Thresholds request as the parser left them in the filters.
struct ThresholdTags {
  // Empty texts stand for elements the client left out, so the writers below do not meet null. The
  // two column fields hold catalog column names, not the attribute names the client sent.
  const char* situation = "";
  const char* keyValue = "";
  const char* thresholdValue = "";
  const char* thresholdDefault = "";
  const char* overrides = "";
  const char* keyColumn = "";
  const char* thresholdColumn = "";
};

// Converts an attribute name and finds its column in table; the column's name or null.
const char* attributeColumn(WSQL_Table* table, const char* attribute) {
  // WSQL_ConvertAttr works in place, so it gets a copy and the client's text stays as sent; the
  // copy holds 79 characters and the terminator.
  char name[80];
  (void)WSQL_CopyField(name, sizeof name, attribute);  // longer names are no attribute anyway
  (void)WSQL_ConvertAttr(name);
  WSQL_Column* column = table != nullptr ? table->GetAttr(name) : nullptr;
  return column != nullptr ? column->name : nullptr;
}

STC1_ readTags(WSQL_MethodDefaults* d, WSQL_Table* table, ThresholdTags* tags) {
  WSQL_Request_t* req = d->req;
  for (int i = 0; i < req->filterCount && i < WSQL_MAX_FILTERS; i++) {
    const char* name = req->filters[i].column != nullptr ? req->filters[i].column : "";
    const char* value = req->filters[i].value != nullptr ? req->filters[i].value : "";
    RAS1_TRACE(RAS1_DETAIL, "filter [%d/%d] Name '%s' Value '%s'", i, req->filterCount, name,
               value);
    if (WSQL_CaseCompare(name, "name") == 0) {
      tags->situation = value;
    } else if (WSQL_CaseCompare(name, "keyname") == 0) {
      // Looked up even when overrides is given: without a known table, a keyname or thresholdname
      // sent along with overrides is refused.
      tags->keyColumn = attributeColumn(table, value);
      if (tags->keyColumn == nullptr) return d->refuse("Invalid keyname for CT_Thresholds method.");
    } else if (WSQL_CaseCompare(name, "thresholdname") == 0) {
      tags->thresholdColumn = attributeColumn(table, value);
      if (tags->thresholdColumn == nullptr) {
        return d->refuse("Invalid thresholdname for CT_Thresholds method.");
      }
    } else if (WSQL_CaseCompare(name, "keyvalue") == 0) {
      tags->keyValue = value;
    } else if (WSQL_CaseCompare(name, "thresholdvalue") == 0) {
      tags->thresholdValue = value;
    } else if (WSQL_CaseCompare(name, "thresholddefault") == 0) {
      tags->thresholdDefault = value;
    } else if (WSQL_CaseCompare(name, "overrides") == 0) {
      tags->overrides = value;
    }
  }
  return KSH_OK;
}

// The client's overrides are stored as the data of an XML document: text that is not one
// well-formed document inside the overrides element is refused before anything is stored.
bool wellFormed(const char* command) {
  // The seven characters of the prefix are not XML. The command must start with them, as
  // buildCommand writes it.
  const char* document = command + strlen("thresh:");
  KSH_XML xml;
  return xml.parseMessage(document, unsigned(strlen(document))) == KSH_OK;
}

// Writes the command in pieces: fixed markup as given, client values as character data.
class ThresholdCommand {
 public:
  explicit ThresholdCommand(WSQL_DefaultsSpace* s) : _s(s) {}
  void markup(const char* text) { _s->append(text); }
  // At most limit characters of value (0: all), XML-escaped.
  void value(const char* text, size_t limit = 0) {
    // The cut comes before the escaping, so an entity is not split and limit counts the client's
    // bytes: with limit 2, A&B is cut to A& and then written with a whole entity.
    _s->appendXMLEscaped(text, limit != 0 ? strnlen(text, limit) : strlen(text));
  }

 private:
  WSQL_DefaultsSpace* _s;
};

void writeSituationOpen(ThresholdCommand* c, const ThresholdTags& t) {
  c->markup("<situation name=\"");
  c->value(t.situation, 32);
  c->markup("\">");
}

void writeThreshold(ThresholdCommand* c, const char* column, const char* value) {
  c->markup("<threshold column=\"");
  c->value(column, 10);
  c->markup("\">");
  c->value(value);
  c->markup("</threshold>");
}

void writeKey(ThresholdCommand* c, const ThresholdTags& t) {
  c->markup("<key column=\"");
  c->value(t.keyColumn, 10);
  c->markup("\" value=\"");
  c->value(t.keyValue);
  c->markup("\">");
  // The threshold sits inside the key element, which ties it to that key value; without a key it
  // is a direct child of situation.
  writeThreshold(c, t.thresholdColumn, t.thresholdValue);
  c->markup("</key>");
}

void writeDefault(ThresholdCommand* c, const ThresholdTags& t) {
  c->markup("<default>");
  writeThreshold(c, t.thresholdColumn, t.thresholdDefault);
  c->markup("</default>");
}

const char* buildCommand(WSQL_MethodDefaults* d, const ThresholdTags& t) {
  const uint32_t elements = d->req->elements;
  ThresholdCommand c(&d->space);
  d->space.begin();
  c.markup("thresh:<?xml version=\"1.0\"?><overrides>");
  // Overrides win: single-value elements sent with them are not written.
  if ((elements & WSQL_EL_OVERRIDES) != 0) {
    c.markup(t.overrides);  // the client's own XML, checked below
  } else {
    writeSituationOpen(&c, t);
    if ((elements & WSQL_EL_KEYNAME) != 0) {
      writeKey(&c, t);
    } else {
      writeThreshold(&c, t.thresholdColumn, t.thresholdValue);
    }
    if ((elements & WSQL_EL_THRESHOLDDEFAULT) != 0) writeDefault(&c, t);
    c.markup("</situation>");
  }
  c.markup("</overrides>");
  // Null when a piece did not fit, so a command cut short is not passed on.
  return d->finish();
}

}  // namespace

STC1_ WSQL_ThresholdsDefaults(WSQL_MethodDefaults* d) {
  WSQL_Request_t* req = d->req;
  WSQL_Catalog* catalog = req->table != nullptr ? WSQL_GetCatalog() : nullptr;
  // Has to happen before req->table is replaced below: until then it holds the client's object
  // name, which finds the table for the attribute lookups.
  WSQL_Table* table = catalog != nullptr ? catalog->GetTableByObject(req->table) : nullptr;
  const bool overrides = (req->elements & WSQL_EL_OVERRIDES) != 0;
  if (table == nullptr && !overrides) {
    const char* text =
        "Missing or Invalid Object for key, threshold Name for CT_Thresholds method.";
    RAS1_TRACE(RAS1_ERROR, "CT Thresholds method error Http Status %d: '%s'", 400, text);
    return d->refuse(text);
  }
  req->table = "O4SRV.CLACTRMT";
  req->options |= WSQL_OPT_BIND_INPUTS;
  ThresholdTags tags;
  STC1_ rc = readTags(d, table, &tags);
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "CT Thresholds method error Http Status %d: '%s'", int(rc), d->refusal);
    return rc;
  }
  const char* command = buildCommand(d, tags);
  if (command == nullptr) return KSH_NO_ROOM;
  // Only overrides are parsed, because they are copied in unescaped; the other client values are
  // escaped as they are written. The null test has to come first, since wellFormed reads the text.
  if (overrides && !wellFormed(command)) {
    const char* text = "Invalid overrides XML for CT_Thresholds method.";
    RAS1_TRACE(RAS1_ERROR, "CT Thresholds method error Http Status %d: '%s'", 400, text);
    return d->refuse(text);
  }
  RAS1_TRACE(RAS1_DETAIL, "New Filter [%d] Name '%s' Value '%s'", 1, "CLCMD", command);
  return setCommandFilters(d, command);
}
