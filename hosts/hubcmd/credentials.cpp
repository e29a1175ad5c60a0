// hosts/hubcmd/credentials.cpp: storing and reading the log-on of hubcmd.
#include "credentials.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string credentialsPath() {
  return HubcmdHome() + "/credentials";
}

// Masks off the file type bits, so a regular file's 0100644 is shown as "0644".
std::string octal(mode_t mode) {
  char text[8];
  snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// write may take only part of the text, so the loop resumes at done until everything is out. An
// interrupted call is retried; any other error, or a call that writes nothing, fails.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The volatile pointer keeps the compiler from dropping the zeroing as dead stores. An empty text
// leaves p null, but then the loop does not run.
void wipe(std::string* text) {
  volatile char* p = text->empty() ? nullptr : &(*text)[0];
  for (size_t i = 0; i < text->size(); ++i) p[i] = 0;
  text->clear();
}

}  // namespace

std::string HubcmdHome() {
  const char* home = getenv("HUBCMD_HOME");
  // An empty variable counts as unset. With neither HUBCMD_HOME nor HOME the result is
  // "./.hubcmd", relative to the current folder.
  if (home != nullptr && *home != '\0') return home;
  const char* user = getenv("HOME");
  return std::string(user != nullptr && *user != '\0' ? user : ".") + "/.hubcmd";
}

int EnsureHubcmdHome(std::string* error) {
  std::string home = HubcmdHome();
  if (mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + home + ": " + strerror(errno);
    return 1;
  }
  struct stat info;
  if (stat(home.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    *error = home + " is not a folder";
    return 1;
  }
  if (info.st_uid != getuid()) {
    *error = home + " belongs to another user";
    return 1;
  }
  // 077 covers the bits of group and others: 0750 & 077 is 050, so the folder is tightened, while
  // 0700 gives 0 and is left alone.
  if ((info.st_mode & 077) != 0 && chmod(home.c_str(), 0700) != 0) {
    *error = "cannot restrict " + home + " to mode 0700: " + strerror(errno);
    return 1;
  }
  return 0;
}

int CheckPrivateFile(const std::string& path, std::string* error) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return 1;
  }
  if (info.st_uid != getuid()) {
    *error = path + " belongs to another user; refusing to use it";
    return 1;
  }
  // Unlike the folder, a file is not repaired here, only refused: 0640 fails, 0600 and 0400 pass.
  if ((info.st_mode & 077) != 0) {
    *error = path + " is accessible by other users (mode " + octal(info.st_mode) +
             "); refusing to use it. Restrict it with: chmod 600 " + path;
    return 1;
  }
  return 0;
}

int SaveCredentials(const Credentials& credentials, std::string* error) {
  if (EnsureHubcmdHome(error) != 0) return 1;
  std::string path = credentialsPath();
  // The temporary file lies in the same folder, so the later rename stays within one file system
  // and replaces the old credentials in one step.
  std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temporary + ": " + strerror(errno);
    return 1;
  }
  std::string text = "server=" + credentials.server + "\nuser=" + credentials.user +
                     "\npassword=" + credentials.password + "\n";
  // fchmod sets exactly 0600 whatever the umask took away at open. fsync comes before the rename
  // so that the final name does not point at content that has not reached the disk.
  bool written = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
  wipe(&text);
  if (close(fd) != 0) written = false;
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    (void)unlink(temporary.c_str());  // nothing half-written stays behind
    return 1;
  }
  return 0;
}

CredentialStatus LoadCredentials(Credentials* credentials, std::string* error) {
  std::string path = credentialsPath();
  // Absence has its own status because callers treat it as a normal state: logout reports success
  // and bulkExport goes on without a log-on.
  if (access(path.c_str(), F_OK) != 0) {
    *error = "not logged on; run: hubcmd login --server URL --user USER";
    return kCredentialsAbsent;
  }
  if (CheckPrivateFile(path, error) != 0) return kCredentialsRefused;
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return kCredentialsBroken;
  }
  char* line = nullptr;
  size_t size = 0;
  ssize_t length;
  Credentials read;
  while ((length = getline(&line, &size, file)) > 0) {
    std::string text(line, static_cast<size_t>(length));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Splits at the first '=', so a password such as "a=b" comes back whole. Lines without '=' and
    // unknown keys are skipped; of a repeated key the last one counts.
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string key = text.substr(0, equals), value = text.substr(equals + 1);
    if (key == "server")
      read.server = value;
    else if (key == "user")
      read.user = value;
    else if (key == "password")
      read.password = value;
    wipe(&value);
    wipe(&text);
  }
  if (line != nullptr) memset(line, 0, size);
  free(line);
  fclose(file);
  // An empty password is accepted; only the server and the user are required.
  if (read.server.empty() || read.user.empty()) {
    *error = path + " is incomplete; log on again with hubcmd login";
    return kCredentialsBroken;
  }
  // Without its scheme the URL would leave the choice between clear text and TLS to a guess.
  if (SchemeOf(read.server).empty()) {
    *error =
        path + " holds a server URL without http:// or https://; log on again with hubcmd login";
    return kCredentialsBroken;
  }
  *credentials = read;
  return kCredentialsOk;
}

int RemoveCredentials(std::string* error) {
  std::string path = credentialsPath();
  // A missing file already is the wanted state, so ENOENT counts as success.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = "cannot remove " + path + ": " + strerror(errno);
    return 1;
  }
  return 0;
}
