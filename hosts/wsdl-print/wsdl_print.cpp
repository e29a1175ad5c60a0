// hosts/wsdl-print/wsdl_print.cpp: writes the service description of the CT methods, with ADDRESS
// as its SOAP endpoint, to FILE (or standard output). The build runs it to put kshsoap.wsdl among
// the pages, so the file always matches the method table of the library beside it.
#include <stdio.h>
#include <string.h>

#include "server/http_server.h"
#include "soap/service_description.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: wsdl-print ADDRESS [FILE]\n");
    return 2;
  }
  WSQL_ResponseBuffer text(64 * 1024);
  if (text.data == nullptr || WSQL_WriteServiceDescription(&text, argv[1]) != 0) {
    fprintf(stderr, "wsdl-print: out of memory\n");
    return 1;
  }
  FILE* out = argc == 3 ? fopen(argv[2], "wb") : stdout;
  if (out == nullptr) {
    perror(argv[2]);
    return 1;
  }
  bool written = fwrite(text.data, 1, text.used, out) == text.used;
  if (fflush(out) != 0) written = false;
  if (out != stdout && fclose(out) != 0) written = false;
  if (!written) {
    fprintf(stderr, "wsdl-print: cannot write %s\n", argc == 3 ? argv[2] : "the description");
    return 1;
  }
  return 0;
}
