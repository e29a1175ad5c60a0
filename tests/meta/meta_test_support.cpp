// tests/meta/meta_test_support.cpp: temporary folders and files of the meta tests.
#include "meta_test_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/bss1.h"

// Makes temporary folders and reads and writes whole files in binary mode, so line endings pass
// unchanged.
std::string FreshFolder(const char* tag) {
  std::string pattern = testing::TempDir() + "ksh_meta_" + tag + "_XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable buffer; on failure the caller gets
  // an empty string.
  char* made = mkdtemp(&pattern[0]);
  return made != nullptr ? std::string(made) : std::string();
}

const std::string& TestFileDirectory() {
  // The initializer runs at the first call only, so KSH_DIRECTORY is not set before then.
  static const std::string directory = [] {
    std::string folder = FreshFolder("html");
    BSS1_SetEnv("KSH_DIRECTORY", folder.c_str());
    return folder;
  }();
  return directory;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DemoFolder() {
  const char* source = getenv("KSH_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/demo";
}
