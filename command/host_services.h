// command/host_services.h: the services the command-line host provides to the bulk export command,
// by name. The command resolves them at run time from the host process (the host executable exports
// them, e.g. built with -rdynamic), so the library carries no copy of them; a service the host
// lacks is a clear failure of the run, never a call through a null pointer.
//
// The host defines each service below with exactly this C signature. Integer results are 0 for
// success unless a comment says otherwise. Texts handed to the command are malloc'd and freed by
// the command with free() unless a comment names another release.
#ifndef KSH_COMMAND_HOST_SERVICES_H
#define KSH_COMMAND_HOST_SERVICES_H

class LinkedList;

extern "C" {
// 0 when the user is not logged on or not authorised, else non-zero.
char getUserAuthorization();
// Sets *basePath to the export base directory (host-owned text) for path (null = the host's
// default). 0; 8 when the path is secured; any other non-zero when it is invalid.
int getbasepath(const char* path, char** basePath, int reserved, int checkWrite);
// Appends the policy names read from listFile to names (malloc'd strings, through
// KUI_AppendListText) and "entry::reason" lines for rejected entries to rejects. 0; 6 when the
// file is empty or not processable; any other non-zero when it is invalid.
int getObjectList(const char* listFile, LinkedList* names, LinkedList* rejects, const char* command,
                  const char* objectKind);
// 9 when the hub accepts dynamic-affinity SQL; 0 when it does not; 4 or 7 when the query failed.
int supportsDynamicAffinitySQL(void* context, char** message, void* responseSlot);
// Runs sql on the hub. 0 with *response set to the reply: a DATA element of ROW elements whose
// children bear the selected column names (malloc'd; the caller frees it). Non-zero when the query
// could not be answered (*response then null).
int issueSoapRequest(void* context, const char* sql, void* reserved, char** response,
                     void* statusSlot);
// Splits response into rows of columnCount values: 0 with *rowCount rows and *values a malloc'd
// array of rowCount * columnCount malloc'd strings in row order (each, then the array, freed with
// free()). Non-zero when the reply cannot be split (*rowCount 0, *values null).
int parseSoapResponseIntoArray(const char* response, int* rowCount, int columnCount,
                               char*** values);
// Two-letter product type of affinity (malloc'd), or null.
char* getTwoDigitType(const char* affinity, void* context);
// Appends the product codes ("K" + type, malloc'd strings) of affinity to codes. 0 when looked up.
int getPcodefrmAff(void* context, const char* affinity, void* reserved, LinkedList* codes);
// Non-null (malloc'd) when type names a known product.
char* getProductAffinity(const char* type, void* context);
// Appends the affinity texts (malloc'd strings) of productCode to affinities. 0 when looked up.
int getTextfrmPcode(void* context, const char* productCode, void* reserved, LinkedList* affinities);
// 0 when the directory exists / was created.
int finddirectory(const char* path);
int createdir(const char* path);
// The user's answer to overwriting the existing file of policyName: one character, 'y'/'Y' this
// one, 'a'/'A' all, 'n'/'N' not this one, anything else none of the rest.
char getUserResp(const char* policyName, const char* errorListName, const char* messageCode);
// 0 with *output the transformed line (released with CRY_Free); 8 when the transformation failed.
int writeToEncriptfile(const char* line, char** output);
void CRY_Free(char* output);
// Optional: told after each file written, with the files written so far in the run and the
// number of policies the run means to export (0 while that is not known).
void reportExportProgress(int written, int total);
// Optional: told each line of the error list as it is recorded (a policy name or a type and why
// it was not exported), for the host to show its user; the trace keeps them too.
void reportExportError(const char* name, const char* reason);
}

// Pointer types of the services.
typedef decltype(&::getUserAuthorization) KUI_getUserAuthorization_t;
typedef decltype(&::getbasepath) KUI_getbasepath_t;
typedef decltype(&::getObjectList) KUI_getObjectList_t;
typedef decltype(&::supportsDynamicAffinitySQL) KUI_supportsDynamicAffinitySQL_t;
typedef decltype(&::issueSoapRequest) KUI_issueSoapRequest_t;
typedef decltype(&::parseSoapResponseIntoArray) KUI_parseSoapResponseIntoArray_t;
typedef decltype(&::getTwoDigitType) KUI_getTwoDigitType_t;
typedef decltype(&::getPcodefrmAff) KUI_getPcodefrmAff_t;
typedef decltype(&::getProductAffinity) KUI_getProductAffinity_t;
typedef decltype(&::getTextfrmPcode) KUI_getTextfrmPcode_t;
typedef decltype(&::finddirectory) KUI_finddirectory_t;
typedef decltype(&::createdir) KUI_createdir_t;
typedef decltype(&::getUserResp) KUI_getUserResp_t;
typedef decltype(&::writeToEncriptfile) KUI_writeToEncriptfile_t;
typedef decltype(&::CRY_Free) KUI_CRY_Free_t;
typedef decltype(&::reportExportProgress) KUI_reportExportProgress_t;
typedef decltype(&::reportExportError) KUI_reportExportError_t;

// The services as the command calls them; null where the host lacks one.
struct KUI_HostServices {
  KUI_getUserAuthorization_t getUserAuthorization;
  KUI_getbasepath_t getbasepath;
  KUI_getObjectList_t getObjectList;
  KUI_supportsDynamicAffinitySQL_t supportsDynamicAffinitySQL;
  KUI_issueSoapRequest_t issueSoapRequest;
  KUI_parseSoapResponseIntoArray_t parseSoapResponseIntoArray;
  KUI_getTwoDigitType_t getTwoDigitType;
  KUI_getPcodefrmAff_t getPcodefrmAff;
  KUI_getProductAffinity_t getProductAffinity;
  KUI_getTextfrmPcode_t getTextfrmPcode;
  KUI_finddirectory_t finddirectory;
  KUI_createdir_t createdir;
  KUI_getUserResp_t getUserResp;
  KUI_writeToEncriptfile_t writeToEncriptfile;
  KUI_CRY_Free_t CRY_Free;
  KUI_reportExportProgress_t reportExportProgress;  // optional
  KUI_reportExportError_t reportExportError;        // optional
};

// Resolves every service from the host process into services. 0 when all required services were
// found; otherwise 8 with the name of the first one missing in *missing (a static text).
int KUI_ResolveHostServices(KUI_HostServices* services, const char** missing);

extern "C" {
// For hosts: appends a malloc'd copy of text to a list the command handed to a service (the list
// owns and frees its strings). 0; 2 when memory is short or the list is full.
int KUI_AppendListText(LinkedList* list, const char* text);
}

// --- The entries the host calls ---

// The host's message buffer holds at least this many bytes; the result message is cut to fit.
enum : unsigned { KUI_MESSAGE_SIZE = 8192 };

extern "C" {
// Runs the bulk policy export with the command's arguments (all scanned, the first included).
// *message (KUI_MESSAGE_SIZE bytes) receives the coded result message ("015I@S@2@HP@/base");
// *messageReady becomes 'Y'. responseSlot goes to supportsDynamicAffinitySQL, statusSlot to every
// SOAP call, context to every service that takes one. Returns the result code (0 = success).
int bulkexportpcy(int argc, char** argv, char** message, void* responseSlot, int reserved,
                  void* statusSlot, char* messageReady, void* reservedPointer, void* context);
// Registers the command's component; the host calls it once after loading the library.
void cnt1entd();
}

#endif
