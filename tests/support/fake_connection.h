// tests/support/fake_connection.h: a connection without a daemon for the SOAP parser's tests and
// benchmark. It answers fixed request texts and keeps everything written to the client.
#ifndef KSH_TESTS_SUPPORT_FAKE_CONNECTION_H
#define KSH_TESTS_SUPPORT_FAKE_CONNECTION_H

#include <new>
#include <string>

#include "server/http_server.h"

class FakeConnection : public WSQL_HttpServer {
 public:
  char* getRequestMethod() override { return _method; }
  char* getQueryString() override { return _empty; }
  char* getPathInfo() override {
    if (throwOnRequestTexts) throw std::bad_alloc();  // stands for a dependency failing
    return _path;
  }
  char* getPathTranslated() override { return _path; }
  char* getRequestClient() override {
    if (throwOnRequestTexts) throw std::bad_alloc();
    return _client;
  }
  unsigned writeHeaders(KDH1_stc_t, KDH1_media_t, unsigned, unsigned,
                        KDH1_sendhdr_struct*) override {
    return 0;
  }
  unsigned writeClient(const char* data, unsigned* length) override {
    written.append(data, *length);
    return 0;
  }
  unsigned readClient(char**, unsigned*) override { return 0; }
  unsigned writeClientUTF8(const char* data, unsigned* length) override {
    return writeClient(data, length);
  }

  bool clientFault() const { return (faultFlags & WSQL_CLIENT_FAULT) != 0; }
  bool serverFault() const { return (faultFlags & WSQL_SERVER_FAULT) != 0; }

  bool throwOnRequestTexts = false;
  std::string written;

 private:
  char _method[5] = "POST";
  char _empty[1] = "";
  char _path[6] = "/soap";
  char _client[16] = "127.0.0.1:4242";
};

#endif
