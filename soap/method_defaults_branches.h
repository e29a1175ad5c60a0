// soap/method_defaults_branches.h: what the branches of the method defaults share: the request
// being completed, the defaults space and the user texts. Internal to the method defaults.
#ifndef KSH_SOAP_METHOD_DEFAULTS_BRANCHES_H
#define KSH_SOAP_METHOD_DEFAULTS_BRANCHES_H

#include "foundation/status.h"
#include "soap/defaults_space.h"
#include "soap/request_record.h"

class WSQL_HttpServer;
class WSQL_Hub;

struct WSQL_MethodDefaults {
  WSQL_MethodDefaults(WSQL_HttpServer* c, WSQL_Hub* h, WSQL_Request_t* r, char* buffer, int size,
                      unsigned m);

  // Appends column name = value; 7 when columns or values are full.
  STC1_ addColumn(const char* name, const char* value);
  // Stores text in the space; null (after the overflow trace) when it does not fit.
  const char* store(const char* text);
  // Finishes the text being built; null after the overflow trace when it did not fit.
  const char* finish();
  // Keeps text as the client fault of a 400 result and returns 400.
  STC1_ refuse(const char* text);

  WSQL_HttpServer* conn;
  WSQL_Hub* hub;
  WSQL_Request_t* req;
  WSQL_DefaultsSpace space;
  unsigned method;
  char user[WSQL_FIELD_WIDTH + 1];  // userid when given, else the client's address
  char shortUser[11];               // the user cut to 10 characters
  const char* refusal;              // text of a 400 result
};

// The branches; each returns the status the entry reports and runs inside its guarded region.
STC1_ WSQL_StatusMethodDefaults(WSQL_MethodDefaults* d);
STC1_ WSQL_ActivationDefaults(WSQL_MethodDefaults* d);
STC1_ WSQL_WTODefaults(WSQL_MethodDefaults* d);
STC1_ WSQL_ThresholdsDefaults(WSQL_MethodDefaults* d);

#endif
