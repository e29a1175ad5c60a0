// fuzz/fuzz_support.h: what every fuzz target shares: a quiet trace, a work folder of its own, the
// in-process demo hub, and a connection held in memory that stands where the HTTP daemon's request
// binding stands. Fuzz targets run one input at a time on one thread.
#ifndef KSH_FUZZ_FUZZ_SUPPORT_H
#define KSH_FUZZ_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "server/http_server.h"

class WSQL_Hub;

// The entry every target defines; the fuzzer or the replay driver calls it once per input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// An oracle's verdict: a broken property aborts, so the fuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition, ...)                                                         \
  do {                                                                                     \
    if (!(condition)) {                                                                    \
      fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                                        \
      fputc('\n', stderr);                                                                 \
      abort();                                                                             \
    }                                                                                      \
  } while (0)

// Error-level trace into /dev/null unless KSH_TRACE is set by whoever runs the target: a finding
// shows as a sanitizer report or a failed check, and a line per input would only slow the run.
void FuzzQuietTrace();

// A fresh folder made once per process under TMPDIR (else /tmp) and removed at its exit; the
// settings that name files (KSH_DIRECTORY, the hub file, export folders) point into it.
const std::string& FuzzWorkFolder();

// The demo hub: its data server registered and seeded in the work folder, the catalog read from the
// demo attribute files, the request machinery started, and the hub record requests run against.
// Made on the first call. Log-on of the demo users: FuzzDemoPassword().
WSQL_Hub* FuzzDemoHub();
const char* FuzzDemoPassword();

// The source tree's folder of a path such as "demo" or "web".
std::string FuzzSourcePath(const char* relative);

// One request held in memory: method, path, query and body as a client sent them; the reply's
// status, media and every byte written are kept for the oracles.
class MemoryConnection : public WSQL_HttpServer {
 public:
  MemoryConnection(const char* method, const std::string& path, const std::string& query,
                   const std::string& body);

  char* getRequestMethod() override { return &_method[0]; }
  char* getQueryString() override { return &_query[0]; }
  char* getPathInfo() override { return &_path[0]; }
  char* getPathTranslated() override { return &_path[0]; }
  char* getRequestClient() override { return &_client[0]; }
  unsigned writeHeaders(KDH1_stc_t status, KDH1_media_t media, unsigned length, unsigned count,
                        KDH1_sendhdr_struct* headers) override;
  unsigned writeClient(const char* data, unsigned* length) override;
  unsigned readClient(char** data, unsigned* length) override;
  unsigned writeClientUTF8(const char* data, unsigned* length) override {
    return writeClient(data, length);
  }

  int headerCalls = 0;
  KDH1_stc_t status = 0;
  KDH1_media_t media = 0;
  std::string written;

 private:
  std::string _method, _path, _query, _body, _client;
  bool _bodyRead = false;
};

// Splits fuzz data into pieces at a separator line ("\n--\n"); the last piece takes the rest.
// Returns the count of pieces filled (at most count).
size_t FuzzSplit(const uint8_t* data, size_t size, std::string* pieces, size_t count);

#endif
