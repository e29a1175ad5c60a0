// command/export_command.cpp: the bulk policy export entry, its options, its run state and the
// coded result message (trace unit kuibulkexportpcy). One run at a time, on the host's thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "command/export_state.h"
#include "platform/cnt1.h"
#include "platform/pfm1.h"
#include "platform/ras1.h"

RAS1_DEFINE_UNIT(kuibulkexportpcy);

namespace kui {

KUI_HostServices host;
int retCode = 0;
int errCode = 0;
int errCodeSet = 0;
const char* filePath = nullptr;
char* basePath = nullptr;
const char* fileName = nullptr;
int typeCount = 0;
char** typeList = nullptr;
int pcyCount = 0;
char** pcyList = nullptr;
int distributionReq = 0;
char optionLess = 'N';
int supportsDynAff = 0;
int pcyRowCount = 0;
char* typePath = nullptr;
char** values = nullptr;
int valuesCount = 0;
char xmlFileName[512] = "";
LinkedList validTypeList(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
LinkedList affinityList(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
LinkedList otherAffinityList(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
LinkedList validPcyList(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
LinkedList outList(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
LinkedList noList(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
LinkedList errList(static_cast<WSQL_Lock*>(nullptr), KUI_FreeText);
int noNos = 0;
char overwriteAnswer = 'N';
int filesWritten = 0;
int policiesToExport = 0;

void freeValues() {
  if (values == nullptr) return;
  for (int i = 0; i < valuesCount; ++i) free(values[i]);
  free(values);
  values = nullptr;
  valuesCount = 0;
}

static void freeTexts(char*** array, int count) {
  if (*array == nullptr) return;
  for (int i = 0; i < count; ++i) free((*array)[i]);
  free(*array);
  *array = nullptr;
}

// A host may call the entry more than once per load: every run starts from the load values.
void resetState() {
  retCode = errCode = errCodeSet = 0;
  filePath = fileName = nullptr;
  basePath = nullptr;
  freeTexts(&typeList, typeCount);
  freeTexts(&pcyList, pcyCount);
  typeCount = pcyCount = 0;
  distributionReq = 0;
  optionLess = 'N';
  supportsDynAff = 0;
  pcyRowCount = 0;
  free(typePath);
  typePath = nullptr;
  freeValues();
  xmlFileName[0] = '\0';
  for (LinkedList* list : {&validTypeList, &affinityList, &otherAffinityList, &validPcyList,
                           &outList, &noList, &errList})
    list->Clear();
  noNos = 0;
  overwriteAnswer = 'N';
  filesWritten = policiesToExport = 0;
}

}  // namespace kui

using namespace kui;

namespace {

enum OptionKind { kPath, kTypes, kNames, kDistribution, kForce, kCrypoff, kListFile };

// clang-format off
const struct {
  const char* names[3];
  OptionKind kind;
} kOptions[] = {
    /* names                              kind */
    {{"-p", "--path", nullptr}, kPath},
    {{"-t", "--type", "--types"}, kTypes},
    {{"-n", "--names", nullptr}, kNames},
    {{"-d", "--distribution", nullptr}, kDistribution},
    {{"-f", "--force", nullptr}, kForce},
    {{"-c", "--crypoff", nullptr}, kCrypoff},
    {{"-l", "--listfile", nullptr}, kListFile},
};
// clang-format on

int findOption(const char* argument) {
  for (const auto& option : kOptions)
    for (const char* name : option.names)
      if (name != nullptr && strcasecmp(argument, name) == 0) return option.kind;
  return -1;
}

// Copies the values after position into *list (grown by their number); a repeated option adds its
// values to the first one's. Returns the index of the last value taken.
int takeValues(int argc, char** argv, int position, char*** list, int* count) {
  int last = position;
  while (last + 1 < argc && argv[last + 1][0] != '-') ++last;
  int added = last - position;
  if (added == 0) return last;
  char** grown = static_cast<char**>(realloc(*list, sizeof(char*) * (*count + added)));
  if (grown == nullptr) return last;  // values dropped for want of memory: nothing to select by
  *list = grown;
  for (int i = 0; i < added; ++i) {
    char* copy = strdup(argv[position + 1 + i]);
    if (copy == nullptr) break;
    grown[(*count)++] = copy;
  }
  return last;
}

void refuseCombination(int code, const char* text) {
  retCode = 1;
  errCode = code;
  RAS1_TRACE(RAS1_ERROR, "%s", text);
}

}  // namespace

void KUI_ParseArguments(int argc, char** argv, KUI_Flags* flags) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    int typesBefore = typeCount, namesBefore = pcyCount;
    switch (findOption(argv[i])) {
      case kPath:
        if (i + 1 < argc) {
          filePath = argv[++i];
          RAS1_TRACE(RAS1_DETAIL, "FilePath from CLI:[%s]", filePath);
        }
        break;
      case kTypes:
        i = takeValues(argc, argv, i, &typeList, &typeCount);
        for (int t = typesBefore; t < typeCount; ++t)
          RAS1_TRACE(RAS1_DETAIL, "The Type[%d] from CLI is [%s]", t, typeList[t]);
        break;
      case kNames:
        i = takeValues(argc, argv, i, &pcyList, &pcyCount);
        for (int n = namesBefore; n < pcyCount; ++n)
          RAS1_TRACE(RAS1_DETAIL, "The Policy Name[%d] from CLI is [%s]", n, pcyList[n]);
        break;
      case kDistribution:
        distributionReq = 1;
        break;
      case kForce:
        flags->force = 'Y';
        break;
      case kCrypoff:
        flags->crypoff = 'Y';
        break;
      case kListFile:
        if (i + 1 < argc) {
          fileName = argv[++i];
          RAS1_TRACE(RAS1_DETAIL, "FileName from CLI:[%s]", fileName);
        }
        break;
      default:
        break;  // anything else is not the command's
    }
  }
  if (typeCount > 0 && fileName != nullptr)
    refuseCombination(2,
                      "Either a -t or a -l option must be specified. Must not provide the two "
                      "options combined.");
  if (typeCount > 0 && pcyCount > 0)
    refuseCombination(15,
                      "Either a -t or a -n option must be specified. Must not provide the two "
                      "options combined.");
  if (pcyCount > 0 && fileName != nullptr)
    refuseCombination(16,
                      "Either a -n or a -l option must be specified. Must not provide the two "
                      "options combined.");
}

void KUI_FormatResultMessage(char* m, size_t size) {
  const char* base = basePath != nullptr ? basePath : "";
  // A failure that left no message code of its own must not read as a success.
  int code = (errCode == 0 && retCode != 0) ? KUI_ERR_UNEXPECTED : errCode;
  switch (code) {
    case 0:
      if (fileName != nullptr)
        snprintf(m, size, "0%dI@S@3@%s@HP@%s", 13, fileName, base);
      else if (typeCount > 0 || pcyCount > 0 || optionLess == 'Y')
        snprintf(m, size, "0%dI@S@2@HP@%s", 15, base);
      break;
    case 1:
    case 3:
    case 4:
    case 6:
    case 8:
    case 9:
      snprintf(m, size, "00%dE@S", code);
      break;
    case 2:
      snprintf(m, size, "00%dE@S@2@%s@%s", 2, "-t", "-l");
      break;
    case 15:
      snprintf(m, size, "00%dE@S@2@%s@%s", 2, "-t", "-n");
      break;
    case 16:
      snprintf(m, size, "00%dE@S@2@%s@%s", 2, "-n", "-l");
      break;
    case 7:
      snprintf(m, size, "00%dE@S@2@HP@%s", 7, base);
      break;
    case 10:
    case 12:
      snprintf(m, size, "0%dE@S", code);
      break;
    case 11:
      snprintf(m, size, "0%dE@S@1@%s", 11, fileName != nullptr ? fileName : "");
      break;
    case 13:
    case 14:
      snprintf(m, size, "0%dE@C", code);
      break;
    case 17:
      snprintf(m, size, "0%dI@S@1@HP", 14);
      break;
    default:
      snprintf(m, size, "0%dE@S", 99);
      break;
  }
}

namespace {

void checkDynamicAffinity(const KUI_Call& call) {
  int rc = host.supportsDynamicAffinitySQL(call.context, call.message, call.responseSlot);
  if (rc == 9) {
    RAS1_TRACE(RAS1_DETAIL, "No rows returned, dynamic affinity SQL is supported");
    supportsDynAff = 1;
    return;
  }
  if (rc == 0) return;
  retCode = rc;
  // Only 4 and 7 have a message of their own; any other failure is still a failure.
  errCode = (rc == 4 || rc == 7) ? 14 : KUI_ERR_UNEXPECTED;
  RAS1_TRACE(RAS1_ERROR, "Dynamic affinity check failed, status %d", rc);
}

void getBasePath() {
  retCode = host.getbasepath(filePath, &basePath, 0, 1);
  if (retCode == 0) {
    RAS1_TRACE(RAS1_DETAIL, "The basepath is %s", basePath != nullptr ? basePath : "");
  } else if (retCode == 8) {
    errCode = 8;
    RAS1_TRACE(RAS1_ERROR, "The path provided is secured, Can't able to export policy on it");
  } else {
    retCode = 9;
    errCode = 3;
    RAS1_TRACE(RAS1_ERROR, "The path provided is invalid");
  }
  if (retCode == 0 && basePath == nullptr) {  // a host that answers 0 without a path
    retCode = 9;
    errCode = 3;
    RAS1_TRACE(RAS1_ERROR, "The path provided is invalid");
  }
}

void exportFromListFile(const KUI_Call& call, KUI_Flags flags) {
  int rc = host.getObjectList(fileName, &validPcyList, &errList, "bulkexportpcy", "Pcyname");
  if (rc == 6) {
    retCode = 6;
    errCode = 11;
    RAS1_TRACE(RAS1_ERROR, "The List File %s is empty or non processable", fileName);
  } else if (rc != 0) {
    retCode = 9;
    errCode = 11;
    RAS1_TRACE(RAS1_ERROR, "The List File %s is invalid", fileName);
  } else if (validPcyList.Count() == 0) {
    retCode = 6;
    errCode = 11;
    RAS1_TRACE(RAS1_ERROR, "The File contains invalid policy name or File is empty");
  } else {
    retCode = pcyNameOption(call, flags.force, flags.crypoff);
  }
}

STC1_ runSteps(const KUI_Call& call, int argc, char** argv) {
  KUI_Flags flags = {'N', 'N'};
  if (host.getUserAuthorization() == 0) {
    errCode = 1;
    retCode = 2;
  }
  if (retCode == 0) KUI_ParseArguments(argc, argv, &flags);
  if (retCode == 0) checkDynamicAffinity(call);
  if (retCode == 0) getBasePath();
  if (retCode == 0 && typeCount > 0) retCode = getValidType(call, flags.force, flags.crypoff);
  if (retCode == 0 && typeCount == 0 && pcyCount == 0 && fileName == nullptr) {
    optionLess = 'Y';
    retCode = noOption(call);
    if (retCode == 0) retCode = processDescTable(call, flags.force, flags.crypoff);
  }
  if (retCode == 0 && pcyCount > 0) {
    getValidPcy();
    retCode = pcyNameOption(call, flags.force, flags.crypoff);
  }
  if (retCode == 0 && fileName != nullptr) exportFromListFile(call, flags);
  return 0;
}

}  // namespace

extern "C" int bulkexportpcy(int argc, char** argv, char** message, void* responseSlot, int,
                             void* statusSlot, char* messageReady, void*, void* context) {
  RAS1_TRACE(RAS1_FLOW, "bulkexportpcy entry, %d arguments", argc);
  resetState();
  if (message != nullptr && *message != nullptr) (*message)[0] = '\0';
  KUI_Call call = {context, message, responseSlot, statusSlot};
  const char* missing = nullptr;
  if (KUI_ResolveHostServices(&host, &missing) != 0) {
    RAS1_TRACE(RAS1_ERROR, "The host does not provide the service %s", missing);
    retCode = 8;
    errCode = KUI_ERR_UNEXPECTED;
  } else {
    // Memory running out inside a step ends the run with a failure instead of ending the host.
    STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "bulkexportpcy", KSH_FAULT,
                          [&]() { return runSteps(call, argc, argv); });
    if (rc != 0 && retCode == 0) {
      retCode = static_cast<int>(rc);
      errCode = KUI_ERR_UNEXPECTED;
    }
    if (errList.Count() > 0 && typeCount > 0) writeErrListToLog(&errList);
  }
  if (message != nullptr && *message != nullptr)
    KUI_FormatResultMessage(*message, KUI_MESSAGE_SIZE);
  if (messageReady != nullptr) *messageReady = 'Y';
  freeTexts(&typeList, typeCount);
  freeTexts(&pcyList, pcyCount);
  RAS1_TRACE(RAS1_DETAIL, "About to return with retCode [%d] and deallocated the memory", retCode);
  return retCode;
}

namespace {

// The component record: zero-filled, its leading text the component name.
struct ComponentRecord {
  char name[64];
  char reserved[64];
};
ComponentRecord componentRecord = {"bulkexportpcy", {0}};

}  // namespace

extern "C" void cnt1entd() {
  kglcnmnt(&componentRecord, nullptr);
}
