// command/export_file_writer.cpp: UTF-8 export files through the ICU file interface.
#include "command/export_file_writer.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include <unicode/ustdio.h>
#include <unicode/ustring.h>

namespace {

// Converts length bytes of UTF-8 into buffer (NUL-terminated). false when ICU refuses.
bool toUtf16(const char* text, size_t length, std::vector<UChar>* buffer) {
  // A UTF-8 text never needs more UTF-16 units than it has bytes.
  buffer->resize(length + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  u_strFromUTF8WithSub(buffer->data(), static_cast<int32_t>(buffer->size()), &written, text,
                       static_cast<int32_t>(length), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return false;
  (*buffer)[written] = 0;
  return true;
}

bool putLine(UFILE* file, const char* text, size_t length, std::vector<UChar>* buffer) {
  return toUtf16(text, length, buffer) && u_fputs(buffer->data(), file) >= 0;
}

KUI_WriteResult writeLines(UFILE* file, const std::string& document,
                           const KUI_HostServices* services) {
  std::vector<UChar> buffer;
  KUI_WriteResult result = KUI_WRITE_OK;
  size_t start = 0;
  while (start < document.size()) {
    size_t end = document.find('\n', start);
    if (end == std::string::npos) end = document.size();
    std::string line(document, start, end - start);
    start = end + 1;
    char* output = nullptr;
    if (services->writeToEncriptfile(line.c_str(), &output) != 0 || output == nullptr) {
      result = KUI_WRITE_ENCRYPT_FAILED;  // the other lines still go through, as a run reports all
      continue;
    }
    bool written = putLine(file, output, strlen(output), &buffer);
    services->CRY_Free(output);
    if (!written && result == KUI_WRITE_OK) result = KUI_WRITE_FAILED;
  }
  return result;
}

}  // namespace

KUI_WriteResult KUI_WriteExportFile(const char* path, const std::string& document, bool encrypt,
                                    const KUI_HostServices* services) {
  std::string temporary(path);
  temporary.append(".").append(std::to_string(getpid())).append(".tmp");
  UFILE* file = u_fopen(temporary.c_str(), "w", nullptr, "UTF-8");
  if (file == nullptr) return KUI_WRITE_OPEN_FAILED;
  KUI_WriteResult result = KUI_WRITE_OK;
  if (encrypt) {
    result = writeLines(file, document, services);
  } else {
    std::vector<UChar> buffer;
    if (!putLine(file, document.data(), document.size(), &buffer)) result = KUI_WRITE_FAILED;
  }
  u_fflush(file);
  if (result == KUI_WRITE_OK && ferror(u_fgetfile(file))) result = KUI_WRITE_FAILED;
  // On the disk before the rename makes it the export file: after a crash the name holds the old
  // file or the whole new one, never an empty one.
  if (result == KUI_WRITE_OK && fsync(fileno(u_fgetfile(file))) != 0) result = KUI_WRITE_FAILED;
  u_fclose(file);
  if (result == KUI_WRITE_OK && rename(temporary.c_str(), path) != 0) result = KUI_WRITE_FAILED;
  if (result != KUI_WRITE_OK) (void)unlink(temporary.c_str());  // may already be renamed away
  return result;
}
