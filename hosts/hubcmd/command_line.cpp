// hosts/hubcmd/command_line.cpp: warnings about bulkexportpcy arguments, the server URL check and
// the exit code of a result line.
#include "command_line.h"

#include <ctype.h>
#include <strings.h>

namespace {

// Predicts how bulkexportpcy will read its arguments and words a warning for each one that is
// ignored or taken in a surprising way; separate helpers check a server URL and turn a result line
// into an exit code. BulkExportWarnings classifies arguments through the option table in one walk,
// then completes the warnings that depend on the whole line. Nothing here stops a command: the
// callers get text or a number back.
enum Kind { kUnknown, kPath, kTypes, kNames, kFlag, kListFile };

// The command's own option names (matched in any case), mirrored here so that the warnings say
// exactly what the command will do with each argument.
// clang-format off
const struct {
  const char* name;
  Kind kind;
} kOptions[] = {
    /* name            kind */
    {"-p", kPath},        {"--path", kPath},   {"-t", kTypes},
    {"--type", kTypes},   {"--types", kTypes}, {"-n", kNames},
    {"--names", kNames},  {"-d", kFlag},       {"--distribution", kFlag},
    {"-f", kFlag},        {"--force", kFlag},  {"-c", kFlag},
    {"--crypoff", kFlag}, {"-l", kListFile},   {"--listfile", kListFile},
};
// clang-format on

Kind kindOf(const std::string& argument) {
  // The whole argument must match, ignoring case: "--PATH" is a path option, while "--path=x" is
  // unknown.
  for (const auto& option : kOptions)
    if (strcasecmp(argument.c_str(), option.name) == 0) return option.kind;
  return kUnknown;
}

// A lone "-" counts as an option; an empty argument counts as a value.
bool isOptionLike(const std::string& argument) {
  return !argument.empty() && argument[0] == '-';
}

std::string warning(const std::string& text) {
  return "hubcmd: warning: " + text;
}

// What the walk learns about the whole command line, needed once it has ended. The index lists
// point into pending, so entries there may be rewritten but not removed or reordered.
struct Walk {
  std::vector<std::string> lines;
  // Indexes of value-less -t/-n/-l and -p, whose line depends on the whole command line.
  std::vector<size_t> emptySelections;
  std::vector<size_t> emptyPaths;
  bool selects = false;  // some -t or -n with values, or -l with a file
  bool pathGiven = false;
};

}  // namespace

// Element 0 is skipped, so the arguments proper start at index 1.
std::vector<std::string> BulkExportWarnings(const std::vector<std::string>& arguments) {
  Walk walk;
  std::vector<std::string> pending;  // in argument order; placeholders filled after the walk
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    Kind kind = kindOf(argument);
    bool last = i + 1 >= arguments.size();
    switch (kind) {
      case kUnknown:
        pending.push_back(warning(argument + (isOptionLike(argument)
                                                  ? " is not an option of bulkexportpcy; ignored"
                                                  : " is the value of no option; ignored")));
        break;
      case kPath:
      case kListFile:
        if (last) {
          // The bare option text holds the place in the output. The second pass calls kindOf on it
          // again, so it must stay unchanged until then.
          pending.push_back(argument);
          (kind == kPath ? walk.emptyPaths : walk.emptySelections).push_back(pending.size() - 1);
          break;
        }
        // The next argument is consumed whatever it looks like: in "-p -t", "-t" becomes the base
        // path and is not seen as an option.
        ++i;
        if (isOptionLike(arguments[i]))
          pending.push_back(warning(argument + " takes " + arguments[i] + " as its " +
                                    (kind == kPath ? "base path" : "list file")));
        if (kind == kPath)
          walk.pathGiven = true;
        else
          walk.selects = true;
        break;
      case kTypes:
      case kNames: {
        // Takes values up to the next option-like argument and leaves i on the last one. For "-t a
        // b -n" it counts 2 and the outer loop continues at "-n".
        size_t values = 0;
        while (i + 1 < arguments.size() && !isOptionLike(arguments[i + 1])) ++i, ++values;
        if (values == 0) {
          pending.push_back(argument);
          walk.emptySelections.push_back(pending.size() - 1);
        } else {
          walk.selects = true;
        }
        break;
      }
      // Flags take no value, so "x" in "-f x" is reported as the value of no option.
      case kFlag:
        break;
    }
  }
  // Only now is it known whether another option selects something. "-t -n p1" warns that -t is
  // ignored; "-t" alone adds that every policy is exported.
  for (size_t at : walk.emptySelections) {
    Kind kind = kindOf(pending[at]);
    const char* what = kind == kTypes   ? " has no product types"
                       : kind == kNames ? " has no policy names"
                                        : " has no list file";
    pending[at] = warning(pending[at] + what +
                          (walk.selects ? "; ignored" : "; ignored, every policy is exported"));
  }
  // Holds one entry at most, since a path option lacks a value only as the last argument.
  for (size_t at : walk.emptyPaths) {
    pending[at] =
        warning(pending[at] + (walk.pathGiven ? " has no value; ignored"
                                              : " has no value; ignored, the base path is the "
                                                "current folder"));
  }
  return pending;
}

const char kServerUrlForm[] =
    "https://HOST:PORT/SERVICE/ (http:// only for a server without TLS), the SOAP service of a "
    "hub's web-services server, such as http://127.0.0.1:8765/soap/ for the demo";

// Returns the first problem found, worded to follow "because", or an empty string when the form is
// acceptable. No connection is tried.
std::string ServerUrlProblem(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "it has no scheme";
  std::string name = url.substr(0, scheme);
  if (strcasecmp(name.c_str(), "http") != 0 && strcasecmp(name.c_str(), "https") != 0)
    return "its scheme " + name + " is not http or https";
  size_t hostStart = scheme + 3;
  size_t pathStart = url.find('/', hostStart);
  std::string host = url.substr(
      hostStart, pathStart == std::string::npos ? std::string::npos : pathStart - hostStart);
  if (host.empty() || host[0] == ':') return "it names no host";
  for (char c : url)
    if (isspace(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) < 0x20)
      return "it holds blanks or control characters";
  std::string path = pathStart == std::string::npos ? "" : url.substr(pathStart);
  // Cutting the query and fragment first keeps "/?a=b" from passing as a service name.
  size_t end = path.find_first_of("?#");
  if (end != std::string::npos) path.resize(end);
  // Also true for an empty path, so a URL ending at the port is refused too.
  if (path.find_first_not_of('/') == std::string::npos) return "its path names no service";
  return "";
}

// "009E" and "009E text" match, "009Ex" does not. The length test comes first because the others
// index up to line[3].
bool IsErrorLine(const std::string& line) {
  // "009E sentence": three digits and the severity letter.
  return line.size() >= 4 && isdigit(static_cast<unsigned char>(line[0])) &&
         isdigit(static_cast<unsigned char>(line[1])) &&
         isdigit(static_cast<unsigned char>(line[2])) && line[3] == 'E' &&
         (line.size() == 4 || line[4] == ' ');
}

// A nonzero rc passes through unchanged; only a 0 whose line reports an error becomes 11, so a
// script can tell it from full success.
int BulkExportExitCode(int rc, const std::string& line) {
  const int kPartialExport = 11;
  if (rc == 0 && IsErrorLine(line)) return kPartialExport;
  return rc;
}
