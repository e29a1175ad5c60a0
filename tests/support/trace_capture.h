// tests/support/trace_capture.h: the trace sent to a temporary file for one test and read back.
// The trace destination is process-wide, so one capture runs at a time.
#ifndef KSH_TESTS_SUPPORT_TRACE_CAPTURE_H
#define KSH_TESTS_SUPPORT_TRACE_CAPTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/ras1.h"

// Traces at levels (KSH_TRACE syntax) into a fresh file from construction until Stop(), which
// goes back to errors only on stderr; the end of the object stops too and removes the file.
class TraceCapture {
 public:
  explicit TraceCapture(const char* levels) : path_(testing::TempDir() + "ksh_trace_XXXXXX") {
    int fd = mkstemp(&path_[0]);
    started_ = fd >= 0;
    if (!started_) return;
    close(fd);
    RAS1_Configure(levels, path_.c_str());
  }
  ~TraceCapture() {
    Stop();
    if (started_) unlink(path_.c_str());
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // False when the file could not be made; nothing is captured then.
  bool Started() const { return started_; }
  const std::string& Path() const { return path_; }
  void Stop() {
    if (started_ && !stopped_) RAS1_Configure(nullptr, "");
    stopped_ = true;
  }
  // Everything traced so far: the trace writes each line through as it is made.
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // How often what stands in the text.
  int Count(const std::string& what) const {
    std::string text = Text();
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::string path_;
  bool started_ = false;
  bool stopped_ = false;
};

#endif
