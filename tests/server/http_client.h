// tests/server/http_client.h: a small libcurl client for the daemon tests, loopback only.
#ifndef KSH_TESTS_SERVER_HTTP_CLIENT_H
#define KSH_TESTS_SERVER_HTTP_CLIENT_H

#include <curl/curl.h>

#include <string>
#include <vector>

struct HttpReply {
  long status = 0;
  std::string headers;  // the raw header block, status line first
  std::string body;
  long newConnections = -1;  // connections curl opened for this transfer (0 = reused)
  CURLcode code = CURLE_OK;

  // The value of the first header of that name (ignoring case), or "" when absent.
  std::string header(const std::string& name) const;
};

// One client connection (kept alive between requests made through it).
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpReply get(const std::string& url, const std::vector<std::string>& headers = {});
  HttpReply post(const std::string& url, const std::string& body,
                 const std::vector<std::string>& headers = {});
  HttpReply request(const std::string& method, const std::string& url, const std::string* body,
                    const std::vector<std::string>& headers);

 private:
  CURL* _curl;
};

#endif
