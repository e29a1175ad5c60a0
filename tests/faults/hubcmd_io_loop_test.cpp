// tests/faults/hubcmd_io_loop_test.cpp: file-system fault loops for the command host's own files:
// the stored credentials and the export key. After every run the file is the old one (the key:
// none) or the whole new one, and a failed run says so. The key is loaded once per process, so
// each of its runs happens in a child process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "credentials.h"
#include "export_crypt.h"
#include "tests/faults/file_fault_loop.h"

namespace {

std::string freshFolder() {
  char name[] = "/tmp/ksh-hubcmd-faults-XXXXXX";
  EXPECT_NE(nullptr, mkdtemp(name));
  return name;
}

void removeFolder(const std::string& folder) {
  (void)system(("rm -rf '" + folder + "'").c_str());  // best effort clean-up
}

TEST(HubcmdFileFaults, CredentialsKeepTheOldOrTheNewFile) {
  std::string folder = freshFolder();
  std::string home = folder + "/home";
  setenv("HUBCMD_HOME", home.c_str(), 1);
  std::string path = home + "/credentials";
  const std::string old = "server=http://127.0.0.1:1/soap/\nuser=old\npassword=old-Pass1\n";
  Credentials next{"http://127.0.0.1:8765/soap/", "sysadmin", "new-Pass1"};
  const std::string expected =
      "server=" + next.server + "\nuser=" + next.user + "\npassword=" + next.password + "\n";
  Writer w{"credentials", nullptr, nullptr, nullptr, static_cast<long long>(expected.size())};
  w.reset = [&] {
    std::string error;
    ASSERT_EQ(0, EnsureHubcmdHome(&error)) << error;
    writeFile(path, old);
    chmod(path.c_str(), 0600);
  };
  w.run = [&](std::string* message) { return SaveCredentials(next, message); };
  w.verdict = [&](bool succeeded) -> std::string {
    std::string text;
    if (!readFile(path, &text)) return "the credentials file is gone";
    if (text == (succeeded ? expected : old)) return "";
    return std::string(succeeded ? "success" : "failure") + ", but the file holds:\n" + text;
  };
  FailEachFileCall(w);
  removeFolder(folder);
}

// The key file after a run: "" when it is absent or whole (64 hexadecimal digits and a line feed,
// mode 0600), else what is wrong.
std::string keyVerdict(const std::string& path, bool succeeded) {
  std::string text;
  if (!readFile(path, &text)) return succeeded ? "success, but there is no key file" : "";
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || (info.st_mode & 0777) != 0600) return "key file mode";
  bool whole =
      text.size() == 65 && text[64] == '\n' && text.find_first_not_of("0123456789abcdef") == 64;
  if (!whole) return "a partial key file of " + std::to_string(text.size()) + " bytes";
  return succeeded ? "" : "failure, but a key file was made";
}

// Makes the key in a child process with call kind failing at its failAt-th call (limit: a file
// size limit instead, when not negative). Returns the child's status and its count of calls.
struct KeyRun {
  int status = -1;
  unsigned long calls = 0;
  bool reached = false;
  bool explained = false;  // a failure came with a message
};
KeyRun makeKeyInChild(IoCall kind, unsigned long failAt, long long limit) {
  int channel[2];
  KeyRun run;
  if (pipe(channel) != 0) return run;
  pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (limit >= 0) IoFailureLimitFileSize(limit);
    IoFailureArm(kind, failAt);
    std::string error;
    KeyRun result;
    result.status = LoadExportKey(true, &error);
    result.explained = !error.empty();
    result.calls = IoFailureDisarm(kind, &result.reached);
    IoFailureLimitFileSize(-1);
    _exit(::write(channel[1], &result, sizeof result) == sizeof result ? 0 : 1);
  }
  close(channel[1]);
  if (read(channel[0], &run, sizeof run) != static_cast<ssize_t>(sizeof run)) run.status = -1;
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return run;
}

TEST(HubcmdFileFaults, ExportKeyIsWholeOrAbsent) {
  std::string folder = freshFolder();
  std::string path = folder + "/export.key";
  setenv("HUBCMD_KEY_FILE", path.c_str(), 1);
  int points = 0;
  for (int kind = 0; kind < kIoCallKinds; ++kind) {
    (void)unlink(path.c_str());
    KeyRun clean = makeKeyInChild(static_cast<IoCall>(kind), 0, -1);
    ASSERT_EQ(0, clean.status) << "clean run";
    ASSERT_EQ("", keyVerdict(path, true)) << "clean run";
    for (unsigned long i = 1; i <= clean.calls; ++i, ++points) {
      (void)unlink(path.c_str());
      KeyRun run = makeKeyInChild(static_cast<IoCall>(kind), i, -1);
      EXPECT_EQ("", keyVerdict(path, run.status == 0))
          << IoCallName(static_cast<IoCall>(kind)) << " " << i;
      if (run.reached) {
        EXPECT_NE(0, run.status) << IoCallName(static_cast<IoCall>(kind)) << " " << i;
      }
      if (run.status != 0) {
        EXPECT_TRUE(run.explained)
            << "no message, " << IoCallName(static_cast<IoCall>(kind)) << " " << i;
      }
    }
  }
  for (long long limit : {0LL, 1LL, 32LL, 64LL}) {
    (void)unlink(path.c_str());
    KeyRun run = makeKeyInChild(kIoWrite, 0, limit);
    EXPECT_NE(0, run.status) << "writes past " << limit << " bytes";
    EXPECT_TRUE(run.explained) << "no message, writes past " << limit << " bytes";
    EXPECT_EQ("", keyVerdict(path, run.status == 0)) << "writes past " << limit << " bytes";
    ++points;
  }
  printf("export key: %d fault points\n", points);
  removeFolder(folder);
}

}  // namespace
