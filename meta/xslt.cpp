// meta/xslt.cpp: WSQL_XSLT over libxslt. The security preferences are set once for the process
// and attached to every transformation context, so no style sheet can write files, make folders,
// reach the network or read outside the file directory.
#include "meta/xslt.h"

#include <libxml/parser.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "meta/file_path.h"
#include "platform/bss1.h"
#include "platform/ras1.h"
#include "server/server_start.h"

RAS1_DEFINE_UNIT(kshxslt);

namespace {

xsltSecurityPrefsPtr securityPrefs = nullptr;

// Reads are allowed for local files below the file directory only.
int readInsideFileDirectory(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  if (value == nullptr) return 0;
  std::string path = value;
  if (path.compare(0, 7, "file://") == 0) path.erase(0, 7);
  if (path.find("://") != std::string::npos) return 0;
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return 1;  // absent: the load itself fails
  const char* directory = WSQL_GetFileDirectory();
  bool inside = WSQL_PathInside(real, directory != nullptr && *directory ? directory : ".");
  if (!inside) RAS1_TRACE(RAS1_ERROR, "Style sheet read of \"%s\" refused", value);
  return inside ? 1 : 0;
}

void traceLibraryError(void*, const char* format, ...) {
  if ((RAS1_LEVEL() & RAS1_ERROR) == 0) return;
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[n - 1] = '\0';
  if (line[0] != '\0') RAS1_PrintfLevel(&RAS1__unit, __LINE__, RAS1_ERROR, "xslt: %s", line);
}

void setUp(void*) {
  xmlInitParser();
  securityPrefs = xsltNewSecurityPrefs();
  if (securityPrefs != nullptr) {
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(securityPrefs, XSLT_SECPREF_READ_FILE, readInsideFileDirectory);
    xsltSetDefaultSecurityPrefs(securityPrefs);
  }
  xsltSetGenericErrorFunc(nullptr, traceLibraryError);
}

BSS1_Once setUpOnce = BSS1_ONCE_INIT;

const int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOCDATA;

}  // namespace

WSQL_XSLT::WSQL_XSLT() {}
WSQL_XSLT::~WSQL_XSLT() {}

STC1_ WSQL_XSLT::initOnce() {
  BSS1_InitializeOnce(&setUpOnce, setUp, nullptr, __FILE__, __LINE__);
  return 0;
}

STC1_ WSQL_XSLT::transformObject(char* input, int length, char* stylesheet, char** output,
                                 unsigned* outputLength) {
  if (output != nullptr) *output = nullptr;
  if (outputLength != nullptr) *outputLength = 0;
  if (output == nullptr || outputLength == nullptr || input == nullptr || length < 0)
    return WSQL_XSLT_BAD_INPUT;
  (void)initOnce();
  if (securityPrefs == nullptr) return WSQL_XSLT_UNAVAILABLE;
  xmlSetGenericErrorFunc(nullptr, traceLibraryError);  // per thread in libxml2

  char path[WSQL_MAX_FILE_PATH + 1];
  STC1_ rc = WSQL_ResolveFilePath(stylesheet, WSQL_PATH_READ, path, sizeof path);
  if (rc != 0) {
    RAS1_TRACE(RAS1_ERROR, "Style sheet \"%s\" not usable, status %u",
               stylesheet != nullptr ? stylesheet : "", rc);
    return WSQL_XSLT_UNAVAILABLE;
  }
  xmlDocPtr sheetDocument = xmlReadFile(path, nullptr, kParseOptions);
  xsltStylesheetPtr sheet =
      sheetDocument != nullptr ? xsltParseStylesheetDoc(sheetDocument) : nullptr;
  if (sheet == nullptr) {
    if (sheetDocument != nullptr) xmlFreeDoc(sheetDocument);
    RAS1_TRACE(RAS1_ERROR, "\"%s\" is not a style sheet", path);
    return WSQL_XSLT_UNAVAILABLE;
  }
  xmlDocPtr document = xmlReadMemory(input, length, "results.xml", nullptr, kParseOptions);
  if (document == nullptr) {
    RAS1_TRACE(RAS1_ERROR, "Results are not a well-formed document; \"%s\" not applied", path);
    xsltFreeStylesheet(sheet);
    return WSQL_XSLT_BAD_INPUT;
  }
  xsltTransformContextPtr context = xsltNewTransformContext(sheet, document);
  xmlDocPtr result = nullptr;
  if (context != nullptr) {
    xsltSetCtxtSecurityPrefs(securityPrefs, context);
    result = xsltApplyStylesheetUser(sheet, document, nullptr, nullptr, nullptr, context);
    if (context->state != XSLT_STATE_OK && result != nullptr) {
      xmlFreeDoc(result);  // a refused or failed instruction leaves a partial result: drop it
      result = nullptr;
    }
  }
  rc = result != nullptr ? STC1_(0) : STC1_(WSQL_XSLT_BAD_INPUT);
  if (rc == 0) {
    xmlChar* text = nullptr;
    int textLength = 0;
    if (xsltSaveResultToString(&text, &textLength, result, sheet) != 0) rc = WSQL_XSLT_NO_ROOM;
    char* copy =
        rc == 0 ? static_cast<char*>(malloc(static_cast<size_t>(textLength) + 1)) : nullptr;
    if (rc == 0 && copy == nullptr) rc = WSQL_XSLT_NO_ROOM;
    if (rc == 0) {
      if (textLength > 0) memcpy(copy, text, static_cast<size_t>(textLength));
      copy[textLength] = '\0';
      *output = copy;
      *outputLength = static_cast<unsigned>(textLength);
    }
    xmlFree(text);
  } else {
    RAS1_TRACE(RAS1_ERROR, "Style sheet \"%s\" failed on the results", path);
  }
  if (result != nullptr) xmlFreeDoc(result);
  if (context != nullptr) xsltFreeTransformContext(context);
  xmlFreeDoc(document);
  xsltFreeStylesheet(sheet);
  return rc;
}
