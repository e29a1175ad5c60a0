// soap/ct_methods.cpp: the CT method table. Read-only after load; safe from any thread.
#include <string.h>

#include "soap/request_record.h"

// Searched in this order; "CT_EMail" and "CT_Email" are two spellings of one method.
// clang-format off
const WSQL_CTMethod_t CTMethods[] = {
    /* name             default action  method bit */
    {"CT_EMail", "start", WSQL_CT_EMAIL},
    {"CT_Email", "start", WSQL_CT_EMAIL},
    {"CT_Affinity", "start", WSQL_CT_AFFINITY},
    {"CT_Export", "start", WSQL_CT_EXPORT},
    {"CT_Redirect", "start", WSQL_CT_REDIRECT},
    {"CT_Execute", "start", WSQL_CT_EXECUTE},
    {"CT_Get", "start", WSQL_CT_GET},
    {"CT_Alert", "insert", WSQL_CT_ALERT},
    {"CT_Acknowledge", "insert", WSQL_CT_ACKNOWLEDGE},
    {"CT_Reset", "insert", WSQL_CT_RESET},
    {"CT_Resurface", "insert", WSQL_CT_RESURFACE},
    {"CT_SQL", "sql", WSQL_CT_SQL},
    {"CT_WTO", "start", WSQL_CT_WTO},
    {"CT_Activate", "insert", WSQL_CT_ACTIVATE},
    {"CT_Deactivate", "insert", WSQL_CT_DEACTIVATE},
    {"CT_Thresholds", "start", WSQL_CT_THRESHOLDS},
    {"CT_Login", "login", WSQL_CT_LOGIN},
    {"CT_Action", "", WSQL_CT_ACTION},
};
// clang-format on

const size_t CTMethodCount = sizeof CTMethods / sizeof CTMethods[0];

const char* WSQL_MethodLabel(uint32_t methods) {
  uint32_t bits = methods & ~static_cast<uint32_t>(WSQL_ACTION_BITS);
  if (bits != WSQL_CT_ACTION) bits &= ~static_cast<uint32_t>(WSQL_CT_ACTION);
  // The table's second spelling of CT_Email is the one the service description gives.
  if (bits & WSQL_CT_EMAIL) return CTMethods[1].name;
  for (size_t i = 0; i < CTMethodCount; i++) {
    if (bits & CTMethods[i].method) return CTMethods[i].name;
  }
  return "unknown";
}

const WSQL_CTMethod_t* WSQL_FindCTMethod(const char* name) {
  if (name == nullptr) return nullptr;
  for (size_t i = 0; i < CTMethodCount; i++) {
    if (strcmp(CTMethods[i].name, name) == 0) return &CTMethods[i];
  }
  return nullptr;
}
