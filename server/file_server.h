// server/file_server.h: the static file server of the file directory. serveFile runs on any
// request thread.
#ifndef KSH_SERVER_FILE_SERVER_H
#define KSH_SERVER_FILE_SERVER_H

#include "foundation/status.h"
#include "platform/kdh1.h"

class WSQL_HttpServer;
class WSQL_Hub;

class WSQL_FileServer {
 public:
  // Sends the file the request's path names inside the file directory, or the refusal or
  // not-found answer. Always 0.
  static unsigned serveFile(WSQL_HttpServer* connection, WSQL_Hub* hub);
  // The media type of a file name by the extension after its first point.
  static KDH1_media_t determineMediaType(const char* name);
};

#endif
