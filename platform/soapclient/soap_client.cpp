// platform/soapclient/soap_client.cpp: KSH1_SoapRequest over libcurl's easy interface. Each call
// owns its handle, so concurrent calls share nothing but libcurl's global state, set up once.
#include "platform/ksh1.h"

#include <curl/curl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/bss1.h"
#include "platform/ras1.h"
#include "platform/tls_client.h"

// Sends one SOAP request by HTTP POST and hands the body of the answer to the caller as a
// NUL-terminated heap buffer. libcurl feeds the body piece by piece to collect, which grows an
// Answer up to its limit. statusOfTransfer then maps libcurl's code to a KSH1_ status, and the
// HTTP status is judged only when the transfer itself succeeded. On failure the partial body is
// freed and the caller's outputs stay null and 0.
RAS1_DEFINE_UNIT(ksh1soap);

namespace {

struct Answer {
  char* data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  size_t limit = 0;
  bool overflow = false;
};

// Returning fewer bytes than offered makes libcurl end the transfer with CURLE_WRITE_ERROR. Both
// refusals set overflow, so that statusOfTransfer reports KSH1_NO_ROOM instead of KSH1_TRANSPORT.
size_t collect(char* bytes, size_t size, size_t count, void* userData) {
  Answer* answer = static_cast<Answer*>(userData);
  size_t n = size * count;
  if (answer->length + n > answer->limit) {
    answer->overflow = true;
    return 0;  // aborts the transfer: the answer is over the cap
  }
  if (answer->length + n + 1 > answer->capacity) {
    // One byte beyond the data is kept for the NUL: a first chunk of 5000 bytes needs 5001, so
    // 4096 doubles once to 8192.
    size_t capacity = answer->capacity == 0 ? 4096 : answer->capacity;
    while (capacity < answer->length + n + 1) capacity *= 2;
    // A failed realloc leaves the old block allocated, so answer->data must keep pointing at it
    // for the free at the end of the request.
    char* grown = static_cast<char*>(realloc(answer->data, capacity));
    if (grown == nullptr) {
      answer->overflow = true;
      return 0;
    }
    answer->data = grown;
    answer->capacity = capacity;
  }
  memcpy(answer->data + answer->length, bytes, n);
  answer->length += n;
  answer->data[answer->length] = '\0';
  return n;
}

void initializeCurl(void*) {
  (void)curl_global_init(CURL_GLOBAL_DEFAULT);
}

int statusOfTransfer(CURLcode code, const Answer& answer) {
  switch (code) {
    case CURLE_OK:
      return KSH1_OK;
    case CURLE_OPERATION_TIMEDOUT:
      return KSH1_TIMED_OUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return KSH1_NO_CONNECTION;
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
      return answer.overflow ? KSH1_NO_ROOM : KSH1_TRANSPORT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return KSH1_PEER_UNVERIFIED;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return KSH1_BAD_REQUEST;
    default:
      return KSH1_TRANSPORT;
  }
}

bool httpEndpoint(const char* endpoint) {
  return strncasecmp(endpoint, "http://", 7) == 0 || strncasecmp(endpoint, "https://", 8) == 0;
}

}  // namespace

int KSH1_SoapRequest(const char* endpoint, const char* request, int length, char** response,
                     int* responseLength, int flags) {
  // Cleared before the arguments are checked, so that a refused call leaves no old pointer or
  // length behind.
  if (response != nullptr) *response = nullptr;
  if (responseLength != nullptr) *responseLength = 0;
  if (endpoint == nullptr || request == nullptr || length <= 0 || response == nullptr ||
      responseLength == nullptr || flags != KSH1_SOAP_POST || !httpEndpoint(endpoint))
    return KSH1_BAD_REQUEST;
  static BSS1_Once once = BSS1_ONCE_INIT;
  BSS1_InitializeOnce(&once, initializeCurl, nullptr, __FILE__, __LINE__);

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return KSH1_NO_ROOM;
  Answer answer;
  answer.limit =
      static_cast<size_t>(BSS1_GetEnvNumber("KSH_SOAP_MAX_RESPONSE", 16L << 20, 1, LONG_MAX));
  struct curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, "SOAPAction: \"\"");
  // A header name with nothing after the colon removes that header: libcurl then sends no Expect:
  // 100-continue and does not wait for an interim reply.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, endpoint);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the bytes; request stays valid long enough because
  // curl_easy_perform blocks until the transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(length));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect would leave the allowed set
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                   BSS1_GetEnvNumber("KSH_SOAP_CONNECT_TIMEOUT", 10, 1, LONG_MAX));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, BSS1_GetEnvNumber("KSH_SOAP_TIMEOUT", 60, 1, LONG_MAX));
  char reason[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
  CURLcode code = TLS_VerifyPeers(curl, BSS1_GetEnv("KSH_TLS_CA_FILE", nullptr));
  if (code == CURLE_OK) code = curl_easy_perform(curl);
  int rc = statusOfTransfer(code, answer);
  std::string tlsFailure = TLS_DescribeFailure(curl, code, reason);
  if (!tlsFailure.empty())
    RAS1_TRACE(RAS1_ERROR, "SOAP request to \"%s\" failed: %s", endpoint, tlsFailure.c_str());
  long httpStatus = 0;
  if (rc == KSH1_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    // SOAP over HTTP delivers a fault with status 500, so that body goes to the caller; a 302 or
    // 404 becomes KSH1_HTTP_STATUS.
    if (!((httpStatus >= 200 && httpStatus < 300) || httpStatus == 500)) rc = KSH1_HTTP_STATUS;
  }
  if (rc != KSH1_OK && tlsFailure.empty())
    RAS1_TRACE(RAS1_ERROR, "SOAP request to \"%s\" failed: status %d (%s, HTTP %ld)", endpoint, rc,
               curl_easy_strerror(code), httpStatus);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != KSH1_OK) {
    free(answer.data);
    return rc;
  }
  // With an empty body nothing was allocated; one zero byte gives the caller a non-null empty
  // string of length 0.
  if (answer.data == nullptr) answer.data = static_cast<char*>(calloc(1, 1));
  if (answer.data == nullptr) return KSH1_NO_ROOM;
  *response = answer.data;
  *responseLength = static_cast<int>(answer.length);
  return KSH1_OK;
}
