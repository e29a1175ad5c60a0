// hosts/hubcmd/credentials.h: the log-on kept between runs in $HUBCMD_HOME (default ~/.hubcmd):
// the folder is mode 0700, the credentials file 0600, and a file that other users could read is
// refused. Single-threaded.
#ifndef KSH_HOSTS_HUBCMD_CREDENTIALS_H
#define KSH_HOSTS_HUBCMD_CREDENTIALS_H

#include <string>

#include "soap_client.h"

enum CredentialStatus {
  kCredentialsOk = 0,
  kCredentialsAbsent = 1,   // nobody is logged on
  kCredentialsRefused = 2,  // the file is readable or writable by others, or not the user's
  kCredentialsBroken = 3,   // unreadable or malformed
};

// The host's folder: HUBCMD_HOME, else $HOME/.hubcmd.
std::string HubcmdHome();
// Creates the folder with mode 0700 when missing (tightening an existing one of the user's).
// 0, or 1 with a reason in error.
int EnsureHubcmdHome(std::string* error);
// Writes the credentials file (mode 0600, written aside and renamed). 0, or 1 with error set.
int SaveCredentials(const Credentials& credentials, std::string* error);
// Reads the credentials file; on failure error says why and what to do.
CredentialStatus LoadCredentials(Credentials* credentials, std::string* error);
// Removes the credentials file. 0 (also when there was none), or 1 with error set.
int RemoveCredentials(std::string* error);
// Refuses a file that other users may read or write, or that is not the user's: 0, or 1 with
// error naming the file and the remedy.
int CheckPrivateFile(const std::string& path, std::string* error);

#endif
