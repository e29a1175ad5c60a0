// hosts/xml-print/xml_print.cpp: a small demo host of the XML document model. It parses FILE and
// prints the tree written back (one line, unescaped as the writer does), or the parse error with
// its line and column, and exits 1 on any failure.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "xml/ksh_xml.h"

// Reads the whole file into a malloc'd buffer; null (with errno) on failure.
static char* readWhole(const char* path, size_t* length) {
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return nullptr;
  size_t capacity = 1 << 16, used = 0;
  char* text = static_cast<char*>(malloc(capacity));
  while (text != nullptr) {
    size_t got = fread(text + used, 1, capacity - used, file);
    used += got;
    if (got == 0) break;
    if (used == capacity) {
      char* grown = static_cast<char*>(realloc(text, capacity * 2));
      if (grown == nullptr) free(text);
      text = grown;
      capacity *= 2;
    }
  }
  int failed = ferror(file);
  fclose(file);
  if (failed && text != nullptr) {
    free(text);
    errno = EIO;
    return nullptr;
  }
  *length = used;
  return text;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: xml-print FILE\n");
    return 2;
  }
  size_t length = 0;
  char* text = readWhole(argv[1], &length);
  if (text == nullptr) {
    fprintf(stderr, "xml-print: cannot read %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  if (length > 0xFFFFFFF0u) {
    fprintf(stderr, "xml-print: %s is too large\n", argv[1]);
    free(text);
    return 1;
  }
  int rc = 0;
  {
    KSH_XML document;
    if (document.parseMessage(text, static_cast<unsigned>(length)) != 0) {
      // lastError is "LINE:COLUMN: TEXT\n" or the unclosed-element text without a line feed.
      const char* error = document.lastError != nullptr ? document.lastError : "parse failed\n";
      size_t errorLength = strlen(error);
      bool positioned = error[0] >= '0' && error[0] <= '9';
      fprintf(stderr, "xml-print: %s:%s%s%s", argv[1], positioned ? "" : " ", error,
              errorLength > 0 && error[errorLength - 1] == '\n' ? "" : "\n");
      rc = 1;
    } else {
      char* written = nullptr;
      unsigned writtenLength = 0;
      if (document.extractMessage(document.root, &written, &writtenLength) != 0) {
        fprintf(stderr, "xml-print: out of memory writing %s\n", argv[1]);
        rc = 1;
      } else {
        fwrite(written, 1, writtenLength, stdout);
        fputc('\n', stdout);
      }
    }
  }
  free(text);
  return rc;
}
