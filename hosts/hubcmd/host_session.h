// hosts/hubcmd/host_session.h: what the host's services share during one command: the stored
// log-on, the SOAP client, cached affinity answers and the binding to the library's list helper.
// Single-threaded: the command calls the services on the host's thread.
#ifndef KSH_HOSTS_HUBCMD_HOST_SESSION_H
#define KSH_HOSTS_HUBCMD_HOST_SESSION_H

#include <map>
#include <memory>
#include <string>

#include "soap_client.h"

class LinkedList;

struct HostSession {
  Credentials credentials;
  bool loggedOn = false;
  std::unique_ptr<SoapClient> client;
  std::map<std::string, SoapReply> affinityAnswers;  // "key=value" -> reply
  int (*appendListText)(LinkedList* list, const char* text) = nullptr;
  std::string basePath;  // the text getbasepath hands out
  bool progressShown = false;
  bool keyFailureReported = false;
};

// The session of this process (the services without a context argument use it).
HostSession& TheSession();
// Ends a progress line on the terminal, if one was shown.
void EndProgress();
// Reads one line from stdin (without its line end). false at end of input.
bool ReadStdinLine(std::string* line);

#endif
