// platform/tls/server_context.cpp: loading the front's certificate chain and key into an OpenSSL
// context, and the current one that new connections take. gMutex guards the current pointer only;
// the files are read outside it, so a reload never stalls an accept.
#include "platform/tls_server.h"

#include <boost/asio/ssl/context.hpp>

#include <errno.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "platform/bss1.h"
#include "platform/ras1.h"

// Builds a fresh TLS context from the files two settings name and publishes it as a shared
// pointer. A load checks the key file's mode, then reads certificate, key and pairing into a
// context no other thread can see, and swaps it in as the last step. A failure at any step leaves
// the published pointer as it was and returns its reason as text, which is traced and copied to
// the caller.
RAS1_DEFINE_UNIT(tlsserver);

namespace {

std::mutex gMutex;
TLS_ServerContext gCurrent;

// An empty value counts as unset, so both yield null.
const char* setting(const char* name) {
  const char* value = BSS1_GetEnv(name, nullptr);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// OpenSSL's reason for the last failure, its queue emptied.
std::string openSslReason() {
  // Reads the newest error in the calling thread's queue; clearing the queue afterwards keeps old
  // entries out of later messages.
  unsigned long code = ERR_peek_last_error();
  char text[256] = "unknown reason";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// A key that group or others may read or write is refused before it is read: once exposed it
// must be replaced, not served.
bool keyIsPrivate(const char* path, std::string* error) {
  struct stat info;
  if (stat(path, &info) != 0) {
    *error = std::string("cannot read the key file ") + path + ": " + strerror(errno);
    return false;
  }
  // Any group or other bit refuses the key: 0640 & 077 is 040, refused, while 0600 & 077 is 0,
  // accepted.
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    *error = std::string("the key file ") + path + " can be read by other users (mode " + mode +
             "); restrict it with: chmod 600 " + path;
    return false;
  }
  return true;
}

// Writes *loaded only on success; otherwise *error holds the reason.
bool loadContext(const char* cert, const char* key, TLS_ServerContext* loaded, std::string* error) {
  if (!keyIsPrivate(key, error)) return false;
  TLS_ServerContext context =
      std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_use_certificate_chain_file(native, cert) != 1) {
    *error = std::string("cannot use the certificate file ") + cert + ": " + openSslReason();
    return false;
  }
  // With the certificate already loaded, OpenSSL can report a mismatched pair here. That case
  // falls through to the pairing check below, whose message blames the pairing, not the key file.
  if (SSL_CTX_use_PrivateKey_file(native, key, SSL_FILETYPE_PEM) != 1 &&
      ERR_GET_REASON(ERR_peek_last_error()) != X509_R_KEY_VALUES_MISMATCH) {
    *error = std::string("cannot use the key file ") + key + ": " + openSslReason();
    return false;
  }
  if (SSL_CTX_check_private_key(native) != 1) {
    *error = std::string("the key file ") + key + " does not belong to the certificate of " + cert +
             ": " + openSslReason();
    return false;
  }
  *loaded = std::move(context);
  return true;
}

// Cuts text to fit, always terminated; a null or zero-sized buffer is skipped.
void copyMessage(const std::string& text, char* message, size_t size) {
  if (message != nullptr && size > 0) snprintf(message, size, "%s", text.c_str());
}

}  // namespace

// The copy is made under the lock and shares ownership, so the context outlives a later swap.
TLS_ServerContext TLS_CurrentServerContext() {
  std::lock_guard<std::mutex> hold(gMutex);
  return gCurrent;
}

// One setting is enough: a half-made configuration counts as wanted, and loading then refuses it.
int TLS_ServerWanted(void) {
  return setting("KSH_TLS_CERT") != nullptr || setting("KSH_TLS_KEY") != nullptr;
}

int TLS_LoadServerCredentials(char* message, size_t size) {
  // Emptied first, so only a refusal leaves text in message.
  copyMessage("", message, size);
  const char* cert = setting("KSH_TLS_CERT");
  const char* key = setting("KSH_TLS_KEY");
  if (cert == nullptr && key == nullptr) return TLS_NOT_CONFIGURED;
  std::string error;
  TLS_ServerContext loaded;
  if (cert == nullptr || key == nullptr) {
    error = std::string("KSH_TLS_CERT and KSH_TLS_KEY go together; ") +
            (cert == nullptr ? "KSH_TLS_CERT" : "KSH_TLS_KEY") + " is not set";
  } else if (loadContext(cert, key, &loaded, &error)) {
    std::lock_guard<std::mutex> hold(gMutex);
    gCurrent = std::move(loaded);
    RAS1_TRACE(RAS1_FLOW, "Serving TLS with certificate \"%s\"", cert);
    return TLS_LOADED;
  }
  RAS1_TRACE(RAS1_FLOW, "TLS not loaded: %s", error.c_str());
  copyMessage(error, message, size);
  return TLS_REFUSED;
}
