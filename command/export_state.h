// command/export_state.h: the bulk export command's run state and the steps that share it. The
// command runs one call at a time on the host's calling thread; nothing here is locked.
#ifndef KSH_COMMAND_EXPORT_STATE_H
#define KSH_COMMAND_EXPORT_STATE_H

#include <stddef.h>

#include <string>

#include "command/host_services.h"
#include "foundation/linked_list.h"

// Message code of outcomes the message table has no own entry for (written as message 99).
enum : int { KUI_ERR_UNEXPECTED = 18 };

// What every host call of one run receives unchanged from the entry.
struct KUI_Call {
  void* context;
  char** message;
  void* responseSlot;
  void* statusSlot;
};

namespace kui {

extern KUI_HostServices host;

extern int retCode;
extern int errCode;
extern int errCodeSet;
extern const char* filePath;  // value of -p, points into the argument vector
extern char* basePath;        // host-owned
extern const char* fileName;  // value of -l, points into the argument vector
extern int typeCount;
extern char** typeList;
extern int pcyCount;
extern char** pcyList;
extern int distributionReq;
extern char optionLess;
extern int supportsDynAff;
extern int pcyRowCount;
extern char* typePath;
extern char** values;
extern int valuesCount;  // strings in values, for releasing them
extern char xmlFileName[512];
extern LinkedList validTypeList;
extern LinkedList affinityList;
extern LinkedList otherAffinityList;
extern LinkedList validPcyList;
extern LinkedList outList;
extern LinkedList noList;
extern LinkedList errList;
extern int noNos;
extern char overwriteAnswer;
extern int filesWritten;      // for the host's progress display
extern int policiesToExport;  // policies the run means to export; 0 while not known

// Puts every variable back to its value at load and empties the lists.
void resetState();
// Frees values and its strings; values becomes null.
void freeValues();

}  // namespace kui

// --- Option parsing and the result message (export_command.cpp) ---

struct KUI_Flags {
  char force;    // 'Y' with -f
  char crypoff;  // 'Y' with -c
};
// Reads the options into the state; sets retCode 1 and errCode for forbidden combinations.
void KUI_ParseArguments(int argc, char** argv, KUI_Flags* flags);
// Writes the coded result message for the current state into message (size bytes).
void KUI_FormatResultMessage(char* message, size_t size);

// --- Selection (policy_selection.cpp) ---

int noOption(const KUI_Call& call);
int processDescTable(const KUI_Call& call, char force, char crypoff);
int getValidType(const KUI_Call& call, char force, char crypoff);
int getValidPcy();
int pcyNameOption(const KUI_Call& call, char force, char crypoff);
// The directory type of an affinity: a two-letter product type or "Others".
std::string KUI_TypeOfAffinity(const KUI_Call& call, const char* affinity);
// Appends text as an SQL string literal: single quotes, inner quotes doubled.
void KUI_AppendLiteral(std::string* sql, const char* text, size_t length);
// The eighteen policy columns as a select list.
extern const char kPolicyColumns[];

// --- Export files (export_files.cpp) ---

int exportFiles(const KUI_Call& call, const char* statement, char force, char crypoff,
                const char* label);
int checkActy(const KUI_Call& call, const char* policyName, std::string* activities);
int getDistributionList(const KUI_Call& call, const char* policyName, std::string* row);
int wrapString(std::string* text, const char* tag);
void writeErrListToLog(LinkedList* errors);

// --- List helpers (export_lists.cpp) ---

// Sorts a list of strings in byte order and frees adjacent duplicates.
void KUI_SortUnique(LinkedList* list);
// Sorts a list of strings in byte order, keeping duplicates.
void KUI_Sort(LinkedList* list);
// 1 when list holds a string equal to text.
int KUI_ListHas(LinkedList* list, const char* text);
// Appends "name::reason" to errList.
void KUI_AddError(const char* name, const char* reason);
void KUI_FreeText(void* text);

#endif
