// hosts/hubcmd/export_crypt.cpp: AES-256-GCM per line through OpenSSL, and the export key file.
#include "export_crypt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "credentials.h"

namespace {

// A sealed line is laid out as nonce, ciphertext, tag. SealLine and OpenLine both compute their
// offsets from these sizes, so changing one makes existing files unreadable.
const int kKeyBytes = 32, kNonceBytes = 12, kTagBytes = 16;
// Holds a usable key only while keyLoaded is true; a failed load may leave it partly filled.
unsigned char key[kKeyBytes];
bool keyLoaded = false;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int makeKeyFile(const std::string& path, std::string* error) {
  unsigned char fresh[kKeyBytes];
  if (RAND_bytes(fresh, sizeof fresh) != 1) {
    *error = "no random source to make the export key";
    return 1;
  }
  // O_EXCL makes the call fail when the file has appeared in the meantime, instead of overwriting
  // a key that lines may already be sealed under.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create the export key " + path + ": " + strerror(errno);
    return 1;
  }
  // Holds 64 digits and a line end. Each snprintf also writes a terminator, which the next pair
  // overwrites; the last one falls on index 64 and becomes the line end.
  char text[2 * kKeyBytes + 1];
  for (int i = 0; i < kKeyBytes; ++i) snprintf(text + 2 * i, 3, "%02x", fresh[i]);
  text[2 * kKeyBytes] = '\n';
  bool ok = write(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text) && fsync(fd) == 0;
  OPENSSL_cleanse(text, sizeof text);
  OPENSSL_cleanse(fresh, sizeof fresh);
  if (close(fd) != 0) ok = false;
  if (!ok) {
    *error = "cannot write the export key " + path;
    (void)unlink(path.c_str());  // a short key file would fail every later run
    return 1;
  }
  return 0;
}

std::string base64(const unsigned char* data, size_t length) {
  // Every 3 bytes, the last group rounded up, become 4 characters; the extra one takes the
  // terminator EVP_EncodeBlock writes. 28 bytes give 4 * 10 = 40 characters, and the resize drops
  // the terminator.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data, static_cast<int>(length));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

bool unbase64(const std::string& text, std::string* out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  out->assign(3 * text.size() / 4 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&(*out)[0]),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" yields n = 3, and taking off 2
  // leaves the one real byte.
  size_t padding = text[text.size() - 1] == '=' ? (text[text.size() - 2] == '=' ? 2 : 1) : 0;
  out->resize(static_cast<size_t>(n) - padding);
  return true;
}

}  // namespace

std::string ExportKeyPath() {
  const char* path = getenv("HUBCMD_KEY_FILE");
  if (path != nullptr && *path != '\0') return path;
  return HubcmdHome() + "/export.key";
}

int LoadExportKey(bool create, std::string* error) {
  if (keyLoaded) return 0;
  std::string path = ExportKeyPath();
  if (access(path.c_str(), F_OK) != 0) {
    if (!create) {
      *error = "there is no export key " + path + " to decrypt with";
      return 1;
    }
    // A file named by HUBCMD_KEY_FILE may lie anywhere, so the host's folder is prepared only when
    // that variable is unset.
    if (getenv("HUBCMD_KEY_FILE") == nullptr && EnsureHubcmdHome(error) != 0) return 1;
    if (makeKeyFile(path, error) != 0) return 1;
  }
  if (CheckPrivateFile(path, error) != 0) return 1;
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) {
    *error = "cannot read the export key " + path + ": " + strerror(errno);
    return 1;
  }
  // At most 65 characters are read, enough for the digits and a line end; whatever follows the
  // 64th digit is not examined.
  char text[2 * kKeyBytes + 2] = {0};
  size_t n = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  bool ok = n >= 2 * kKeyBytes;
  for (int i = 0; ok && i < kKeyBytes; ++i) {
    int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0)
      ok = false;
    else
      key[i] = static_cast<unsigned char>(high << 4 | low);
  }
  OPENSSL_cleanse(text, sizeof text);
  if (!ok) {
    *error = "the export key " + path + " is not 64 hexadecimal digits";
    return 1;
  }
  keyLoaded = true;
  return 0;
}

// Each call draws a fresh nonce, because GCM must not use one twice under the same key. Equal
// lines therefore seal to different texts. A line of 5 characters makes a box of 12 + 5 + 16 = 33
// bytes, or 44 base64 characters.
int SealLine(const std::string& line, std::string* sealed) {
  if (!keyLoaded) return 1;
  std::string box(kNonceBytes + line.size() + kTagBytes, '\0');
  unsigned char* nonce = reinterpret_cast<unsigned char*>(&box[0]);
  if (RAND_bytes(nonce, kNonceBytes) != 1) return 1;
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  if (cipher == nullptr) return 1;
  int length = 0, last = 0;
  // GCM puts out as many bytes as it takes in, so the tag's place follows from line.size(). The
  // tag exists only after EVP_EncryptFinal_ex, hence the order.
  bool ok = EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            EVP_EncryptUpdate(cipher, nonce + kNonceBytes, &length,
                              reinterpret_cast<const unsigned char*>(line.data()),
                              static_cast<int>(line.size())) == 1 &&
            EVP_EncryptFinal_ex(cipher, nonce + kNonceBytes + length, &last) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, kTagBytes,
                                nonce + kNonceBytes + line.size()) == 1;
  EVP_CIPHER_CTX_free(cipher);
  if (!ok) return 1;
  *sealed = base64(nonce, box.size());
  return 0;
}

int OpenLine(const std::string& sealed, std::string* line) {
  if (!keyLoaded) return 1;
  std::string box;
  // An empty line seals to exactly 28 bytes; anything shorter cannot hold both nonce and tag.
  if (!unbase64(sealed, &box) || box.size() < static_cast<size_t>(kNonceBytes + kTagBytes))
    return 1;
  size_t textLength = box.size() - kNonceBytes - kTagBytes;
  unsigned char* nonce = reinterpret_cast<unsigned char*>(&box[0]);
  line->assign(textLength, '\0');
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  if (cipher == nullptr) return 1;
  int length = 0, last = 0;
  unsigned char* out = reinterpret_cast<unsigned char*>(textLength > 0 ? &(*line)[0] : nullptr);
  // With GCM a null output pointer would mark the input as additional authenticated data, so an
  // empty text gets this buffer as its output.
  unsigned char scratch[1];
  // The tag must be set before EVP_DecryptFinal_ex, which compares it and fails on a wrong key or
  // a changed byte. The text is written to line before that check, so callers may use it only when
  // 0 is returned.
  bool ok = EVP_DecryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
            EVP_DecryptUpdate(cipher, out != nullptr ? out : scratch, &length, nonce + kNonceBytes,
                              static_cast<int>(textLength)) == 1 &&
            EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                nonce + kNonceBytes + textLength) == 1 &&
            EVP_DecryptFinal_ex(cipher, (out != nullptr ? out : scratch) + length, &last) == 1;
  EVP_CIPHER_CTX_free(cipher);
  return ok ? 0 : 1;
}
