// soap/method_checks.cpp: the rules a SOAP request of a state-changing CT method must meet, with
// the faults that name what is missing. Request thread only.
#include "soap/method_checks.h"

#include <stdlib.h>
#include <string.h>

#include "platform/ras1.h"
#include "request/access_gate.h"
#include "request/hub.h"
#include "server/http_server.h"
#include "soap/method_defaults.h"

// Decides whether a request of one of eight CT methods may go on, and completes it when it may.
// WSQL_CheckSoapMethod puts the method value through MethodChecks in a fixed order: required
// elements, then the right to change the hub, then WSQL_SetupMethodDefaults. A nonzero status from
// either check ends the call, so the defaults buffer is handed on only for a request that passed
// both. The element checks read the presence bits in req->elements; only for expire is the value
// itself looked at.
RAS1_DEFINE_UNIT(kshprs);

namespace {

enum : STC1_ { kRefused = 400 };

class MethodChecks {
 public:
  MethodChecks(WSQL_HttpServer* conn, WSQL_Hub* hub, WSQL_Request_t* req)
      : _conn(conn), _hub(hub), _req(req), _method(WSQL_MethodValue(req->methods)) {}

  // 0 when the method has nothing to check or its checks passed, else 400 (fault recorded).
  STC1_ run() {
    switch (_method) {
      case WSQL_CT_ALERT:
        // Tested before the common checks, so an alert lacking both source and name is answered
        // with the source fault.
        if (!given(WSQL_EL_SOURCE)) {
          return refuse("Must specify an source name with CT_Alert.",
                        "Invalid or missing source name for CT_Alert.");
        }
        return statusChecks();
      case WSQL_CT_RESURFACE:
      case WSQL_CT_RESET:
      case WSQL_CT_ACKNOWLEDGE:
        return statusChecks();
      case WSQL_CT_ACTIVATE:
      case WSQL_CT_DEACTIVATE:
        return objectChecks();
      case WSQL_CT_WTO:
        if (!given(WSQL_EL_DATA)) {
          return refuse("Must specify data for CT WTO method",
                        "Must specify data for CT WTO method");
        }
        return 0;
      case WSQL_CT_THRESHOLDS:
        return thresholdsChecks();
      default:
        return 0;
    }
  }

  bool hasDefaults() const { return WSQL_HasMethodDefaults(_method); }

  // Every method with defaults changes the hub (CT_WTO writes the console log): the gate is
  // asked before the defaults are built, so a refused user learns nothing from their checks.
  STC1_ accessCheck() {
    if (_hub == nullptr) return 0;
    // Any nonzero answer of the gate becomes 400, so the caller has one refusal status to handle.
    return WSQL_CheckAccess(_conn, _hub, _req->userid, WSQL_EFFECT_CHANGE) == 0 ? STC1_(0)
                                                                                : STC1_(kRefused);
  }

  unsigned method() const { return _method; }

 private:
  bool given(uint32_t element) const { return (_req->elements & element) != 0; }

  // The trace and the client may get different wording. Without a connection the refusal is only
  // traced, and the status is still 400.
  STC1_ refuse(const char* trace, const char* fault) {
    RAS1_TRACE(RAS1_ERROR, "%s", trace);
    if (_conn != nullptr) _conn->setRequestError(true, fault, nullptr, 0);
    return kRefused;
  }
  STC1_ refuse(const char* text) { return refuse(text, text); }

  STC1_ statusChecks() {
    if (given(WSQL_EL_RESULTS)) {
      // Packed results need a timestamp and exclude data; a timestamp without results passes.
      if (!given(WSQL_EL_TIMESTAMP))
        return refuse("Missing timestamp for results in CT status method.");
      if (given(WSQL_EL_DATA)) {
        return refuse("Results and data cannot both be specified in CT status method.");
      }
    }
    // atol gives 0 for text that does not start with a number, so "soon", "0" and "-5" are refused
    // while "30" passes. An absent expire passes too.
    if (_method == WSQL_CT_ACKNOWLEDGE && _req->expire != nullptr && atol(_req->expire) <= 0) {
      return refuse("Invalid CT_Alert expire value.");
    }
    return objectChecks();
  }

  STC1_ objectChecks() {
    if (!given(WSQL_EL_NAME)) {
      return refuse("Must specify an object name with CT status method.",
                    "Invalid or missing object name.");
    }
    if ((_method == WSQL_CT_ACTIVATE || _method == WSQL_CT_DEACTIVATE) && !given(WSQL_EL_TYPE)) {
      return refuse("Must specify an object type with CT Activation method.",
                    "Invalid or missing object name.");
    }
    return 0;
  }

  STC1_ thresholdsFault(const char* text) {
    RAS1_TRACE(RAS1_ERROR, "CT Thresholds method Error Http Status %d: '%s'", int(kRefused), text);
    if (_conn != nullptr) _conn->setRequestError(true, text, nullptr, 0);
    return kRefused;
  }

  STC1_ thresholdsChecks() {
    if (!given(WSQL_EL_TARGETS))
      return thresholdsFault("Must specify a target with CT Thresholds method");
    // Overrides replace the single-value elements, so beyond the target nothing else is asked for.
    if (given(WSQL_EL_OVERRIDES)) return 0;
    if (!given(WSQL_EL_NAME))
      return thresholdsFault("Must specify a situation name with CT Thresholds method");
    if (!given(WSQL_EL_THRESHOLDNAME) || !given(WSQL_EL_THRESHOLDVALUE)) {
      return thresholdsFault("Must specify Threshold Name/Value with CT Thresholds method.");
    }
    const bool keyName = given(WSQL_EL_KEYNAME);
    const bool keyValue = given(WSQL_EL_KEYVALUE);
    // Together the two tests accept both key elements or neither; with neither, the threshold is
    // written without a key.
    if (keyValue && !keyName) {
      return thresholdsFault("Must specify a key name with key value for CT Thresholds method");
    }
    if (keyName && !keyValue) {
      return thresholdsFault("Must specify a key value with key name for CT Thresholds method");
    }
    return 0;
  }

  WSQL_HttpServer* _conn;
  WSQL_Hub* _hub;
  WSQL_Request_t* _req;
  unsigned _method;
};

}  // namespace

// Has to name the same methods as the switch in run: one missing here is not checked or completed,
// and one missing there would reach the access check and the defaults with its elements unchecked.
bool WSQL_HasMethodDefaults(uint32_t method) {
  return method == WSQL_CT_ALERT || method == WSQL_CT_RESURFACE || method == WSQL_CT_RESET ||
         method == WSQL_CT_ACKNOWLEDGE || method == WSQL_CT_ACTIVATE ||
         method == WSQL_CT_DEACTIVATE || method == WSQL_CT_WTO || method == WSQL_CT_THRESHOLDS;
}

STC1_ WSQL_CheckSoapMethod(WSQL_HttpServer* conn, WSQL_Hub* hub, WSQL_Request_t* req, char* buffer,
                           int size) {
  MethodChecks checks(conn, hub, req);
  if (!checks.hasDefaults()) return 0;
  STC1_ rc = checks.run();
  if (rc == 0) rc = checks.accessCheck();
  if (rc != 0) return rc;
  rc = WSQL_SetupMethodDefaults(conn, hub, req, buffer, size, checks.method());
  // Dumps the whole buffer, size bytes, also when the defaults failed; requests refused earlier do
  // not get here.
  if ((RAS1_Level(&RAS1__unit) & RAS1_DETAIL) != 0 && buffer != nullptr && size > 0) {
    RAS1_Dump(&RAS1__unit, __LINE__, buffer, size_t(size), "Method default values");
  }
  return rc;
}
