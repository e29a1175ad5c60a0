// meta/affinity_request.cpp: CT_Affinity: looks a key up in the affinity table and returns the
// entries as XML after the assembled document.
#include <string.h>

#include <string>

#include "foundation/kshutil.h"
#include "meta/meta_request.h"
#include "meta/xml_text.h"
#include "platform/ras1.h"
#include "server/http_server.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshaffin);

WSQL_AffinityRequest::WSQL_AffinityRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document)
    : WSQL_MetaRequest(hub, conn, document),
      id(nullptr),
      idLength(0),
      text(nullptr),
      textLength(0),
      product(nullptr),
      productLength(0),
      subset(0),
      resid(nullptr),
      residLength(0) {}

STC1_ WSQL_AffinityRequest::parseXML() {
  if ((id = elementValue("id")) != nullptr) {
    idLength = static_cast<uint32_t>(strlen(id));
    return processID();
  }
  if ((product = elementValue("product")) != nullptr) {
    productLength = static_cast<uint32_t>(strlen(product));
    return processProduct();
  }
  if ((text = elementValue("text")) != nullptr) {
    textLength = static_cast<uint32_t>(strlen(text));
    return processText();
  }
  if ((resid = elementValue("resid")) != nullptr) {
    residLength = static_cast<uint32_t>(strlen(resid));
    return processResid();
  }
  _conn->setRequestError(true, "Specify id, product, resid or text", nullptr, 0);
  return KSH_NO_ELEMENT;
}

STC1_ WSQL_AffinityRequest::processID() {
  char* match = nullptr;
  if (document->getAttribute("match", &match) == 0 && match != nullptr &&
      WSQL_CaseCompare(match, "subset") == 0)
    subset = 1;
  RAS1_TRACE(RAS1_DETAIL, "Affinity id \"%s\" subset %d", id, subset);
  return 0;
}

STC1_ WSQL_AffinityRequest::processProduct() {
  RAS1_TRACE(RAS1_DETAIL, "Affinity product \"%s\"", product);
  return 0;
}

STC1_ WSQL_AffinityRequest::processText() {
  RAS1_TRACE(RAS1_DETAIL, "Affinity text \"%s\"", text);
  return 0;
}

STC1_ WSQL_AffinityRequest::processResid() {
  RAS1_TRACE(RAS1_DETAIL, "Affinity resource id \"%s\"", resid);
  return 0;
}

STC1_ WSQL_AffinityRequest::processResults() {
  AFF1_Entry entry;
  AFF1_EntryArray* array = nullptr;
  int rc;
  if (id != nullptr && subset)
    rc = AFF1_GetEntries(AFF1_BY_ID, id, static_cast<int>(idLength), &array);
  else if (id != nullptr)
    rc = AFF1_GetEntry(AFF1_BY_ID, id, static_cast<int>(idLength), &entry);
  else if (product != nullptr)
    rc = AFF1_GetEntries(AFF1_BY_PRODUCT, product, static_cast<int>(productLength), &array);
  else if (text != nullptr)
    rc = AFF1_GetEntry(AFF1_BY_TEXT, text, static_cast<int>(textLength), &entry);
  else
    rc = AFF1_GetEntry(AFF1_BY_RESID, resid, static_cast<int>(residLength), &entry);
  if (rc != 0) return static_cast<STC1_>(rc);
  if (array != nullptr) {
    outputEntries(array);
    AFF1_FreeEntryArray(array);
  } else {
    (void)appendOutput("\n<DATA>\n", 8);
    outputEntry(&entry);
    (void)appendOutput("</DATA>\n", 8);
  }
  return 0;
}

void WSQL_AffinityRequest::outputEntries(AFF1_EntryArray* array) {
  if (array->count < 1) return;
  (void)appendOutput("\n<DATA>\n", 8);
  for (int i = 0; i < array->count; ++i) outputEntry(&array->entries[i]);
  (void)appendOutput("</DATA>\n", 8);
}

void WSQL_AffinityRequest::outputEntry(AFF1_Entry* entry) {
  (void)appendOutput("<AFFINITY>", 10);
  outputEntryContent(entry);
  (void)appendOutput("</AFFINITY>\n", 12);
}

void WSQL_AffinityRequest::outputEntryContent(AFF1_Entry* entry) {
  std::string out;
  auto element = [&out](const char* tag, const char* value, bool always) {
    if (!always && *value == '\0') return;
    out += "<";
    out += tag;
    out += ">";
    WSQL_AppendEscaped(value, &out);
    out += "</";
    out += tag;
    out += ">";
  };
  element("STATIC", entry->staticAffinity, false);
  element("DYNAMIC", entry->dynamicAffinity, false);
  element("TEXT", entry->text, true);
  element("PRODUCT", entry->product, true);
  element("RESID", entry->resid, false);
  (void)appendOutput(out.data(), out.size());
}
