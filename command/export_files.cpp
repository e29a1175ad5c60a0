// command/export_files.cpp: running one policy statement and writing an XML file per policy, with
// its activities and optionally its distribution (trace unit kuibulkexportpcy).
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "command/export_file_writer.h"
#include "command/export_state.h"
#include "command/row_text.h"
#include "platform/ras1.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kuibulkexportpcy);

using namespace kui;

namespace {

const int kPolicyColumnCount = 18;
const int kActivityColumnCount = 16;
const char kActivityColumns[] =
    "PCYNAME,ACTINFO,ACTINFO2,ACTNAME,ATTRIBUTES,AUTOSOPT,CCTKEY,CMD,LOCFLAG,PREDSPECS,SOURCE,"
    "TYPESTR,LSTDATE,NOCOL,NOCOL1,RESERVED";
const char kClassId[] = "<QIBCLASSID>5130</QIBCLASSID>";

bool isOneOf(char c, const char* set) {
  return c != '\0' && strchr(set, c) != nullptr;
}

void freeArray(char** array, int count) {
  if (array == nullptr) return;
  for (int i = 0; i < count; ++i) free(array[i]);
  free(array);
}

// The value of row's first child named name, or "".
const char* childValue(KSH_DOMNode* row, const char* name) {
  LinkedListIter children(&row->children);
  while (auto* child = static_cast<KSH_DOMNode*>(children.Next()))
    if (strcmp(child->tagName, name) == 0) return child->value != nullptr ? child->value : "";
  return "";
}

// Why a policy name cannot name a file in its type directory, or null when it can.
const char* unusableFileName(const char* name) {
  if (name[0] == '\0') return "Policy name is empty and cannot be a file name";
  if (name[0] == '.') return "Policy name begins with a dot and cannot be a file name";
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != '\0'; ++c) {
    if (*c == '/') return "Policy name contains a slash and cannot be a file name";
    if (*c < 0x20 || *c == 0x7F)
      return "Policy name contains a control character and cannot be a file name";
  }
  return nullptr;
}

void setTypePath(const std::string& type) {
  free(typePath);
  std::string path(basePath != nullptr ? basePath : "");
  path.append("/").append(type);
  typePath = strdup(path.c_str());
}

// Makes sure the directory of the row's type exists; remembers the affinity it was made for.
void prepareDirectory(const KUI_Call& call, const char* affinity, std::string* remembered,
                      bool* directorySet) {
  std::string cut(affinity, strnlen(affinity, 32));
  if (remembered->empty() || *remembered != cut) {
    *remembered = cut;
    *directorySet = false;
  }
  if (*directorySet) return;
  setTypePath(KUI_TypeOfAffinity(call, remembered->c_str()));
  if (typePath == nullptr) {
    retCode = 8;
    errCode = 8;
    return;
  }
  retCode = host.finddirectory(typePath);
  RAS1_TRACE(RAS1_DETAIL, "Return value from finddirectory(), retCode is [%d]", retCode);
  if (retCode != 0) {
    retCode = host.createdir(typePath);
    RAS1_TRACE(RAS1_DETAIL, "Return value from createdir(), retCode is [%d]", retCode);
    if (retCode != 0) {
      retCode = 8;
      errCode = 8;
    }
  }
  if (retCode == 0) *directorySet = true;
}

std::string buildDocument(const std::string& row, const std::string& activities) {
  std::string document;
  document.reserve(row.size() + activities.size() + 64);
  document.append("<POLICY>\n<TABLE>\n").append(row).append("\n</TABLE>\n<TABLE>\n");
  document.append(activities).append("</TABLE>\n</POLICY>\n");
  return document;
}

void writePolicyFile(const char* name, const std::string& document, char crypoff,
                     const char* label) {
  KUI_WriteResult result = KUI_WriteExportFile(xmlFileName, document, crypoff == 'Y', &host);
  switch (result) {
    case KUI_WRITE_OK:
      (void)KUI_AppendListText(&outList, label != nullptr ? label : name);
      ++filesWritten;
      if (host.reportExportProgress != nullptr)
        host.reportExportProgress(filesWritten, policiesToExport);
      break;
    case KUI_WRITE_OPEN_FAILED:
      RAS1_TRACE(RAS1_ERROR, "[%s] file could not be opened / file not found", xmlFileName);
      errCode = 8;
      retCode = 8;
      break;
    case KUI_WRITE_FAILED:
      RAS1_TRACE(RAS1_ERROR, "Unable to write the  data to %s file", xmlFileName);
      errCode = 8;
      retCode = 8;
      break;
    case KUI_WRITE_ENCRYPT_FAILED:
      RAS1_TRACE(RAS1_ERROR, "Unable to encrypt the data of %s file; no file written", xmlFileName);
      errCode = 13;
      retCode = 8;
      break;
  }
  xmlFileName[0] = '\0';
}

// Builds xmlFileName for name. false (with the reason in the error list) when it cannot be.
bool makeFileName(const char* name) {
  const char* reason = unusableFileName(name);
  if (reason == nullptr) {
    int n = snprintf(xmlFileName, sizeof xmlFileName, "%s/%s.xml", typePath, name);
    if (n > 0 && static_cast<size_t>(n) < sizeof xmlFileName) return true;
    reason = "Export file path longer than 511 characters";
  }
  xmlFileName[0] = '\0';
  RAS1_TRACE(RAS1_ERROR, "[%s] file could not be opened / file not found: %s", name, reason);
  KUI_AddError(name, reason);
  errCode = 8;
  retCode = 8;
  return false;
}

void exportRow(const KUI_Call& call, KSH_DOMNode* rowNode, char force, char crypoff,
               const char* label, std::string* remembered, bool* directorySet) {
  std::string row;
  KUI_AppendElement(&row, rowNode);
  size_t autostart = row.find("<AUTOSTART>");
  if (autostart != std::string::npos) row.insert(autostart, kClassId);
  const char* name = childValue(rowNode, "PCYNAME");
  const char* affinity = childValue(rowNode, "AFFINITIES");
  RAS1_TRACE(RAS1_DETAIL, "The Policy name is [%s]", name);
  RAS1_TRACE(RAS1_DETAIL, "The Affinities [%s] of Policy name is [%s]", affinity, name);
  if (distributionReq) retCode = getDistributionList(call, name, &row);
  prepareDirectory(call, affinity, remembered, directorySet);
  std::string activities;
  retCode = checkActy(call, name, &activities);
  if (retCode != 0) {
    RAS1_TRACE(RAS1_ERROR, "%s POLICY destails are not available in TACTPCY", name);
    KUI_AddError(name, "TACTYPCY values are not available for this policy");
    errCode = 9;
    retCode = 9;
    return;
  }
  if (typePath == nullptr || !makeFileName(name)) return;
  struct stat info;
  bool exists = stat(xmlFileName, &info) == 0;
  if (force == 'N' && exists && isOneOf(overwriteAnswer, "yYnN"))
    overwriteAnswer = host.getUserResp(name, "kuibulkexportpcyErr.xml", "005I");
  if (force != 'Y' && exists && !isOneOf(overwriteAnswer, "yYaA")) {
    ++noNos;
    (void)KUI_AppendListText(&noList, name);
    xmlFileName[0] = '\0';
    return;
  }
  writePolicyFile(name, buildDocument(row, activities), crypoff, label);
}

// Writes every counted row of the reply. Returns after the rows are done or the reply is refused.
void exportRows(const KUI_Call& call, const char* reply, int rows, char force, char crypoff,
                const char* label) {
  KSH_XML document;
  if (document.parseMessage(reply, static_cast<unsigned>(strlen(reply))) != 0) {
    RAS1_TRACE(RAS1_ERROR, "Unable to process the given Response string. Parser error");
    errCode = 8;
    retCode = 8;
    return;
  }
  unsigned count = 0;
  if (document.getArray("DATA", &count) != 0) return;
  std::string remembered;
  bool directorySet = false;
  KSH_DOMNode* row = document.getFirstChild();
  for (int i = 0; i < rows && row != nullptr; ++i) {
    exportRow(call, row, force, crypoff, label, &remembered, &directorySet);
    row = document.getNextChild();
  }
}

}  // namespace

int exportFiles(const KUI_Call& call, const char* statement, char force, char crypoff,
                const char* label) {
  char* reply = nullptr;
  int status = host.issueSoapRequest(call.context, statement, nullptr, &reply, call.statusSlot);
  RAS1_TRACE(RAS1_DETAIL, "Return value from issueSoapRequest(), status is [%d]", status);
  int rows = 0;
  if (status != 0 || reply == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "SOAP query failed");
    errCode = 14;
    retCode = 4;
  } else if (strstr(reply, "<ROW>") == nullptr) {
    if (label != nullptr) {
      KUI_AddError(label, "There is no policy for specified type in the QRAV");
      RAS1_TRACE(RAS1_ERROR, "There is no policy for specified [%s] type in the server.", label);
      errCode = 9;
    } else {
      RAS1_TRACE(RAS1_ERROR, "There is no policy  in the server.");
      errCode = 12;
    }
    retCode = 9;
  } else {
    char** split = nullptr;
    retCode = host.parseSoapResponseIntoArray(reply, &rows, kPolicyColumnCount, &split);
    RAS1_TRACE(RAS1_DETAIL, "Return value from parseSoapResponseIntoArray(), retCode is [%d]",
               retCode);
    freeArray(split, retCode == 0 ? rows * kPolicyColumnCount : 0);
    if (retCode != 0) rows = 0;
    if (rows > 0) {
      pcyRowCount = rows;
      exportRows(call, reply, rows, force, crypoff, label);
    }
  }
  free(typePath);
  typePath = nullptr;
  if (outList.Count() == 0 && rows >= 1 && rows == noNos) {
    errCodeSet = 1;
    errCode = 17;
  }
  free(reply);
  return retCode;
}

int checkActy(const KUI_Call& call, const char* policyName, std::string* activities) {
  std::string sql("SELECT ");
  sql.append(kActivityColumns).append(" FROM O4SRV.TACTYPCY WHERE PCYNAME = ");
  KUI_AppendLiteral(&sql, policyName, strlen(policyName));
  RAS1_TRACE(RAS1_DETAIL, "Select SQL for TACTYPCY:\n [%s]", sql.c_str());
  char* reply = nullptr;
  int status = host.issueSoapRequest(call.context, sql.c_str(), nullptr, &reply, call.statusSlot);
  RAS1_TRACE(RAS1_DETAIL, "Return value from issueSoapRequest(), status is [%d]", status);
  if (status != 0 || reply == nullptr) {
    free(reply);
    return retCode;  // the activity table of this file stays empty
  }
  if (strstr(reply, "<ROW>") == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "There is no policy in the server %s", policyName);
    errCode = 9;
    retCode = 9;
    free(reply);
    return retCode;
  }
  freeValues();
  int rows = 0;
  retCode = host.parseSoapResponseIntoArray(reply, &rows, kActivityColumnCount, &values);
  valuesCount = retCode == 0 ? rows * kActivityColumnCount : 0;
  RAS1_TRACE(RAS1_DETAIL, "Return value from parseSoapResponseIntoArray(), retCode is [%d]",
             retCode);
  if (retCode == 0 && rows > 0) {
    KSH_XML document;
    unsigned count = 0;
    if (document.parseMessage(reply, static_cast<unsigned>(strlen(reply))) == 0 &&
        document.getArray("DATA", &count) == 0) {
      KSH_DOMNode* row = document.getFirstChild();
      for (int i = 0; i < rows && row != nullptr; ++i) {
        std::string text;
        KUI_AppendElement(&text, row);
        retCode = wrapString(&text, "CMD");
        if (retCode == 0) activities->append(text).push_back('\n');
        row = document.getNextChild();
      }
    }
  }
  freeValues();
  free(reply);
  return retCode;
}

int wrapString(std::string* text, const char* tag) {
  std::string open = std::string("<") + tag + ">";
  std::string close = std::string("</") + tag + ">";
  size_t start = text->find(open);
  if (start == std::string::npos) return 9;
  start += open.size();
  size_t end = text->find(close, start);
  if (end == std::string::npos) {
    RAS1_TRACE(RAS1_ERROR, "Unable to wrap CDATA properly to the tag %s for %s", tag,
               text->c_str());
    return 9;
  }
  // Content written as a section already is one; escaped content is carried as it reads, split
  // around any "]]>".
  static const char kOpen[] = "<![CDATA[";
  if (text->compare(start, sizeof kOpen - 1, kOpen) == 0) return 0;
  std::string content;
  KUI_AppendUnescaped(&content, text->data() + start, end - start);
  std::string section;
  KUI_AppendCdata(&section, content.data(), content.size());
  text->replace(start, end - start, section);
  return 0;
}

int getDistributionList(const KUI_Call& call, const char* policyName, std::string* row) {
  std::string sql("SELECT NODEL FROM O4SRV.TOBJACCL WHERE OBJNAME = ");
  KUI_AppendLiteral(&sql, policyName, strlen(policyName));
  sql.append(" AND OBJCLASS = '5130' AND SYSTEM.PARMA(\"QIBNODE\", \"QPANOSCOPE\", 32)");
  RAS1_TRACE(RAS1_DETAIL, "Select Query for Distribution is : %s", sql.c_str());
  int ownStatus = 0;
  char* reply = nullptr;
  int status = host.issueSoapRequest(call.context, sql.c_str(), nullptr, &reply, &ownStatus);
  if (status != 0 || reply == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "There is a server communication error.");
    free(reply);
    return 4;
  }
  freeValues();
  int rows = 0;
  int split = host.parseSoapResponseIntoArray(reply, &rows, 1, &values);
  valuesCount = split == 0 ? rows : 0;
  std::string list;
  if (split != 0 || rows == 0) {
    RAS1_TRACE(RAS1_DETAIL, "There is no Distribution for [%s]", policyName);
  } else {
    for (int i = 0; i < rows; ++i) {
      if (i > 0) list.push_back(',');
      list.append(values[i]);
    }
    RAS1_TRACE(RAS1_DETAIL, "Distribution List for [%s] is: [%s]", policyName, list.c_str());
  }
  freeValues();
  free(reply);
  size_t end = row->find("</ROW>");
  if (end == std::string::npos) return 9;
  std::string element("<DISTRIBUTION>");
  KUI_AppendEscaped(&element, list.data(), list.size());
  element.append("</DISTRIBUTION>");
  row->insert(end, element);
  return 0;
}

void writeErrListToLog(LinkedList* errors) {
  RAS1_TRACE(RAS1_DETAIL, "The following type's  are not exported");
  LinkedListIter iter(errors);
  while (const char* line = static_cast<const char*>(iter.Next()))
    RAS1_TRACE(RAS1_ERROR, "[%s]", line);
  if (outList.Count() > 0) {
    errCode = 10;
    retCode = 11;
  } else {
    errCode = errCodeSet == 1 ? 17 : 4;
    retCode = 9;
  }
}
