// meta/execute_request.cpp: CT_Execute: runs the SOAP request stored in a file of the file
// directory through the ordinary SOAP start, on the same connection.
#include <stdlib.h>
#include <string.h>

#include "meta/meta_request.h"
#include "meta/meta_start.h"
#include "platform/ras1.h"
#include "server/http_server.h"
#include "soap/soap_start.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshexreq);

WSQL_ExecuteRequest::WSQL_ExecuteRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document)
    : WSQL_MetaRequest(hub, conn, document) {}

STC1_ WSQL_ExecuteRequest::parseXML() {
  if (elementPresent("filename")) return 0;
  _conn->setRequestError(true, "Execute filename tag missing.", nullptr, 0);
  return KSH_NOT_FOUND;
}

STC1_ WSQL_ExecuteRequest::retrieveData() {
  return executeRequest();
}
STC1_ WSQL_ExecuteRequest::processResults() {
  return 0;
}

STC1_ WSQL_ExecuteRequest::executeRequest() {
  KSH_DOMNode* element = document->selectedNode;
  const char* name = element != nullptr ? element->value : nullptr;
  if (name == nullptr || *name == '\0') {
    _conn->setRequestError(true, "Execute filename missing.", nullptr, 0);
    return KSH_NOT_FOUND;
  }
  if (WSQL_EnterMetaNesting(_conn) != 0) return KSH_NOT_FOUND;
  char* text = nullptr;
  unsigned length = 0;
  STC1_ rc = readFile(name, &text, &length);
  if (rc != 0) {
    WSQL_LeaveMetaNesting();
    // A refused name has its own fault already.
    _conn->setRequestError(true, "Unable to open or read execute file.", name, 0);
    return KSH_NOT_FOUND;
  }
  RAS1_TRACE(RAS1_FLOW, "Executing \"%s\" at depth %d", name, WSQL_MetaNestingDepth());
  memset(&subRequest, 0, sizeof subRequest);
  action = nullptr;
  unsigned long textLength = length;
  rc = WSQL_StartSoapRequest(_conn, _hub, text, &textLength, &subRequest, &action);
  free(text);
  WSQL_LeaveMetaNesting();
  return rc;
}
