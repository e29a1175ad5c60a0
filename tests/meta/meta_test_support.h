// tests/meta/meta_test_support.h: the file directory of the meta tests and small file helpers.
#ifndef KSH_TESTS_META_META_TEST_SUPPORT_H
#define KSH_TESTS_META_META_TEST_SUPPORT_H

#include <string>

// A fresh folder made once per process and set as KSH_DIRECTORY before the server reads it.
const std::string& TestFileDirectory();
// A fresh empty folder (not inside the file directory).
std::string FreshFolder(const char* tag);
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
// The repository's demo folder (KSH_SOURCE_DIR/demo).
std::string DemoFolder();

#endif
