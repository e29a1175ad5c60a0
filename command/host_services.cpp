// command/host_services.cpp: resolving the host's services by name from the running process.
// Resolution happens at the start of each run on the host's calling thread.
#include "command/host_services.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/linked_list.h"

namespace {

template <class F>
bool bind(const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  return *function != nullptr;
}

}  // namespace

int KUI_ResolveHostServices(KUI_HostServices* s, const char** missing) {
  memset(s, 0, sizeof *s);
  // Optional: a host without progress display simply does not define it.
  (void)bind("reportExportProgress", &s->reportExportProgress);
  (void)bind("reportExportError", &s->reportExportError);
#define KUI_BIND(name)          \
  if (!bind(#name, &s->name)) { \
    *missing = #name;           \
    return 8;                   \
  }
  KUI_BIND(getUserAuthorization)
  KUI_BIND(getbasepath)
  KUI_BIND(getObjectList)
  KUI_BIND(supportsDynamicAffinitySQL)
  KUI_BIND(issueSoapRequest)
  KUI_BIND(parseSoapResponseIntoArray)
  KUI_BIND(getTwoDigitType)
  KUI_BIND(getPcodefrmAff)
  KUI_BIND(getProductAffinity)
  KUI_BIND(getTextfrmPcode)
  KUI_BIND(finddirectory)
  KUI_BIND(createdir)
  KUI_BIND(getUserResp)
  KUI_BIND(writeToEncriptfile)
  KUI_BIND(CRY_Free)
#undef KUI_BIND
  *missing = nullptr;
  return 0;
}

extern "C" int KUI_AppendListText(LinkedList* list, const char* text) {
  if (list == nullptr || text == nullptr) return 2;
  char* copy = strdup(text);
  if (copy == nullptr) return 2;
  if (list->AppendEntry(copy) != 0) {
    free(copy);
    return 2;
  }
  return 0;
}
