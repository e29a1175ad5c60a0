// bench/bulkexport/bulkexport_bench.cpp: exports N policies (2,000; 100 with --smoke) and prints
// policies per second and the share of the run spent outside the hub's queries. In process, this
// program is the host: its queries are answered from memory, so the figures are the command's own
// cost per policy (parsing replies, writing rows, UTF-8 files through ICU, renames).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command/host_services.h"

namespace {

int policyCount = 2000;
double querySeconds = 0;
int queries = 0;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string name(int i) {
  char text[32];
  snprintf(text, sizeof text, "Policy_%05d", i);
  return text;
}

std::string policyRow(int i) {
  static const char* kColumns[] = {"PCYOPT", "HUB", "HNOCOL", "LOCFLAG", "LSTCCSID", "OBJECTLOCK",
                                   "QIBSCOPE", "SOURCE"};
  std::string row = "<ROW>\n<PCYNAME>" + name(i) + "</PCYNAME>\n<TEXT><![CDATA[Watch & act on " +
                    name(i) + "]]></TEXT>\n<AFFINITIES>%IBM.K" + (i % 2 ? "UX" : "NT") +
                    "</AFFINITIES>\n";
  for (const char* c : kColumns) row += std::string("<") + c + ">x</" + c + ">\n";
  row += "<AUTOSTART>*YES</AUTOSTART>\n<COMPOPT></COMPOPT>\n<LMTRESTART></LMTRESTART>\n"
         "<LSTDATE>1250101000000000</LSTDATE>\n<LSTRELEASE>V630</LSTRELEASE>\n"
         "<LSTUSRPRF>sysadmin</LSTUSRPRF>\n<RESERVED></RESERVED>\n</ROW>\n";
  return row;
}

std::string activityRows(const std::string& policy) {
  std::string rows;
  for (const char* cmd : {"*START", "sh -c \"echo done && exit 0\""}) {
    rows += "<ROW>\n<PCYNAME>" + policy + "</PCYNAME>\n";
    for (const char* c : {"ACTINFO", "ACTINFO2", "ACTNAME", "ATTRIBUTES", "AUTOSOPT", "CCTKEY"})
      rows += std::string("<") + c + ">a</" + c + ">\n";
    rows += std::string("<CMD><![CDATA[") + cmd + "]]></CMD>\n";
    for (const char* c : {"LOCFLAG", "PREDSPECS", "SOURCE", "TYPESTR", "LSTDATE", "NOCOL",
                          "NOCOL1", "RESERVED"})
      rows += std::string("<") + c + ">a</" + c + ">\n";
    rows += "</ROW>\n";
  }
  return rows;
}

std::string answer(const std::string& sql) {
  if (sql.find("SELECT AFFINITIES") == 0)
    return "<DATA><ROW><AFFINITIES>%IBM.KNT</AFFINITIES></ROW><ROW><AFFINITIES>%IBM.KUX"
           "</AFFINITIES></ROW></DATA>";
  if (sql.find("O4SRV.TACTYPCY") != std::string::npos) {
    size_t start = sql.find("PCYNAME = '") + 11;
    return "<DATA>" + activityRows(sql.substr(start, sql.find('\'', start) - start)) + "</DATA>";
  }
  bool ux = sql.find("KUX") != std::string::npos;
  std::string data = "<DATA>\n";
  for (int i = ux ? 1 : 0; i < policyCount; i += 2) data += policyRow(i);
  return data + "</DATA>";
}

// Counts the ROW elements and copies their values: what a host's reply splitter costs.
int split(const char* response, int columns, int* rows, char*** values) {
  std::vector<char*> out;
  const char* cursor = response;
  int count = 0;
  while ((cursor = strstr(cursor, "<ROW>")) != nullptr) {
    ++count;
    cursor += 5;
    for (int c = 0; c < columns; ++c) out.push_back(strdup(""));
  }
  *rows = count;
  *values = static_cast<char**>(malloc(sizeof(char*) * (out.size() + 1)));
  for (size_t i = 0; i < out.size(); ++i) (*values)[i] = out[i];
  return 0;
}

char* copy(const char* text) { return strdup(text); }

}  // namespace

extern "C" {
char getUserAuthorization() { return 1; }
int getbasepath(const char* path, char** basePath, int, int) {
  static std::string base;
  base = path;
  *basePath = &base[0];
  return 0;
}
int getObjectList(const char*, LinkedList*, LinkedList*, const char*, const char*) { return 6; }
int supportsDynamicAffinitySQL(void*, char**, void*) { return 0; }
int issueSoapRequest(void*, const char* sql, void*, char** response, void*) {
  double start = now();
  *response = copy(answer(sql).c_str());
  querySeconds += now() - start;
  ++queries;
  return 0;
}
int parseSoapResponseIntoArray(const char* response, int* rows, int columns, char*** values) {
  double start = now();
  int rc = split(response, columns, rows, values);
  querySeconds += now() - start;
  return rc;
}
char* getTwoDigitType(const char* affinity, void*) {
  return strlen(affinity) == 8 ? copy(affinity + 6) : nullptr;
}
int getPcodefrmAff(void*, const char*, void*, LinkedList*) { return 5; }
char* getProductAffinity(const char* type, void*) { return copy(type); }
int getTextfrmPcode(void*, const char* code, void*, LinkedList* list) {
  return KUI_AppendListText(list, (std::string("%IBM.") + code).c_str());
}
int finddirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? 0 : 5;
}
int createdir(const char* path) { return mkdir(path, 0755) == 0 ? 0 : 8; }
char getUserResp(const char*, const char*, const char*) { return 'a'; }
int writeToEncriptfile(const char* line, char** output) {
  *output = copy(line);
  return 0;
}
void CRY_Free(char* output) { free(output); }
}

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--smoke") == 0) policyCount = 100;
  char folder[] = "/tmp/kui_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  std::vector<std::string> words = {"bulkexportpcy", "-f", "-t", "UX", "NT", "-p", folder};
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(&w[0]);
  std::vector<char> buffer(KUI_MESSAGE_SIZE);
  char* message = buffer.data();
  int slot = 0, status = 0;
  char ready = 'N';
  double start = now();
  int rc = bulkexportpcy(static_cast<int>(args.size()), args.data(), &message, &slot, 0, &status,
                         &ready, nullptr, nullptr);
  double total = now() - start;
  printf("bulkexport (in process, queries answered from memory): %d policies, result %d (%s)\n",
         policyCount, rc, message);
  printf("  %.0f policies/s, %.3f s total, %d queries taking %.3f s\n", policyCount / total, total,
         queries, querySeconds);
  printf("  share outside the queries: %.1f%%\n", 100.0 * (total - querySeconds) / total);
  std::string cleanup = std::string("rm -rf '") + folder + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder);
  return rc == 0 ? 0 : 1;
}
