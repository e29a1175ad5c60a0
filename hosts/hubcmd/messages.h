// hosts/hubcmd/messages.h: the host's message catalog "kuibulkexportpcyErr.xml": turns the
// command's coded result messages ("015I@S@2@HP@/base") into readable sentences. Reentrant.
#ifndef KSH_HOSTS_HUBCMD_MESSAGES_H
#define KSH_HOSTS_HUBCMD_MESSAGES_H

#include <string>

extern const char kMessageCatalogName[];

// "CODE SENTENCE" for a coded message, e.g. "015I The policies were exported to /base.". An
// unknown code gives the sentence of message 099E with the code kept; an empty message gives
// 099E as well.
std::string RenderMessage(const char* coded);
// The sentence of code in catalog with %1 replaced by insert, or "" when either is unknown.
std::string CatalogText(const char* catalog, const char* code, const char* insert);

#endif
