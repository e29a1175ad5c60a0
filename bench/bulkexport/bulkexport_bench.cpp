// bench/bulkexport/bulkexport_bench.cpp: exports N policies (2,000; 50 with --smoke) and prints
// policies per second and the share of the run spent outside the hub's queries, twice:
// - through a running hub-server --demo whose database got N more policies (two activities each,
//   a distribution for every fourth) through the data server before it started, exported by the
//   real hubcmd (logged on, without selection options, with -d and -f); the seconds inside SOAP
//   requests are those hubcmd measures around each HTTP exchange (HUBCMD_TIMING);
// - in process, this program being the host with its queries answered from memory: the command's
//   own cost per policy (parsing replies, writing rows, UTF-8 files through ICU, renames).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "command/host_services.h"
#include "platform/sql1.h"

namespace {

int policyCount = 2000;
double querySeconds = 0;
int queries = 0;

std::string name(int i) {
  char text[32];
  snprintf(text, sizeof text, "Policy_%05d", i);
  return text;
}

std::string policyRow(int i) {
  static const char* kColumns[] = {"PCYOPT",   "HUB",        "HNOCOL",   "LOCFLAG",
                                   "LSTCCSID", "OBJECTLOCK", "QIBSCOPE", "SOURCE"};
  std::string row = "<ROW>\n<PCYNAME>" + name(i) + "</PCYNAME>\n<TEXT><![CDATA[Watch & act on " +
                    name(i) + "]]></TEXT>\n<AFFINITIES>%IBM.K" + (i % 2 ? "UX" : "NT") +
                    "</AFFINITIES>\n";
  for (const char* c : kColumns) row += std::string("<") + c + ">x</" + c + ">\n";
  row +=
      "<AUTOSTART>*YES</AUTOSTART>\n<COMPOPT></COMPOPT>\n<LMTRESTART></LMTRESTART>\n"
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
    for (const char* c :
         {"LOCFLAG", "PREDSPECS", "SOURCE", "TYPESTR", "LSTDATE", "NOCOL", "NOCOL1", "RESERVED"})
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

char* copy(const char* text) {
  return strdup(text);
}

}  // namespace

extern "C" {
char getUserAuthorization() {
  return 1;
}
int getbasepath(const char* path, char** basePath, int, int) {
  static std::string base;
  base = path;
  *basePath = &base[0];
  return 0;
}
int getObjectList(const char*, LinkedList*, LinkedList*, const char*, const char*) {
  return 6;
}
int supportsDynamicAffinitySQL(void*, char**, void*) {
  return 0;
}
int issueSoapRequest(void*, const char* sql, void*, char** response, void*) {
  double start = bench::now();
  *response = copy(answer(sql).c_str());
  querySeconds += bench::now() - start;
  ++queries;
  return 0;
}
int parseSoapResponseIntoArray(const char* response, int* rows, int columns, char*** values) {
  double start = bench::now();
  int rc = split(response, columns, rows, values);
  querySeconds += bench::now() - start;
  return rc;
}
char* getTwoDigitType(const char* affinity, void*) {
  return strlen(affinity) == 8 ? copy(affinity + 6) : nullptr;
}
int getPcodefrmAff(void*, const char*, void*, LinkedList*) {
  return 5;
}
char* getProductAffinity(const char* type, void*) {
  return copy(type);
}
int getTextfrmPcode(void*, const char* code, void*, LinkedList* list) {
  return KUI_AppendListText(list, (std::string("%IBM.") + code).c_str());
}
int finddirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? 0 : 5;
}
int createdir(const char* path) {
  return mkdir(path, 0755) == 0 ? 0 : 8;
}
char getUserResp(const char*, const char*, const char*) {
  return 'a';
}
int writeToEncriptfile(const char* line, char** output) {
  *output = copy(line);
  return 0;
}
void CRY_Free(char* output) {
  free(output);
}
}

namespace {

const char kPassword[] = "bench-password";

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs program with args (stdin from /dev/null, stdout and stderr into files below work) and
// the extra environment; returns its exit status, or -1 when it could not run.
int runChild(const std::vector<std::string>& args, const std::vector<std::string>& env,
             const std::string& work, std::string* out, std::string* err) {
  std::string outPath = work + "/child.out", errPath = work + "/child.err";
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    for (const std::string& setting : env) putenv(strdup(setting.c_str()));
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  *out = readFile(outPath);
  *err = readFile(errPath);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Storage-engine SQL adding count policies of four product types, two activities each (one with
// markup in its command) and a distribution to demo1:DM for every fourth.
std::string seedScript(int count) {
  std::string n = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(count) + ")\n";
  return "BEGIN;\n" + n +
         "INSERT INTO \"O4SRV.TPCYDESC\"(PCYNAME, PCYOPT, TEXT, AFFINITIES, HUB, HNOCOL, "
         "LOCFLAG, LSTCCSID, OBJECTLOCK, QIBSCOPE, SOURCE, AUTOSTART, COMPOPT, LMTRESTART, "
         "LSTDATE, LSTRELEASE, LSTUSRPRF, RESERVED)\n"
         "  SELECT printf('Bench_Policy_%05d', i), '', printf('Bench policy %d & its <actions>', "
         "i), CASE i % 4 WHEN 0 THEN '%IBM.KUX' WHEN 1 THEN '%IBM.KNT' WHEN 2 THEN '%IBM.KLZ' "
         "ELSE '%IBM.KDM' END, 'HUB_DEMO', '', 'I', 'en_US', '', 'N', 'U', '*YES', '', '', "
         "'1250101000000000', 'V630', 'sysadmin', '' FROM n;\n" +
         n +
         "INSERT INTO \"O4SRV.TACTYPCY\"(PCYNAME, ACTINFO, ACTINFO2, ACTNAME, ATTRIBUTES, "
         "AUTOSOPT, CCTKEY, CMD, LOCFLAG, PREDSPECS, SOURCE, TYPESTR, LSTDATE, NOCOL, NOCOL1, "
         "RESERVED)\n"
         "  SELECT printf('Bench_Policy_%05d', i), '', '', 'Start', '', '', '', '*START', 'I', "
         "'', 'U', '*START', '1250101000000000', '', '', '' FROM n\n"
         "  UNION ALL SELECT printf('Bench_Policy_%05d', i), 'clean up', '', 'Cleanup', '', '', "
         "'', 'sh -c \"rm /tmp/*.old && echo done\"', 'I', '', 'U', '*COMMAND', "
         "'1250101000000000', '', '', '' FROM n;\n" +
         n +
         "INSERT INTO \"O4SRV.TOBJACCL\"(OBJNAME, OBJCLASS, NODEL, OPERATION, QIBCLASSID, "
         "LSTUSRPRF, LSTDATE)\n"
         "  SELECT printf('Bench_Policy_%05d', i), '5130', 'demo1:DM', '', '5130', 'sysadmin', "
         "'1250101000000000' FROM n WHERE i % 4 = 0;\n"
         "COMMIT;\n";
}

// Adds count policies to the database of the demo hub laid out in work (the server is down).
bool seedPolicies(const std::string& work, int count) {
  std::string script = work + "/bench_seed.sql";
  std::ofstream(script) << seedScript(count);
  if (SQL1_RegisterHub("HUB_BENCH_SEED", "HUB_DEMO", (work + "/hub.db").c_str(), nullptr, 0) != 0) {
    fprintf(stderr, "bulkexport: %s\n", SQL1_LastError());
    return false;
  }
  int rc = SQL1_ExecuteScript("HUB_BENCH_SEED", script.c_str());
  if (rc != 0) fprintf(stderr, "bulkexport: seeding failed: %s\n", SQL1_LastError());
  (void)SQL1_UnregisterHub("HUB_BENCH_SEED");
  return rc == 0;
}

int countFiles(const std::string& folder) {
  std::string out, err;
  std::vector<std::string> args = {"/usr/bin/find", folder, "-name", "*.xml", "-type", "f"};
  if (runChild(args, {}, folder + "/..", &out, &err) != 0) return -1;
  int lines = 0;
  for (char c : out) lines += c == '\n';
  return lines;
}

// The export through hub-server and hubcmd; 0 when it ran and wrote every policy.
int throughServer(int count) {
  char name[] = "/tmp/bulkexport-bench-XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  std::string work = name, hub = work + "/hub", out = work + "/out";
  mkdir(out.c_str(), 0755);
  // The first start lays out and seeds the demo hub; the policies are added while it is down.
  bench::HubServer server;
  bool laidOut = bench::startHubServer(hub, kPassword, true, &server);
  bench::stop(server.pid);
  if (!laidOut || !seedPolicies(hub, count) ||
      !bench::startHubServer(hub, kPassword, true, &server)) {
    fprintf(stderr, "bulkexport: hub-server could not be prepared in %s\n", work.c_str());
    return 1;
  }
  std::string hubcmd = bench::programFolder() + "/../bin/hubcmd", stdoutText, stderrText;
  const std::string& url = server.url;
  std::vector<std::string> env = {"HUBCMD_HOME=" + work + "/home", "HUBCMD_TIMING=1"};
  int rc =
      runChild({hubcmd, "login", "--server", url, "--user", "sysadmin", "--password", kPassword},
               env, work, &stdoutText, &stderrText);
  double start = bench::now(), seconds = 0, inRequests = -1;
  if (rc == 0)
    rc = runChild({hubcmd, "bulkexportpcy", "-p", out, "-d", "-f"}, env, work, &stdoutText,
                  &stderrText);
  seconds = bench::now() - start;
  bench::stop(server.pid);
  size_t at = stderrText.find("seconds in server requests ");
  if (at != std::string::npos) inRequests = atof(stderrText.c_str() + at + 27);
  int files = countFiles(out);
  std::string sentence = stdoutText.substr(0, stdoutText.find('\n'));
  printf("bulkexport through hub-server (%s, %d seeded policies, hubcmd bulkexportpcy -d -f):\n",
         url.c_str(), count);
  printf("  exit %d: %s\n", rc, sentence.c_str());
  if (rc != 0 && rc != 9) fprintf(stderr, "%s", stderrText.c_str());
  if (files > 0 && inRequests >= 0) {
    printf("  %d files, %.0f policies/s, %.3f s total, %.3f s inside SOAP requests\n", files,
           files / seconds, seconds, inRequests);
    printf("  share outside the SOAP queries: %.1f%%\n", 100.0 * (seconds - inRequests) / seconds);
  }
  std::string cleanup = "rm -rf '" + work + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", work.c_str());
  // The demo's own policy without activities is reported (result 0, message 009E); every seeded
  // policy must have been written.
  return files >= count && inRequests >= 0 ? 0 : 1;
}

int inProcess() {
  char folder[] = "/tmp/kui_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  std::vector<std::string> words = {"bulkexportpcy", "-f", "-t", "UX", "NT", "-p", folder};
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(&w[0]);
  std::vector<char> buffer(KUI_MESSAGE_SIZE);
  char* message = buffer.data();
  int slot = 0, status = 0;
  char ready = 'N';
  double start = bench::now();
  int rc = bulkexportpcy(static_cast<int>(args.size()), args.data(), &message, &slot, 0, &status,
                         &ready, nullptr, nullptr);
  double total = bench::now() - start;
  printf("bulkexport (in process, queries answered from memory): %d policies, result %d (%s)\n",
         policyCount, rc, message);
  printf("  %.0f policies/s, %.3f s total, %d queries taking %.3f s\n", policyCount / total, total,
         queries, querySeconds);
  printf("  share outside the queries: %.1f%%\n", 100.0 * (total - querySeconds) / total);
  std::string cleanup = std::string("rm -rf '") + folder + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "could not remove %s\n", folder);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--smoke") == 0) policyCount = 50;
  int served = throughServer(policyCount);
  int local = inProcess();
  return served != 0 || local != 0 ? 1 : 0;
}
