// soap/meta_hook.h: the door through which the meta requests, which sit above the SOAP start on the
// request road, hand it their entries. meta/ registers them once when the library loads, before
// any request; the SOAP start and the service set-up call through them, so no folder below meta/
// includes it. Reading the registration is lock-free.
#ifndef KSH_SOAP_META_HOOK_H
#define KSH_SOAP_META_HOOK_H

#include "foundation/status.h"
#include "soap/request_record.h"

class KSH_XML;
class WSQL_HttpServer;
class WSQL_Hub;

struct WSQL_MetaEntries {
  // Runs the meta request of req's method on document; its status, 0 when a check refused it
  // (the fault is recorded on conn).
  STC1_ (*start)(WSQL_HttpServer* conn, WSQL_Hub* hub, KSH_XML* document, WSQL_Request_t* req);
  // Inside a meta request, gives req the meta request's user id and password; nothing outside.
  void (*applyIdentity)(WSQL_Request_t* req);
  // One-time set-up of what the meta requests use, at the server's start.
  void (*initialize)();
};

// Keeps entries (static storage) as the registered ones.
void WSQL_RegisterMetaEntries(const WSQL_MetaEntries* entries);
// The registered entries, or null when none were registered.
const WSQL_MetaEntries* WSQL_RegisteredMetaEntries();

#endif
