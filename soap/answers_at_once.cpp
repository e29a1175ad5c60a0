// soap/answers_at_once.cpp: which parsed SOAP requests are answered without waiting.
#include "soap/answers_at_once.h"

#include <string.h>

#include "request/ds_request.h"

bool WSQL_HubAnswersAtOnce(WSQL_Hub* hub) {
  return hub != nullptr && DS_SQLRequest::hubAnswersAtOnce(hub);
}

bool WSQL_AnswersAtOnce(WSQL_Hub* hub, const WSQL_Request_t* req, const char* action) {
  if (hub == nullptr || action == nullptr || strcmp(action, "start") != 0) return false;
  if (WSQL_MethodValue(req->methods) != WSQL_CT_GET) return false;
  if (req->hub != nullptr || req->handle != nullptr || (req->elements & WSQL_EL_PERSIST))
    return false;
  if (req->subSql != nullptr || req->sql != nullptr || (req->options & WSQL_OPT_SUBSQL))
    return false;
  return DS_SQLRequest::logonAnswersAtOnce(hub, req->userid, req->password);
}
