// server/startup_steps.cpp: the one-time set-up of the services the server uses, in the order
// they depend on one another, and the end of the request machinery.
#include "server/startup_steps.h"

#include "catalog/catalog.h"
#include "platform/kdh1.h"
#include "platform/sql1.h"
#include "request/request.h"
#include "soap/meta_hook.h"
#include "xml/ksh_xml.h"

namespace {

// What "/health" asks of the server beyond a running listener: the local hub's data server
// answers a trivial statement within a second.
int checkHubs(char* reason, size_t size) {
  return SQL1_CheckLocalHub(1000, reason, size);
}

}  // namespace

void WSQL_InitializeServices() {
  KDH1_SetHealthCheck(checkHubs);
  (void)KSH_XML::initializeXML();
  (void)WSQL_GetCatalog();           // built once per process from the attribute files
  (void)WSQL_Request::initialize();  // a scout that cannot start only leaves requests unexpired
  const WSQL_MetaEntries* meta = WSQL_RegisteredMetaEntries();
  if (meta != nullptr) meta->initialize();
}

void WSQL_TerminateRequests() {
  (void)WSQL_Request::terminate();
}
