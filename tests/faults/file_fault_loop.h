// tests/faults/file_fault_loop.h: the loop that fails every file-system call of a writer in turn
// (see io_failure.h) and checks the files after each run.
#ifndef KSH_TESTS_FAULTS_FILE_FAULT_LOOP_H
#define KSH_TESTS_FAULTS_FILE_FAULT_LOOP_H

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/faults/io_failure.h"

inline bool readFile(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream content;
  content << in.rdbuf();
  *text = content.str();
  return true;
}

inline void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// One writer under test. reset puts the old files in place; run writes and returns 0 when it
// reports success, else a status and in *message what its caller is told; verdict names what is
// wrong with the files after a run ("" when they are sound), given whether the run reported
// success.
struct Writer {
  const char* name;
  std::function<void()> reset;
  std::function<int(std::string* message)> run;
  std::function<std::string(bool succeeded)> verdict;
  long long newBytes;  // the size of the largest file the clean run writes
};

inline void expectSound(const Writer& w, const std::string& fault, int status,
                        const std::string& message, bool reached) {
  std::string wrong = w.verdict(status == 0);
  EXPECT_EQ("", wrong) << w.name << " with " << fault << " failing";
  if (reached) {
    EXPECT_NE(0, status) << w.name << " reported success with " << fault << " failing";
  }
  if (status != 0) {
    EXPECT_NE("", message) << w.name << " failed with " << status << " and no message, " << fault
                           << " failing";
  }
}

inline void FailEachFileCall(Writer w) {
  w.reset();
  unsigned long counts[kIoCallKinds];
  for (int kind = 0; kind < kIoCallKinds; ++kind) {
    w.reset();
    IoFailureArm(static_cast<IoCall>(kind), 0);
    std::string message;
    ASSERT_EQ(0, w.run(&message)) << w.name << ": clean run: " << message;
    counts[kind] = IoFailureDisarm(static_cast<IoCall>(kind), nullptr);
    ASSERT_EQ("", w.verdict(true)) << w.name << ": clean run";
  }
  int points = 0;
  for (int kind = 0; kind < kIoCallKinds; ++kind) {
    for (unsigned long i = 1; i <= counts[kind]; ++i, ++points) {
      w.reset();
      IoFailureArm(static_cast<IoCall>(kind), i);
      std::string message;
      int status = w.run(&message);
      bool reached = false;
      (void)IoFailureDisarm(static_cast<IoCall>(kind), &reached);
      expectSound(w, std::string(IoCallName(static_cast<IoCall>(kind))) + " " + std::to_string(i),
                  status, message, reached);
    }
  }
  for (long long limit : {0LL, 1LL, w.newBytes / 2, w.newBytes - 1}) {
    if (limit < 0 || limit >= w.newBytes) continue;
    w.reset();
    IoFailureLimitFileSize(limit);
    std::string message;
    int status = w.run(&message);
    IoFailureLimitFileSize(-1);
    expectSound(w, "writes past " + std::to_string(limit) + " bytes", status, message, true);
    ++points;
  }
  printf("%s: %d fault points (%lu writes, %lu fsyncs, %lu renames, %lu links, size limits)\n",
         w.name, points, counts[kIoWrite], counts[kIoFsync], counts[kIoRename], counts[kIoLink]);
}

#endif
