// platform/mail/send_mail.cpp: KHD_SendMail over libcurl's SMTP client with a MIME body. Each
// call owns its handle; nothing is shared between calls.
#include <curl/curl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/bss1.h"
#include "platform/khd.h"
#include "platform/ras1.h"
#include "platform/tls_client.h"

// Sends one mail, a text part plus one attachment, through an SMTP server and turns libcurl's
// result into a KHD status. KHD_SendMail checks its arguments and has libcurl initialized before
// it takes a handle; the small functions then derive the URL, the address list, the MIME body and
// the TLS policy from those arguments and the environment. The transfer runs only if both the
// address list and the body were built. Everything built is released in one place at the end,
// whatever the status.
RAS1_DEFINE_UNIT(khdmail);

namespace {

bool hasLineBreak(const char* text) {
  return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

bool empty(const char* text) {
  return text == nullptr || *text == '\0';
}

// Trims blanks around one address of a receiver list.
std::string trimmed(const char* begin, const char* end) {
  while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
  while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
  return std::string(begin, static_cast<size_t>(end - begin));
}

// Splits the list at commas and semicolons and brackets each address that does not already start
// with "<": "a@x; <b@y>" gives <a@x> and <b@y>. Empty pieces, as in "a@x,,", are dropped. The
// caller frees the list.
curl_slist* receiversOf(const char* list) {
  curl_slist* receivers = nullptr;
  const char* p = list;
  while (*p != '\0') {
    const char* end = p + strcspn(p, ",;");
    std::string address = trimmed(p, end);
    if (!address.empty()) {
      std::string bracketed = address.front() == '<' ? address : "<" + address + ">";
      receivers = curl_slist_append(receivers, bracketed.c_str());
    }
    p = *end != '\0' ? end + 1 : end;
  }
  return receivers;
}

// Searches only the first 64 bytes, in lower case. "<html" may stand anywhere in them, the doctype
// only at the very start; anything else, empty text included, goes out as XML.
const char* mediaOf(const char* text, unsigned length) {
  size_t n = length < 64 ? length : 64;
  std::string head(text, n);
  for (char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return head.find("<html") != std::string::npos || head.find("<!doctype html") == 0 ? "text/html"
                                                                                     : "text/xml";
}

int statusOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return KHD_OK;
    case CURLE_OPERATION_TIMEDOUT:
      return KHD_TIMED_OUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return KHD_NO_CONNECTION;
    case CURLE_OUT_OF_MEMORY:
      return KHD_NO_ROOM;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return KHD_PEER_UNVERIFIED;
    case CURLE_USE_SSL_FAILED:
      return KHD_NO_TLS;
    // A receiver the server rejects and a connection that breaks off halfway both end here.
    default:
      return KHD_REFUSED;
  }
}

void initializeCurl(void*) {
  (void)curl_global_init(CURL_GLOBAL_DEFAULT);
}

// "smtps://host[:port]" and port 465 speak TLS from the first byte; any other server is asked
// for STARTTLS, which KSH_MAIL_TLS=required insists on.
std::string urlOf(const char* server) {
  if (strncasecmp(server, "smtps://", 8) == 0) return server;
  size_t length = strlen(server);
  if (length > 4 && strcmp(server + length - 4, ":465") == 0)
    return std::string("smtps://") + server;
  return std::string("smtp://") + server;
}

// How hard to insist on STARTTLS. A value we do not know insists, so that a mistyped setting
// never sends mail in clear.
long startTlsPolicy() {
  const char* wanted = BSS1_GetEnv("KSH_MAIL_TLS", nullptr);
  // CURLUSESSL_TRY carries on without TLS if the server does not offer STARTTLS; CURLUSESSL_ALL
  // fails the transfer instead.
  if (empty(wanted) || strcasecmp(wanted, "offered") == 0) return CURLUSESSL_TRY;
  if (strcasecmp(wanted, "required") != 0)
    RAS1_TRACE(RAS1_ERROR, "KSH_MAIL_TLS=\"%s\" is neither offered nor required: required", wanted);
  return CURLUSESSL_ALL;
}

// Builds the message: the text part, then the attachment.
curl_mime* buildMessage(CURL* curl, const char* message, const char* title, const char* text,
                        unsigned length) {
  curl_mime* mime = curl_mime_init(curl);
  if (mime == nullptr) return nullptr;
  curl_mimepart* body = curl_mime_addpart(mime);
  curl_mime_data(body, message != nullptr ? message : "", CURL_ZERO_TERMINATED);
  curl_mime_type(body, "text/plain; charset=utf-8");
  curl_mimepart* attachment = curl_mime_addpart(mime);
  curl_mime_data(attachment, text != nullptr ? text : "", text != nullptr ? length : 0);
  curl_mime_type(attachment, mediaOf(text != nullptr ? text : "", text != nullptr ? length : 0));
  curl_mime_filename(attachment, empty(title) ? "results.xml" : title);
  // Base64 carries any bytes and breaks them into short lines, as SMTP's line length limit
  // demands.
  curl_mime_encoder(attachment, "base64");
  return mime;
}

}  // namespace

// Subject, message, attachmentTitle and text may be null: they become an empty subject, an empty
// body, "results.xml" and an empty attachment. Server, receiver and sender must not be empty, and
// flags must be 0.
int KHD_SendMail(int flags, const char* server, const char* receiver, const char* sender,
                 const char* subject, const char* message, const char* attachmentTitle,
                 const char* text, unsigned length) {
  if (flags != 0 || empty(server) || empty(receiver) || empty(sender)) return KHD_BAD_ARGUMENT;
  // A line break in a header value would let the caller write headers or SMTP commands of its own.
  if (hasLineBreak(server) || hasLineBreak(receiver) || hasLineBreak(sender) ||
      hasLineBreak(subject) || hasLineBreak(attachmentTitle))
    return KHD_BAD_ARGUMENT;
  // The once block is shared by all calls, because curl_global_init has to come before the first
  // handle and is not thread safe in every libcurl.
  static BSS1_Once once = BSS1_ONCE_INIT;
  BSS1_InitializeOnce(&once, initializeCurl, nullptr, __FILE__, __LINE__);

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return KHD_NO_ROOM;
  std::string url = urlOf(server);
  std::string from = sender[0] == '<' ? sender : "<" + std::string(sender) + ">";
  curl_slist* receivers = receiversOf(receiver);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("From: " + std::string(sender)).c_str());
  headers = curl_slist_append(headers, ("To: " + std::string(receiver)).c_str());
  headers = curl_slist_append(
      headers, ("Subject: " + std::string(subject != nullptr ? subject : "")).c_str());
  curl_mime* mime = buildMessage(curl, message, attachmentTitle, text, length);
  // A receiver list such as " ; " passes the check for empty text above but yields no address,
  // hence the bad argument here.
  int rc = (receivers == nullptr) ? KHD_BAD_ARGUMENT : (mime == nullptr ? KHD_NO_ROOM : KHD_OK);
  if (rc == KHD_OK) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    // libcurl keeps pointers to the lists and the MIME tree instead of copying them, so they are
    // freed only after the transfer.
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, receivers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    // Without this, libcurl may use signals for time-outs, which does not suit a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT,
                     BSS1_GetEnvNumber("KSH_MAIL_CONNECT_TIMEOUT", 10, 1, LONG_MAX));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, BSS1_GetEnvNumber("KSH_MAIL_TIMEOUT", 60, 1, LONG_MAX));
    curl_easy_setopt(curl, CURLOPT_USE_SSL, startTlsPolicy());
    char reason[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);
    CURLcode code = TLS_VerifyPeers(curl, BSS1_GetEnv("KSH_TLS_CA_FILE", nullptr));
    // If peer verification could not be set up, nothing is sent and its code becomes the result.
    if (code == CURLE_OK) code = curl_easy_perform(curl);
    rc = statusOf(code);
    std::string tlsFailure = TLS_DescribeFailure(curl, code, reason);
    if (!tlsFailure.empty()) {
      RAS1_TRACE(RAS1_ERROR, "Mail through \"%s\" failed: %s", server, tlsFailure.c_str());
    } else if (rc != KHD_OK) {
      // Stays 0 if the server never sent a reply, for instance when the connection failed.
      long reply = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
      RAS1_TRACE(RAS1_ERROR, "Mail through \"%s\" failed: status %d (%s, reply %ld)", server, rc,
                 curl_easy_strerror(code), reply);
    }
  }
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  curl_slist_free_all(receivers);
  curl_easy_cleanup(curl);
  return rc;
}
