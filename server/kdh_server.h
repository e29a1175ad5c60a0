// server/kdh_server.h: the connection bound to one request of the HTTP daemon (KDH1). Created and
// deleted inside the daemon's callback, on the request's thread.
#ifndef KSH_SERVER_KDH_SERVER_H
#define KSH_SERVER_KDH_SERVER_H

#include "platform/kdh1.h"
#include "server/http_server.h"

class WSQL_KDHServer : public WSQL_HttpServer {
 public:
  // Wraps request (not owned) with a default response buffer.
  explicit WSQL_KDHServer(KDH1_request_struct* request);
  ~WSQL_KDHServer() override;

  // The request's value of header id, or "" when it has none.
  char* getHeaderValue(KDH1_hdr_t id);

  char* getRequestMethod() override;
  char* getQueryString() override;
  char* getPathInfo() override;
  char* getPathTranslated() override;
  char* getRequestClient() override;
  const char* getRequestHost() override;
  const char* getRequestScheme() override;
  unsigned writeHeaders(KDH1_stc_t status, KDH1_media_t media, unsigned length, unsigned count,
                        KDH1_sendhdr_struct* headers) override;
  unsigned writeClient(const char* data, unsigned* length) override;
  unsigned readClient(char** data, unsigned* length) override;
  unsigned writeClientUTF8(const char* data, unsigned* length) override;
  void dump() override;
  bool clientGone() override;
  bool mustNotWait() override;

  KDH1_request_struct* request;
  int entityId;
  int entityLength;

 private:
  // Sets bits in the request's activity option word.
  void addActivityOptions(unsigned bits);

  char _empty[1];
};

#endif
