// server/file_server.h: the static file server of the file directory, and the small file wrapper
// the export request writes through. serveFile runs on any request thread; a WSQL_File belongs to
// one request.
#ifndef KSH_SERVER_FILE_SERVER_H
#define KSH_SERVER_FILE_SERVER_H

#include <stdio.h>

#include "foundation/status.h"
#include "platform/kdh1.h"

class WSQL_HttpServer;
class WSQL_Hub;
class WSQL_ResponseBuffer;

class WSQL_FileServer {
 public:
  // Sends the file the request's path names inside the file directory, or the refusal or
  // not-found answer. Always 0.
  static unsigned serveFile(WSQL_HttpServer* connection, WSQL_Hub* hub);
  // The media type of a file name by the extension after its first point.
  static KDH1_media_t determineMediaType(const char* name);
};

enum WSQL_File_Open_Mode { WSQL_FILE_READ = 1, WSQL_FILE_WRITE = 2 };

class WSQL_File {
 public:
  WSQL_File(const char* name, WSQL_File_Open_Mode mode);
  virtual ~WSQL_File();
  WSQL_File(const WSQL_File&) = delete;
  WSQL_File& operator=(const WSQL_File&) = delete;

  // Opens the file in its mode. 0; 5 when it cannot be opened (a client fault on connection);
  // 6 for an unknown mode.
  STC1_ open(WSQL_HttpServer* connection);
  void close();
  // Writes length bytes. 0 (also without an open stream), 8 on a short write.
  STC1_ write(const char* data, unsigned length, WSQL_HttpServer* connection);
  // Reads up to *length bytes; *length = bytes read. 0, 5 at end of file, 8 on a read error.
  STC1_ read(char* buffer, unsigned* length, WSQL_HttpServer* connection);
  // Reads the whole file into a new buffer handed to the caller; 5 marks a complete read, 7 when
  // no buffer could be had.
  STC1_ read(WSQL_ResponseBuffer** buffer, unsigned* length, WSQL_HttpServer* connection);
  // Reads one line of at most size - 1 characters. 0, 5 at end of file, 8 on a read error.
  STC1_ readRecord(char* buffer, unsigned size, WSQL_HttpServer* connection);
  // The file's size plus 1, 0 when its status cannot be read.
  unsigned getFileSize();
  // Builds path from the name and the file directory once. Always 0.
  STC1_ buildPath();

  WSQL_File_Open_Mode mode;
  int bytesWritten;
  char* name;
  char path[260];
  FILE* file;
};

#endif
