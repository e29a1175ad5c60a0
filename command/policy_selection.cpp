// command/policy_selection.cpp: selecting the policies to export by product type, by name or by
// affinity, and the product type of an affinity (trace unit kuibulkexportpcy).
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "command/export_state.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kuibulkexportpcy);

using namespace kui;

const char kPolicyColumns[] =
    "PCYNAME,PCYOPT,TEXT,AFFINITIES,HUB,HNOCOL,LOCFLAG,LSTCCSID,OBJECTLOCK,QIBSCOPE,SOURCE,"
    "AUTOSTART,COMPOPT,LMTRESTART,LSTDATE,LSTRELEASE,LSTUSRPRF,RESERVED";

namespace {

const size_t kAffinityWidth = 32;

size_t cutLength(const char* text) {
  return strnlen(text, kAffinityWidth);
}

bool isAllSystems(const char* affinity) {
  return strlen(affinity) == kAffinityWidth && strspn(affinity, "#") == kAffinityWidth;
}

// A directory name taken from the hub's answer: exactly two upper-case letters.
bool isProductType(const char* type) {
  return type != nullptr && isupper(static_cast<unsigned char>(type[0])) &&
         isupper(static_cast<unsigned char>(type[1])) && type[2] == '\0';
}

std::string policySelect() {
  std::string sql("SELECT ");
  sql.append(kPolicyColumns).append(" FROM O4SRV.TPCYDESC WHERE ");
  return sql;
}

// Appends "AFFINITIES LIKE 'a' OR AFFINITIES LIKE 'b' ..." over the list's texts.
void appendAffinityTests(std::string* sql, LinkedList* affinities) {
  LinkedListIter iter(affinities);
  bool first = true;
  while (const char* affinity = static_cast<const char*>(iter.Next())) {
    if (!first) sql->append(" OR ");
    sql->append("AFFINITIES LIKE ");
    KUI_AppendLiteral(sql, affinity, cutLength(affinity));
    first = false;
  }
}

// Runs a one-column query into the strings of values. 0 with *reply set, or the failure status.
int issue(const KUI_Call& call, const std::string& sql, char** reply) {
  *reply = nullptr;
  int rc = host.issueSoapRequest(call.context, sql.c_str(), nullptr, reply, call.statusSlot);
  RAS1_TRACE(RAS1_DETAIL, "Return value from issueSoapRequest(), status is [%d]", rc);
  if (rc != 0 || *reply == nullptr) {
    free(*reply);
    *reply = nullptr;
    return rc != 0 ? rc : 4;
  }
  return 0;
}

void exportType(const KUI_Call& call, const char* type, char force, char crypoff) {
  std::string code("K");
  code.append(type);
  LinkedList texts(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
  RAS1_TRACE(RAS1_DETAIL,
             "Calling getTextfrmPcode function to check whether the type provided is "
             "valid or not");
  int rc = host.getTextfrmPcode(call.context, code.c_str(), nullptr, &texts);
  if (rc != 0 || texts.Count() == 0) return;  // nothing of this product to select
  std::string sql = policySelect();
  if (supportsDynAff == 1) {
    std::string joined;
    LinkedListIter iter(&texts);
    while (const char* text = static_cast<const char*>(iter.Next())) {
      if (!joined.empty()) joined.push_back(',');
      joined.append(text, cutLength(text));
    }
    sql.append("SYSTEM.PARMA('AFFSYS', ");
    KUI_AppendLiteral(&sql, joined.data(), joined.size());
    sql.append(", ").append(std::to_string(joined.size())).append(")");
  } else {
    appendAffinityTests(&sql, &texts);
  }
  RAS1_TRACE(RAS1_DETAIL, "Select SQL for TPCYDESC:\n [%s]", sql.c_str());
  retCode = exportFiles(call, sql.c_str(), force, crypoff, type);
  // A success is no error: only a failed export reaches the error level.
  RAS1_TRACE(retCode != 0 ? RAS1_ERROR : RAS1_DETAIL, "Return Value from exportFiles is [%d]",
             retCode);
}

// True when affinity belongs to no product; traces why.
bool belongsToOthers(const KUI_Call& call, const char* affinity) {
  if (affinity[0] == '\0') {
    RAS1_TRACE(RAS1_DETAIL, "Affinity is NULL, hence add this affinity to 'others' list");
    return true;
  }
  if (isAllSystems(affinity)) {
    RAS1_TRACE(RAS1_DETAIL,
               "Affinity matches with ALL Managed Systems, hence add this affinity "
               "to 'others' list");
    return true;
  }
  LinkedList codes(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
  if (host.getPcodefrmAff(call.context, affinity, nullptr, &codes) != 0) {
    RAS1_TRACE(RAS1_DETAIL,
               "Affinity doesn't have a product match, add this affinity to 'others' "
               "list");
    return true;
  }
  if (codes.Count() == 0) {
    RAS1_TRACE(RAS1_DETAIL,
               "Affinity doesn't have a product match, hence add this affinity to "
               "'others' list");
    return true;
  }
  return false;
}

void exportOthers(const KUI_Call& call, char force, char crypoff) {
  if (noOption(call) != 0) return;  // only this type is lost
  policiesToExport = 0;             // the hub's policies, of which the others are an unknown part
  otherAffinityList.Clear();
  LinkedListIter iter(&affinityList);
  while (const char* affinity = static_cast<const char*>(iter.Next()))
    if (belongsToOthers(call, affinity)) (void)KUI_AppendListText(&otherAffinityList, affinity);
  if (otherAffinityList.Count() == 0) {
    if (outList.Count() > 0) {
      RAS1_TRACE(RAS1_ERROR,
                 "There is no policy available to export for some specified types in "
                 "the server.");
      errCode = 10;
      retCode = 11;
    } else {
      RAS1_TRACE(RAS1_ERROR, "There is no policy for specified type in the server.");
      errCode = 4;
      retCode = 9;
    }
    return;
  }
  KUI_SortUnique(&otherAffinityList);
  std::string sql = policySelect();
  appendAffinityTests(&sql, &otherAffinityList);
  RAS1_TRACE(RAS1_DETAIL, "Select SQL for TPCYDESC:\n [%s]", sql.c_str());
  retCode = exportFiles(call, sql.c_str(), force, crypoff, "Others");
  RAS1_TRACE(retCode != 0 ? RAS1_ERROR : RAS1_DETAIL,
             "Return Value from exportFiles is [%d] for [%s] type", retCode, "Others");
}

// Validates one -t value; appends the accepted type to validTypeList.
void validateType(const KUI_Call& call, const char* value) {
  size_t length = strlen(value);
  if (length != 2) {
    if (strcasecmp(value, "Others") == 0) {
      (void)KUI_AppendListText(&validTypeList, "Others");
      return;
    }
    RAS1_TRACE(RAS1_DETAIL, "Invalid Types are: %s", value);
    KUI_AddError(value, "Product type more than 2 characters");
    return;
  }
  char upper[3] = {static_cast<char>(toupper(static_cast<unsigned char>(value[0]))),
                   static_cast<char>(toupper(static_cast<unsigned char>(value[1]))), '\0'};
  char* known = host.getProductAffinity(value, call.context);
  if (known != nullptr) {
    free(known);
    (void)KUI_AppendListText(&validTypeList, upper);
    return;
  }
  std::string code("K");
  code.append(upper);
  LinkedList texts(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
  RAS1_TRACE(RAS1_DETAIL,
             "Calling getTextfrmPcode function to check whether the type provided is "
             "valid or not");
  int rc = host.getTextfrmPcode(call.context, code.c_str(), nullptr, &texts);
  if (rc != 0 || texts.Count() == 0) {
    KUI_AddError(value, "Not a valid Product Code");
    RAS1_TRACE(RAS1_DETAIL, "Invalid Types are: %s", value);
    return;
  }
  (void)KUI_AppendListText(&validTypeList, upper);
}

}  // namespace

void KUI_AppendLiteral(std::string* sql, const char* text, size_t length) {
  sql->push_back('\'');
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\'') sql->push_back('\'');
    sql->push_back(text[i]);
  }
  sql->push_back('\'');
}

std::string KUI_TypeOfAffinity(const KUI_Call& call, const char* affinity) {
  if (affinity == nullptr || affinity[0] == '\0') {
    RAS1_TRACE(RAS1_DETAIL, "Affinity is NULL, hence exporting the policy to Others type");
    return "Others";
  }
  if (isAllSystems(affinity)) {
    RAS1_TRACE(RAS1_DETAIL,
               "Affinity matches with ALL Managed Systems, hence exporting the policy "
               "to Others type");
    return "Others";
  }
  char* type = host.getTwoDigitType(affinity, call.context);
  if (type != nullptr) {
    std::string result = isProductType(type) ? type : "";
    free(type);
    if (!result.empty()) return result;
  }
  RAS1_TRACE(RAS1_DETAIL,
             "Calling PcodefrmAff function to check whether the affinity provided is "
             "valid or not");
  LinkedList codes(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
  int rc = host.getPcodefrmAff(call.context, affinity, nullptr, &codes);
  LinkedListIter iter(&codes);
  const char* first = static_cast<const char*>(iter.Next());
  if (rc == 0 && first != nullptr && strlen(first) == 3) {
    std::string type2(first + 1, 2);
    if (isProductType(type2.c_str())) return type2;
  }
  RAS1_TRACE(RAS1_DETAIL,
             "Affinity doesn't have a product match, hence exporting the policy to "
             "Others type");
  return "Others";
}

int noOption(const KUI_Call& call) {
  std::string sql("SELECT AFFINITIES FROM O4SRV.TPCYDESC ORDER BY AFFINITIES");
  RAS1_TRACE(RAS1_DETAIL, "Select SQL for TPCYDESC:\n [%s]", sql.c_str());
  char* reply = nullptr;
  if (issue(call, sql, &reply) != 0) {
    RAS1_TRACE(RAS1_ERROR, "SOAP query failed");
    errCode = 14;
    retCode = 4;
    return retCode;
  }
  if (strstr(reply, "<ROW>") == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "There is no policy in the server.");
    errCode = 9;
    retCode = 9;
    free(reply);
    return retCode;
  }
  int rows = 0;
  char** affinities = nullptr;
  retCode = host.parseSoapResponseIntoArray(reply, &rows, 1, &affinities);
  if (retCode == 0) {
    for (int i = 0; i < rows; ++i) {
      std::string cut(affinities[i], cutLength(affinities[i]));
      (void)KUI_AppendListText(&affinityList, cut.c_str());
    }
    KUI_SortUnique(&affinityList);
    policiesToExport = rows;  // one affinity a policy: every policy on the hub
  }
  if (affinities != nullptr) {
    for (int i = 0; i < rows; ++i) free(affinities[i]);
    free(affinities);
  }
  free(reply);
  return retCode;
}

int processDescTable(const KUI_Call& call, char force, char crypoff) {
  LinkedListIter iter(&affinityList);
  while (const char* affinity = static_cast<const char*>(iter.Next())) {
    std::string sql = policySelect();
    if (affinity[0] != '\0') {
      sql.append("AFFINITIES LIKE ");
      KUI_AppendLiteral(&sql, affinity, cutLength(affinity));
    } else {
      sql.append("AFFINITIES = ''");
    }
    sql.append(" ORDER BY PCYNAME");
    std::string label = KUI_TypeOfAffinity(call, affinity);
    retCode = exportFiles(call, sql.c_str(), force, crypoff, label.c_str());
    RAS1_TRACE(retCode != 0 ? RAS1_ERROR : RAS1_DETAIL, "Return Value from exportFiles is [%d]",
               retCode);
  }
  return retCode;
}

int getValidType(const KUI_Call& call, char force, char crypoff) {
  retCode = 0;
  for (int i = 0; i < typeCount; ++i) validateType(call, typeList[i]);
  if (validTypeList.Count() == 0) {
    RAS1_TRACE(RAS1_ERROR, "All the types provided in the command line are invalid.");
    errCode = 9;
    retCode = 9;
    return retCode;
  }
  KUI_SortUnique(&validTypeList);
  LinkedListIter iter(&validTypeList);
  while (const char* type = static_cast<const char*>(iter.Next())) {
    if (strcmp(type, "Others") == 0)
      exportOthers(call, force, crypoff);
    else
      exportType(call, type, force, crypoff);
  }
  return retCode;
}

int getValidPcy() {
  for (int i = 0; i < pcyCount; ++i) {
    std::string name(pcyList[i], strnlen(pcyList[i], 32));
    (void)KUI_AppendListText(&validPcyList, name.c_str());
  }
  KUI_SortUnique(&validPcyList);
  return 0;
}

namespace {

void reportMissingNames() {
  KUI_Sort(&outList);
  if (outList.Count() == validPcyList.Count()) return;
  LinkedListIter iter(&validPcyList);
  while (const char* name = static_cast<const char*>(iter.Next())) {
    if (!KUI_ListHas(&outList, name) && !KUI_ListHas(&noList, name)) {
      KUI_AddError(name, "No record exist in QRAV for this policy name");
      errCode = 7;
      retCode = 11;
    }
    if (pcyRowCount >= 1 && outList.Count() == 0 && errCodeSet != 1) {
      KUI_AddError(name, "No record exist in QRAV for this policy name");
      errCode = 12;
      retCode = 9;
    } else if (errCodeSet == 1) {
      errCode = 17;
      retCode = 9;
    }
  }
}

}  // namespace

int pcyNameOption(const KUI_Call& call, char force, char crypoff) {
  std::string sql = policySelect();
  LinkedListIter iter(&validPcyList);
  bool first = true;
  while (const char* name = static_cast<const char*>(iter.Next())) {
    if (!first) sql.append(" OR ");
    sql.append("(PCYNAME = ");
    KUI_AppendLiteral(&sql, name, strlen(name));
    sql.push_back(')');
    first = false;
  }
  sql.append(" ORDER BY AFFINITIES");
  RAS1_TRACE(RAS1_DETAIL, "Select SQL for TPCYDESC:\n [%s]", sql.c_str());
  policiesToExport = validPcyList.Count();
  retCode = exportFiles(call, sql.c_str(), force, crypoff, nullptr);
  if (retCode == 0) reportMissingNames();
  if (errList.Count() > 0) {
    RAS1_TRACE(RAS1_DETAIL, "The following policies are not exported");
    LinkedListIter errors(&errList);
    while (const char* line = static_cast<const char*>(errors.Next()))
      RAS1_TRACE(RAS1_ERROR, "[%s]", line);
  }
  return retCode;
}
