// hosts/hubcmd/export_crypt.h: the encrypted form of export files: every line is sealed on its own
// with AES-256-GCM under the key of HUBCMD_KEY_FILE (default $HUBCMD_HOME/export.key, 64 hex
// digits, made with mode 0600 on first use) and written as base64 of nonce, ciphertext and tag.
// Single-threaded (the key is loaded once per process).
#ifndef KSH_HOSTS_HUBCMD_EXPORT_CRYPT_H
#define KSH_HOSTS_HUBCMD_EXPORT_CRYPT_H

#include <string>

// The key file in use.
std::string ExportKeyPath();
// Loads the key (making it when create is set and the file is missing). 0, or 1 with error set.
int LoadExportKey(bool create, std::string* error);
// Seals line into one base64 text. 0, or 1 (no key loaded, or the cipher failed).
int SealLine(const std::string& line, std::string* sealed);
// Opens a sealed line. 0, or 1 when it is damaged or was sealed under another key.
int OpenLine(const std::string& sealed, std::string* line);

#endif
