// tests/server/http_client.cpp: the test client over libcurl.
#include "http_client.h"

#include <strings.h>

namespace {
// Performs one HTTP request at a time on a curl handle that lives as long as its client and
// returns status, raw headers and body as one value. get() and post() go through request(), which
// sets every option anew, and collect() appends the received pieces to the reply's strings.
// Keeping the handle is what lets a later request reuse the connection.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}
}  // namespace

std::string HttpReply::header(const std::string& name) const {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(start, end - start);
    // The colon must follow the name directly, so "Content" does not match a "Content-Type" line.
    if (line.size() > name.size() && line[name.size()] == ':' &&
        strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
      size_t value = name.size() + 1;
      while (value < line.size() && line[value] == ' ') value++;
      return line.substr(value);
    }
    start = end + 2;
  }
  return "";
}

HttpClient::HttpClient() : _curl(curl_easy_init()) {}
HttpClient::~HttpClient() {
  curl_easy_cleanup(_curl);
}

HttpReply HttpClient::get(const std::string& url, const std::vector<std::string>& headers) {
  return request("GET", url, nullptr, headers);
}

HttpReply HttpClient::post(const std::string& url, const std::string& body,
                           const std::vector<std::string>& headers) {
  return request("POST", url, &body, headers);
}

HttpReply HttpClient::request(const std::string& method, const std::string& url,
                              const std::string* body, const std::vector<std::string>& headers) {
  HttpReply reply;
  // Forgets the previous request's options but keeps the open connections.
  curl_easy_reset(_curl);
  curl_easy_setopt(_curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(_curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(_curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(_curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(_curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(_curl, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(_curl, CURLOPT_HEADERDATA, &reply.headers);
  if (method == "HEAD") {
    curl_easy_setopt(_curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" && method != "POST") {
    curl_easy_setopt(_curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body != nullptr) {
    // curl keeps only the pointer, so the body must outlive the transfer. This option also turns
    // the request into a POST, hence the method is set again for others.
    curl_easy_setopt(_curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(_curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    if (method != "POST") curl_easy_setopt(_curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  if (list != nullptr) curl_easy_setopt(_curl, CURLOPT_HTTPHEADER, list);
  reply.code = curl_easy_perform(_curl);
  curl_easy_getinfo(_curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(_curl, CURLINFO_NUM_CONNECTS, &reply.newConnections);
  // Only now, because curl reads the list during the transfer.
  curl_slist_free_all(list);
  return reply;
}
