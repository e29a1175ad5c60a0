// platform/anc1.h: the alias table that hands clients small numbers for live objects (request
// handles). A released number is never handed out again during the process, so a client holding an
// old handle can never reach another client's object. Thread safe.
#ifndef KSH_PLATFORM_ANC1_H
#define KSH_PLATFORM_ANC1_H

extern "C" {
// Reserves a new number for object. Returns 0 with *alias set (never 0), or 7 when the table is
// full (all 32-bit numbers used up).
int ANC1_ReserveAlias(unsigned* alias, void* object);
// Gives the object reserved under alias. Returns 0 with *object set, or 5 (and *object null) when
// the number is not reserved.
int ANC1_ConvertAlias(unsigned alias, void** object);
// Frees the number. Returns 0, or 5 when it was not reserved.
int ANC1_ReleaseAlias(unsigned alias);
}

#endif
