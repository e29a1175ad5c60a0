// platform/tls/tls_client.cpp: peer verification for libcurl clients. The administrator's CA
// bundle is added to the store libcurl has already filled from the system's, so both are trusted;
// libcurl's own bundle option would replace the system store instead. Shares no state.
#include "platform/tls_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

// Called by libcurl with the connection's SSL_CTX once its trust store holds the system's CAs.
CURLcode addCaFile(CURL*, void* sslContext, void* caFile) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // A certificate already in the store (a reused connection cache) is accepted again silently.
  if (X509_STORE_load_file(store, static_cast<const char*>(caFile)) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// "host:port" of the transfer's URL, or the URL itself when it cannot be taken apart.
std::string peerOf(CURL* curl) {
  char* url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url);
  if (url == nullptr) return "the server";
  std::string peer = url;
  CURLU* parts = curl_url();
  char* host = nullptr;
  char* port = nullptr;
  if (parts != nullptr && curl_url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
    peer = std::string(host) + ":" + port;
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parts);
  return peer;
}

}  // namespace

CURLcode TLS_VerifyPeers(CURL* curl, const char* caFile) {
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  if (rc != CURLE_OK || caFile == nullptr || *caFile == '\0') return rc;
  rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addCaFile);
  if (rc == CURLE_OK) rc = curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, caFile);
  return rc;
}

bool TLS_IsVerificationFailure(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION;
}

std::string TLS_DescribeFailure(CURL* curl, CURLcode code, const char* errorBuffer) {
  std::string reason =
      errorBuffer != nullptr && *errorBuffer != '\0' ? errorBuffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the certificate of " + peerOf(curl) + " cannot be verified: " + reason;
    case CURLE_SSL_CACERT_BADFILE:
      return "the CA bundle trusted for " + peerOf(curl) + " cannot be read: " + reason;
    case CURLE_SSL_CONNECT_ERROR:
      return "the TLS handshake with " + peerOf(curl) + " failed: " + reason;
    case CURLE_USE_SSL_FAILED:
      return peerOf(curl) + " does not offer TLS, which is required: " + reason;
    default:
      return "";
  }
}
