// hosts/hubcmd/host_services.cpp: the services hubcmd provides to the bulk export command, by
// name (the executable exports them; the command resolves them at run time).
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "command/host_services.h"
#include "export_crypt.h"
#include "host_session.h"
#include "messages.h"

namespace {

const size_t kPolicyNameWidth = 32;

// Services that get a null context fall back on the session of the process.
HostSession& sessionOf(void* context) {
  return context != nullptr ? *static_cast<HostSession*>(context) : TheSession();
}

void setStatus(void* statusSlot, const SoapReply& reply) {
  if (statusSlot != nullptr) *static_cast<int*>(statusSlot) = static_cast<int>(reply.httpStatus);
}

// The copy is allocated with malloc, so it must be released with free. It is null when memory runs
// out and ends at the first NUL of text.
char* copyText(const std::string& text) {
  return strdup(text.c_str());
}

// Does nothing until bulkExport has bound appendListText from the library.
void append(HostSession& session, LinkedList* list, const std::string& text) {
  if (session.appendListText != nullptr) (void)session.appendListText(list, text.c_str());
}

// The hub's affinity table, asked once per key and value in a run.
const SoapReply& affinityLookup(HostSession& session, const char* key, const std::string& value) {
  std::string cacheKey = std::string(key) + "=" + value;
  auto found = session.affinityAnswers.find(cacheKey);
  if (found != session.affinityAnswers.end()) return found->second;
  // The entry is inserted before the hub is asked, so a failed lookup is kept too: it is neither
  // repeated nor reported a second time. References into a std::map stay valid when more entries
  // are added, so callers can hold the returned reply.
  SoapReply& reply = session.affinityAnswers[cacheKey];
  if (session.client) session.client->Affinity(key, value, &reply);
  if (reply.status == kSoapTransport)
    fprintf(stderr, "hubcmd: affinity lookup failed: %s\n", reply.fault.c_str());
  return reply;
}

// Returns "" both for a missing column and for an empty one; callers do not tell them apart.
std::string column(const ReplyRow& row, const char* name) {
  for (const auto& c : row)
    if (c.first == name) return c.second;
  return "";
}

// Accepts "KUX" but not "K5X", "kux" or "KUXA".
bool isTwoLetterProduct(const std::string& code) {
  return code.size() == 3 && code[0] == 'K' && isupper(static_cast<unsigned char>(code[1])) &&
         isupper(static_cast<unsigned char>(code[2]));
}

// Only puts the current folder in front; "." and ".." parts stay until resolved() removes them.
std::string absolutePath(const char* path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// True when path is folder or lies below it.
bool inside(const std::string& path, std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return false;
  if (path == folder) return true;
  // The character after the prefix must be a slash, so /data/pol contains /data/pol/x but not
  // /data/policies.
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder == "/" || path[folder.size()] == '/');
}

// realpath fails for a path that does not exist; the text is then used as it came.
std::string resolved(const std::string& path) {
  char real[PATH_MAX];
  return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

// Expects a path that is already resolved. The configured folders are resolved the same way, so a
// symbolic link on either side does not hide a match.
bool securedPath(const std::string& path) {
  const char* setting = getenv("HUBCMD_SECURED_PATHS");
  if (setting == nullptr) return false;
  std::string folders(setting);
  size_t start = 0;
  // For a list such as "/a::/b" the empty middle entry is skipped. After the last entry end equals
  // the size, so start becomes size + 1 and the loop stops.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && inside(path, resolved(absolutePath(folder.c_str())))) return true;
    start = end + 1;
  }
  return false;
}

std::string trim(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && isspace(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(start, end - start);
}

// The width is counted in bytes, so a name with multibyte characters reaches the limit earlier.
// Bytes from 0x80 up pass the control character test because c is unsigned.
const char* rejectReason(const std::string& name) {
  if (name.size() > kPolicyNameWidth) return "Policy name longer than 32 characters";
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) return "Policy name contains a control character";
  return nullptr;
}

}  // namespace

extern "C" {

// Answers with the numeric values 1 and 0, not the characters '1' and '0'.
char getUserAuthorization() {
  return TheSession().loggedOn ? 1 : 0;
}

int getbasepath(const char* path, char** basePath, int, int checkWrite) {
  HostSession& session = TheSession();
  std::string wanted = path != nullptr ? absolutePath(path) : absolutePath(".");
  std::string real = resolved(wanted);
  // Tested before the folder's existence, so a path below a secured folder yields 8 even when it
  // is missing and would otherwise yield 5.
  if (securedPath(real)) return 8;
  struct stat info;
  if (stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 5;
  if (checkWrite != 0 && access(real.c_str(), W_OK | X_OK) != 0) return 5;
  // The caller receives a pointer into this string. It must not free it, and the next successful
  // call changes the text behind it.
  session.basePath = real;
  *basePath = &session.basePath[0];
  return 0;
}

// Sorts the lines of the file into names and rejects. Returns 5 when the file is missing, not a
// regular file or cannot be opened, and 6 when it is binary or holds no name.
int getObjectList(const char* listFile, LinkedList* names, LinkedList* rejects, const char*,
                  const char*) {
  HostSession& session = TheSession();
  struct stat info;
  if (listFile == nullptr || stat(listFile, &info) != 0 || !S_ISREG(info.st_mode)) return 5;
  FILE* file = fopen(listFile, "re");
  if (file == nullptr) return 5;
  char* line = nullptr;
  size_t size = 0;
  ssize_t length;
  int accepted = 0, rejected = 0;
  bool binary = false;
  while ((length = getline(&line, &size, file)) > 0) {
    // One NUL byte marks the whole file as binary, but reading goes on: names may already be in
    // the lists when 6 is returned.
    if (memchr(line, '\0', static_cast<size_t>(length)) != nullptr) binary = true;
    std::string name = trim(std::string(line, static_cast<size_t>(length)));
    if (name.empty()) continue;
    if (const char* reason = rejectReason(name)) {
      append(session, rejects, name + "::" + reason);
      ++rejected;
      continue;
    }
    append(session, names, name);
    ++accepted;
  }
  free(line);
  fclose(file);
  if (binary) return 6;
  // Rejected names count as content, so a file holding nothing but rejected names returns 0 and
  // leaves the rejects list to tell the story.
  return accepted + rejected == 0 ? 6 : 0;
}

// Tries the query form once and reports whether the hub takes it: 9 when it answers, 0 when it
// refuses, 4 when there is no client or the request did not get through.
int supportsDynamicAffinitySQL(void* context, char**, void* responseSlot) {
  HostSession& session = sessionOf(context);
  if (!session.client) return 4;
  SoapReply reply;
  session.client->Sql("SELECT PCYNAME FROM O4SRV.TPCYDESC WHERE SYSTEM.PARMA('AFFSYS', '', 0)",
                      &reply);
  setStatus(responseSlot, reply);
  if (reply.status == kSoapTransport) {
    fprintf(stderr, "hubcmd: %s\n", reply.fault.c_str());
    return 4;
  }
  return reply.status == kSoapAnswered ? 9 : 0;  // a refusal only means the hub lacks the form
}

// Returns 0 with a malloc-allocated response, 4 when there is no client, no query or no proper
// answer, and 7 when memory runs out. On failure the response stays null.
int issueSoapRequest(void* context, const char* sql, void*, char** response, void* statusSlot) {
  *response = nullptr;
  HostSession& session = sessionOf(context);
  if (!session.client || sql == nullptr) return 4;
  SoapReply reply;
  session.client->Sql(sql, &reply);
  setStatus(statusSlot, reply);
  if (reply.status != kSoapAnswered) {
    fprintf(stderr, "hubcmd: the hub did not answer a query: %s\n", reply.fault.c_str());
    return 4;
  }
  // The rows are labelled from the query's own column list and written out again as text, so the
  // caller gets a rebuilt response instead of the hub's raw message.
  NameColumns(SelectedColumns(sql), &reply.rows);
  *response = copyText(WriteDataText(reply.rows));
  return *response != nullptr ? 0 : 7;
}

// Flattens the rows into one array, row after row: the value of row r and column c is at r *
// columnCount + c, so with 3 columns the last value of the second row is at index 5. The array and
// each value are separate malloc blocks.
int parseSoapResponseIntoArray(const char* response, int* rowCount, int columnCount,
                               char*** values) {
  *rowCount = 0;
  *values = nullptr;
  if (response == nullptr || columnCount <= 0) return 1;
  SoapReply reply;
  ParseSoapReply(response, strlen(response), &reply);
  if (reply.status != kSoapAnswered) return 1;
  // Every row must have the expected width, since the flat array keeps no row lengths and one
  // short row would shift all values after it.
  for (const ReplyRow& row : reply.rows)
    if (static_cast<int>(row.size()) != columnCount) return 1;
  size_t total = reply.rows.size() * static_cast<size_t>(columnCount);
  // At least one slot is allocated, so an answer without rows still gives a non-null array with a
  // row count of 0.
  char** array = static_cast<char**>(calloc(total > 0 ? total : 1, sizeof(char*)));
  if (array == nullptr) return 7;
  size_t i = 0;
  for (const ReplyRow& row : reply.rows)
    for (const auto& value : row) array[i++] = copyText(value.second);
  // If one copy failed, everything is released; free accepts the null slots. The output parameters
  // are set only after this check, so a failure leaves them at 0 and null.
  for (i = 0; i < total; ++i) {
    if (array[i] != nullptr) continue;
    for (size_t j = 0; j < total; ++j) free(array[j]);
    free(array);
    return 7;
  }
  *rowCount = static_cast<int>(reply.rows.size());
  *values = array;
  return 0;
}

// Looks only at the first row and drops the leading K: "KUX" gives "UX". Null means no answer, no
// row, a code of another shape or no memory.
char* getTwoDigitType(const char* affinity, void* context) {
  const SoapReply& reply = affinityLookup(sessionOf(context), "id", affinity);
  if (reply.status != kSoapAnswered || reply.rows.empty()) return nullptr;
  std::string code = column(reply.rows[0], "PRODUCT");
  return isTwoLetterProduct(code) ? copyText(code.substr(1)) : nullptr;
}

// Appends the code of each row, repeated ones included. An answer without rows still returns 0,
// with nothing appended.
int getPcodefrmAff(void* context, const char* affinity, void*, LinkedList* codes) {
  HostSession& session = sessionOf(context);
  const SoapReply& reply = affinityLookup(session, "id", affinity);
  if (reply.status == kSoapTransport) return 4;
  if (reply.status == kSoapFault) return 5;
  for (const ReplyRow& row : reply.rows) {
    std::string code = column(row, "PRODUCT");
    if (!code.empty()) append(session, codes, code);
  }
  return 0;
}

// Builds the product code from the type, "ux" becoming "KUX", and prefers the first row's STATIC
// text, then DYNAMIC, then the code itself. Null means a type that is not two characters, no row
// or no answer.
char* getProductAffinity(const char* type, void* context) {
  if (type == nullptr || strlen(type) != 2) return nullptr;
  std::string code("K");
  for (const char* c = type; *c != '\0'; ++c)
    code.push_back(static_cast<char>(toupper(static_cast<unsigned char>(*c))));
  const SoapReply& reply = affinityLookup(sessionOf(context), "product", code);
  if (reply.status != kSoapAnswered || reply.rows.empty()) return nullptr;
  std::string text = column(reply.rows[0], "STATIC");
  if (text.empty()) text = column(reply.rows[0], "DYNAMIC");
  if (text.empty()) text = code;
  return copyText(text);
}

// Takes STATIC before DYNAMIC within each row and appends each distinct text once, in order of
// first appearance.
int getTextfrmPcode(void* context, const char* productCode, void*, LinkedList* affinities) {
  HostSession& session = sessionOf(context);
  const SoapReply& reply = affinityLookup(session, "product", productCode);
  if (reply.status == kSoapTransport) return 4;
  if (reply.status == kSoapFault) return 5;
  std::vector<std::string> seen;
  for (const ReplyRow& row : reply.rows) {
    for (const char* role : {"STATIC", "DYNAMIC"}) {
      std::string text = column(row, role);
      if (text.empty()) continue;
      bool repeated = false;
      for (const std::string& s : seen) repeated = repeated || s == text;
      if (repeated) continue;
      seen.push_back(text);
      append(session, affinities, text);
    }
  }
  return 0;
}

int finddirectory(const char* path) {
  struct stat info;
  return path != nullptr && stat(path, &info) == 0 && S_ISDIR(info.st_mode) ? 0 : 5;
}

int createdir(const char* path) {
  if (path == nullptr) return 8;
  if (mkdir(path, 0755) == 0) return 0;
  // An existing folder is as good as a new one, but a plain file of that name is an error. Missing
  // parent folders are not created.
  if (errno == EEXIST && finddirectory(path) == 0) return 0;
  fprintf(stderr, "hubcmd: cannot create the folder %s: %s\n", path, strerror(errno));
  return 8;
}

char getUserResp(const char* policyName, const char* catalog, const char* messageCode) {
  EndProgress();
  std::string question = CatalogText(catalog, messageCode, policyName);
  if (question.empty())
    question = std::string("Overwrite the export file of policy ") + policyName + "? (y/n/a/q)";
  // On a terminal the user's Enter ends the question's line and an empty answer asks again. From a
  // pipe the line end is written here, and an empty line counts as 'q'.
  bool terminal = isatty(STDIN_FILENO) != 0;
  for (;;) {
    fprintf(stderr, "%s ", question.c_str());
    fflush(stderr);
    std::string answer;
    if (!ReadStdinLine(&answer)) {
      fputc('\n', stderr);
      return 'q';  // no one left to ask: keep every other existing file
    }
    if (!terminal) fputc('\n', stderr);
    answer = trim(answer);
    if (!answer.empty()) return answer[0];
    if (!terminal) return 'q';
  }
}

int writeToEncriptfile(const char* line, char** output) {
  *output = nullptr;
  HostSession& session = TheSession();
  std::string error;
  // Called for every line, but the key file is read only until one load has succeeded. The flag
  // below limits the error message to one, though each line would fail again.
  if (LoadExportKey(true, &error) != 0) {
    if (!session.keyFailureReported) fprintf(stderr, "hubcmd: %s\n", error.c_str());
    session.keyFailureReported = true;
    return 8;
  }
  std::string sealed;
  if (SealLine(line != nullptr ? line : "", &sealed) != 0) return 8;
  *output = copyText(sealed);
  return *output != nullptr ? 0 : 8;
}

// Releases what writeToEncriptfile handed out; copyText allocates with malloc, so this must stay
// free.
void CRY_Free(char* output) {
  free(output);
}

void reportExportError(const char* name, const char* reason) {
  EndProgress();
  fprintf(stderr, "hubcmd: %s: %s\n", name != nullptr ? name : "", reason != nullptr ? reason : "");
}

void reportExportProgress(int written, int total) {
  // Progress is for a terminal only, as each update overwrites the line with a carriage return.
  // The line stays open until EndProgress, which relies on progressShown being set below.
  if (isatty(STDERR_FILENO) == 0) return;
  // A total is shown only while it holds: a run may write a policy twice (overlapping
  // affinities), and then the count alone is the truth.
  if (total >= written)
    fprintf(stderr, "\rhubcmd: %d of %d policies written", written, total);
  else
    fprintf(stderr, "\rhubcmd: %d policies written", written);
  fflush(stderr);
  TheSession().progressShown = true;
}

}  // extern "C"
