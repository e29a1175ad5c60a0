// platform/cnt1.h: the component loader. Binds an entry of another component (a shared object)
// at run time.
#ifndef KSH_PLATFORM_CNT1_H
#define KSH_PLATFORM_CNT1_H

#include <stddef.h>

enum : size_t { CNT1_ERROR_TEXT_SIZE = 256 };

extern "C" {
// Loads component lib<component>.so, looked for in the folders of KSH_COMPONENT_PATH (separated by
// ":"), then beside the library itself, then through the system's search, and binds entry.
// Returns 0 with *function set; otherwise non-zero, *function null and the loader's reason in
// errorText (CNT1_ERROR_TEXT_SIZE bytes).
int CNT1_Load(const char* component, const char* entry, void** function, char* errorText);

// Registration of a component record at load (the record's leading text is the component name).
void kglcnmnt(void* componentRecord, void* reserved);
// 1 when a component of that name (compared ignoring case) was registered through kglcnmnt.
int CNT1_IsRegistered(const char* name);
// The bracketing pair around each hub thread and request callback.
void kglercm();
void kglerdm();
}

#endif
