// tests/platform/test_files.h: temporary files for the platform tests.
#ifndef KSH_TESTS_PLATFORM_TEST_FILES_H
#define KSH_TESTS_PLATFORM_TEST_FILES_H

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A fresh, empty path in the test temp folder, removed when the object goes.
class TempPath {
 public:
  explicit TempPath(const char* tag) {
    path_ = testing::TempDir() + "ksh_" + tag + "_" + std::to_string(getpid()) + "_" +
            std::to_string(counter_++);
    unlink(path_.c_str());
  }
  ~TempPath() { unlink(path_.c_str()); }
  const char* c_str() const { return path_.c_str(); }
  void Write(const std::string& text) const { std::ofstream(path_) << text; }
  std::vector<std::string> Lines() const {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

#endif
