// hosts/hub-server/demo_certificate.cpp: making the demo's self-signed certificate with OpenSSL:
// a P-256 key, a year of validity, the names 127.0.0.1 and localhost.
#include "demo_certificate.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Builds a self-signed certificate and its private key in memory, turns both into PEM text, and
// only then touches the disk. EnsureDemoCertificate is the entry: it makes the folder and stops
// there when both files are present, otherwise makeCertificate generates the key, has
// fillCertificate set the fields and sign, and passes the texts to writeFile. OpenSSL failures
// surface as an empty PEM text, file failures through errno, and both end as 1 with a message in
// error.
const long kValiditySeconds = 365L * 24 * 3600;

// Reports the newest entry of OpenSSL's error queue, then empties the queue so that a later report
// cannot pick up an old entry. With an empty queue the preset text is returned.
std::string openSslReason() {
  char text[256] = "unknown reason";
  unsigned long code = ERR_peek_last_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return text;
}

// The certificate is passed as both issuer and subject because it signs itself. X509_add_ext
// stores a copy, so the extension is freed here whether or not it was added.
bool addExtension(X509* cert, int id, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value);
  bool added = extension != nullptr && X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

bool fillCertificate(X509* cert, EVP_PKEY* key) {
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return false;
  serial[0] &= 0x7F;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert)) != nullptr;
  BN_free(number);
  X509_NAME* name = X509_get_subject_name(cert);
  // Version 2 is the encoded value for X.509 v3, which extensions require. The start lies an hour
  // back, so a client whose clock is slightly behind still accepts the certificate. The order
  // matters: the issuer is copied from the finished subject name, and the "hash" key identifier is
  // computed from the public key set before it.
  ok = ok && X509_set_version(cert, 2) == 1 &&
       X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds) != nullptr &&
       X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("hub-server demo"), -1, -1,
                                  0) == 1 &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
       addExtension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
       addExtension(cert, NID_key_usage, "critical,digitalSignature") &&
       addExtension(cert, NID_ext_key_usage, "serverAuth") &&
       addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
       addExtension(cert, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field above; the call returns the
  // signature's length, hence the test for more than 0.
  return ok && X509_sign(cert, key, EVP_sha256()) > 0;
}

// Writes text with write(), made with mode (aside, then renamed, so no half file is ever used).
bool writeFile(const std::string& path, mode_t mode, const std::string& text, std::string* error) {
  std::string aside = path + ".tmp";
  (void)unlink(aside.c_str());  // left by an interrupted run
  // O_EXCL refuses a name that already exists, and fchmod sets the exact mode because the umask
  // may have removed bits from the one given to open.
  int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  bool ok = fd >= 0 && fchmod(fd, mode) == 0 &&
            write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fsync(fd) == 0;
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (ok && rename(aside.c_str(), path.c_str()) == 0) return true;
  *error = "cannot write " + path + ": " + strerror(errno);
  (void)unlink(aside.c_str());
  return false;
}

// PEM text of key (private) or cert.
std::string pemOf(EVP_PKEY* key, X509* cert) {
  BIO* out = BIO_new(BIO_s_mem());
  if (out == nullptr) return "";
  // No cipher is given, so the key's PEM text is unencrypted and the file mode alone restricts who
  // can read it.
  bool ok = key != nullptr
                ? PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1
                : PEM_write_bio_X509(out, cert) == 1;
  char* data = nullptr;
  long length = BIO_get_mem_data(out, &data);
  // The bytes belong to the BIO, so they are copied before BIO_free releases them.
  std::string text = ok && length > 0 ? std::string(data, static_cast<size_t>(length)) : "";
  BIO_free(out);
  return text;
}

int makeCertificate(const std::string& folder, std::string* error) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  std::string keyText, certText;
  if (key != nullptr && cert != nullptr && fillCertificate(cert, key)) {
    keyText = pemOf(key, nullptr);
    certText = pemOf(nullptr, cert);
  }
  EVP_PKEY_free(key);
  X509_free(cert);
  if (keyText.empty() || certText.empty()) {
    *error = "cannot make the demo certificate: " + openSslReason();
    return 1;
  }
  bool written = writeFile(folder + "/key.pem", 0600, keyText, error) &&
                 writeFile(folder + "/cert.pem", 0644, certText, error);
  // Wipes the private key's text before the string's memory is released; the certificate is public
  // and needs no wiping.
  OPENSSL_cleanse(&keyText[0], keyText.size());
  return written ? 0 : 1;
}

bool exists(const std::string& path) {
  return access(path.c_str(), F_OK) == 0;
}

}  // namespace

int EnsureDemoCertificate(const std::string& folder, std::string* error) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + folder + ": " + strerror(errno);
    return 1;
  }
  // If either file is missing both are made anew, since a certificate only works with the key it
  // was made from.
  if (exists(folder + "/cert.pem") && exists(folder + "/key.pem")) return 0;
  return makeCertificate(folder, error);
}
