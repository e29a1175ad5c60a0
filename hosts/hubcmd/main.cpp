// hosts/hubcmd/main.cpp: the command-line host. "login" and "logout" keep the log-on,
// "bulkexportpcy" loads libksh and runs the bulk policy export with the host's services,
// "decrypt" prints an encrypted export file in clear.
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <curl/curl.h>

#include "command/host_services.h"
#include "command_line.h"
#include "credentials.h"
#include "export_crypt.h"
#include "host_session.h"
#include "messages.h"

namespace {

const char kUsage[] =
    "usage: hubcmd login --server URL --user USER [--password PASSWORD]\n"
    "       hubcmd logout\n"
    "       hubcmd bulkexportpcy [-p PATH] [-t TYPE...] [-n NAME...] [-l LISTFILE] [-d] [-f] [-c]\n"
    "       hubcmd decrypt FILE\n"
    "\n"
    "login     checks the log-on with the server and keeps it in $HUBCMD_HOME (default "
    "~/.hubcmd);\n"
    "          without --password the password is asked for (or read as one line of stdin)\n"
    "logout    forgets the kept log-on\n"
    "bulkexportpcy\n"
    "          exports policies as XML files below PATH, one folder per product type:\n"
    "          -t/--types by product type, -n/--names by name, -l/--listfile names from a file\n"
    "          (one a line), none of them: every policy; -d/--distribution adds the distribution,\n"
    "          -f/--force overwrites without asking, -c/--crypoff encrypts every line with the "
    "key\n"
    "          of HUBCMD_KEY_FILE (default $HUBCMD_HOME/export.key)\n"
    "decrypt   prints an encrypted export file in clear\n"
    "Settings: HUBCMD_SECURED_PATHS (folders, ':'-separated) refuses export paths inside them.\n"
    "'hubcmd bulkexportpcy --help' tells more about the export.\n";

const char kBulkExportUsage[] =
    "usage: hubcmd bulkexportpcy [-p PATH] [-t TYPE...] [-n NAME...] [-l LISTFILE] [-d] [-f] [-c]\n"
    "\n"
    "Exports the hub's policies as XML files, one folder per product type below the base path.\n"
    "  -p, --path PATH          base path of the export; an existing folder you can write to\n"
    "                           (default: the current folder)\n"
    "  -t, --type, --types TYPE...\n"
    "                           the policies of these product types (two letters such as UX,\n"
    "                           or Others for the policies of no product)\n"
    "  -n, --names NAME...      the policies of these names\n"
    "  -l, --listfile LISTFILE  the policies named in LISTFILE, one name a line\n"
    "                           (without -t, -n and -l: every policy on the hub; only one of the\n"
    "                           three may be given)\n"
    "  -d, --distribution       add each policy's distribution to its file\n"
    "  -f, --force              overwrite existing export files without asking\n"
    "  -c, --crypoff            encrypt every line with the key of HUBCMD_KEY_FILE\n"
    "                           (default $HUBCMD_HOME/export.key)\n"
    "  --help                   show this text\n"
    "Option names match in any case. A value list (-t, -n) ends at the next argument that begins\n"
    "with '-'. Arguments the command does not take are ignored, each with a warning on stderr.\n"
    "The last line is the result: an information line (...I) on stdout, an error line (...E) on\n"
    "stderr. The exit code is the command's result code (0 success, 1 conflicting options,\n"
    "2 not logged on, 4 a query failed, 6 empty list file, 8 secured path or a file could not be\n"
    "written, 9 nothing to export or an invalid path, 11 a partial export), and never 0 when the\n"
    "result is an error line. The trace goes to $HUBCMD_HOME/hubcmd.log (KSH_TRACE_FILE).\n";

const size_t kCredentialWidth = 16;

// These types must match the library's functions exactly: dlsym returns an untyped address, so the
// compiler cannot notice a difference.
typedef int (*BulkExportEntry)(int, char**, char**, void*, int, void*, char*, void*, void*);
typedef void (*LoadEntry)();
typedef int (*AppendEntry)(LinkedList*, const char*);

HostSession session;
// Once input has ended, later calls of ReadStdinLine return at once; a terminal would otherwise
// wait for new typing after an end-of-file key.
bool stdinEnded = false;

int fail(const std::string& message, int code) {
  fprintf(stderr, "hubcmd: %s\n", message.c_str());
  return code;
}

std::string programFolder() {
  char path[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it. For /opt/x/bin/hubcmd the
  // result is /opt/x/bin.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string folder(path);
  size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

// Reads the password from the terminal without echo, or one line of stdin.
bool readPassword(std::string* password) {
  bool terminal = isatty(STDIN_FILENO) != 0;
  termios saved;
  if (terminal) {
    fprintf(stderr, "Password: ");
    fflush(stderr);
    if (tcgetattr(STDIN_FILENO, &saved) == 0) {
      termios quiet = saved;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also discards what was typed before the echo went off, so early keystrokes do
      // not become part of the password.
      tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    } else {
      // Without readable settings saved stays unset, so the block below must not write it back to
      // the terminal.
      terminal = false;
    }
  }
  bool read = ReadStdinLine(password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so the line end is written here.
    fputc('\n', stderr);
  }
  return read;
}

int login(int argc, char** argv) {
  Credentials credentials;
  bool passwordGiven = false;
  for (int i = 2; i < argc; ++i) {
    std::string option = argv[i];
    // Every option takes a value, so one test before the comparisons keeps each argv[++i] within
    // the arguments.
    if (i + 1 >= argc) return fail("option " + option + " needs a value\n" + kUsage, 2);
    if (option == "--server")
      credentials.server = argv[++i];
    else if (option == "--user")
      credentials.user = argv[++i];
    else if (option == "--password")
      credentials.password = argv[++i], passwordGiven = true;
    else
      return fail("unknown option " + option + "\n" + kUsage, 2);
  }
  if (credentials.server.empty() || credentials.user.empty())
    return fail(std::string("login needs --server and --user\n") + kUsage, 2);
  // Tested ahead of the general URL check so that a missing scheme gets its own advice on http and
  // https.
  if (SchemeOf(credentials.server).empty())
    return fail(
        "the server URL needs its scheme: https://HOST:PORT/soap/ (http:// only for a "
        "server without TLS)",
        2);
  std::string problem = ServerUrlProblem(credentials.server);
  if (!problem.empty())
    return fail(credentials.server + " is not a SOAP service URL: " + problem + "; expected " +
                    kServerUrlForm,
                2);
  // The password is asked for only once the server and user have passed their checks. An empty
  // --password value counts as given and does not prompt.
  if (!passwordGiven && !readPassword(&credentials.password))
    return fail("no password was given", 2);
  if (credentials.user.size() > kCredentialWidth || credentials.password.size() > kCredentialWidth)
    return fail("the user id and the password have at most 16 characters", 2);
  // The credentials file holds one key=value pair a line, so a user of "a\npassword=b" would be
  // read back as two entries.
  if (credentials.server.find('\n') != std::string::npos ||
      credentials.user.find('\n') != std::string::npos ||
      credentials.password.find('\n') != std::string::npos)
    return fail("the server, user and password cannot hold line ends", 2);
  SoapClient client(&credentials);
  SoapReply reply;
  // This query is the log-on test. Nothing is saved until the hub has answered it without a
  // transport error or a fault, so a failed login leaves earlier credentials in place.
  client.Sql("SELECT PCYNAME FROM O4SRV.TPCYDESC WHERE PCYNAME = ''", &reply);
  // An answer that is no SOAP message comes from something else than a hub's SOAP service.
  if (reply.status == kSoapTransport && reply.httpStatus != 0)
    return fail(credentials.server + " is not a hub's SOAP service (it answered HTTP " +
                    std::to_string(reply.httpStatus) + " without a SOAP message); expected " +
                    kServerUrlForm,
                1);
  // Here httpStatus is 0, as the test above has dealt with transport errors that carry an HTTP
  // status.
  if (reply.status == kSoapTransport) return fail(reply.fault, 1);
  if (reply.status == kSoapFault) return fail("the server refused the log-on: " + reply.fault, 1);
  std::string error;
  if (SaveCredentials(credentials, &error) != 0) return fail(error, 1);
  printf("hubcmd: logged on to %s as %s\n", credentials.server.c_str(), credentials.user.c_str());
  return 0;
}

int logout() {
  std::string error;
  Credentials kept;
  // Only absence ends here. A refused or malformed file goes on to removal, so logout also clears
  // a file that LoadCredentials will not use.
  if (LoadCredentials(&kept, &error) == kCredentialsAbsent) {
    printf("hubcmd: not logged on; nothing to log off\n");
    return 0;
  }
  if (RemoveCredentials(&error) != 0) return fail(error, 1);
  printf("hubcmd: logged off\n");
  return 0;
}

int decrypt(int argc, char** argv) {
  if (argc != 3) return fail(std::string("decrypt needs one FILE\n") + kUsage, 2);
  std::string error;
  // The key is not created when missing, as a new key could not open lines sealed earlier.
  if (LoadExportKey(false, &error) != 0) return fail(error, 1);
  FILE* file = fopen(argv[2], "re");
  if (file == nullptr) return fail(std::string("cannot read ") + argv[2], 1);
  char* line = nullptr;
  size_t size = 0;
  ssize_t length;
  int number = 0, rc = 0;
  // The clear text is collected and printed only after every line has opened, so a file that fails
  // halfway puts nothing on stdout.
  std::string out;
  while ((length = getline(&line, &size, file)) > 0) {
    ++number;
    std::string sealed(line, static_cast<size_t>(length));
    while (!sealed.empty() && (sealed.back() == '\n' || sealed.back() == '\r')) sealed.pop_back();
    // Blank lines are skipped but still counted, so the number in an error message is the line's
    // place in the file.
    if (sealed.empty()) continue;
    std::string clear;
    if (OpenLine(sealed, &clear) != 0) {
      rc = fail("line " + std::to_string(number) + " of " + argv[2] +
                    " cannot be decrypted (another key, or a damaged file)",
                1);
      break;
    }
    out.append(clear).push_back('\n');
  }
  free(line);
  fclose(file);
  if (rc == 0) fwrite(out.data(), 1, out.size(), stdout);
  return rc;
}

// F is deduced from the caller's pointer, so the address gets the right type without a cast at
// each call. False means the library has no such symbol; the pointer is then null.
template <class F>
bool bind(void* library, const char* name, F* function) {
  *function = reinterpret_cast<F>(dlsym(library, name));
  return *function != nullptr;
}

// The library's trace goes to $HUBCMD_HOME/hubcmd.log unless KSH_TRACE_FILE names its output, so
// that the terminal shows the command's own lines only.
void chooseTraceOutput(void* library) {
  void (*setOutput)(const char*) = nullptr;
  // This function is optional: a library without it still runs, unlike the three that bulkExport
  // insists on.
  if (!bind(library, "RAS1_SetHostOutput", &setOutput)) return;
  std::string error;
  if (getenv("KSH_TRACE_FILE") == nullptr && EnsureHubcmdHome(&error) == 0) {
    setOutput((HubcmdHome() + "/hubcmd.log").c_str());
  } else {
    // Reached when KSH_TRACE_FILE is set, and also when the host's folder cannot be prepared; the
    // reason in error is then not shown, and the export goes on.
    setOutput(nullptr);
  }
}

int bulkExport(int argc, char** argv) {
  // --help wins wherever it stands, even in the place of an option's value, and before the
  // credentials or the library are touched.
  for (int i = 2; i < argc; ++i) {
    if (strcasecmp(argv[i], "--help") == 0) {
      fputs(kBulkExportUsage, stdout);
      return 0;
    }
  }
  std::vector<std::string> words(argv + 1, argv + argc);
  for (const std::string& line : BulkExportWarnings(words)) fprintf(stderr, "%s\n", line.c_str());
  std::string error;
  CredentialStatus status = LoadCredentials(&session.credentials, &error);
  // kCredentialsAbsent is let through: the command then runs without a client, and
  // getUserAuthorization tells it that nobody is logged on.
  if (status == kCredentialsRefused || status == kCredentialsBroken) return fail(error, 2);
  session.loggedOn = status == kCredentialsOk;
  if (session.loggedOn) session.client.reset(new SoapClient(&session.credentials));

  // The library next to the program comes first: from /opt/x/bin that is
  // /opt/x/bin/../lib/libksh.so. Only if that fails does the loader search its usual places.
  std::string beside = programFolder() + "/../lib/libksh.so";
  // RTLD_NOW resolves function symbols during loading, so a service the library cannot find shows
  // up here as a load error and not in the middle of an export. RTLD_GLOBAL offers its symbols to
  // libraries loaded later.
  void* library = dlopen(beside.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) library = dlopen("libksh.so", RTLD_NOW | RTLD_GLOBAL);
  if (library == nullptr) {
    const char* reason = dlerror();
    return fail(std::string("cannot load libksh: ") + (reason != nullptr ? reason : "unknown"), 1);
  }
  BulkExportEntry entry = nullptr;
  LoadEntry loaded = nullptr;
  // All three functions are required. KUI_AppendListText goes straight into the session, as the
  // services fill the command's lists through it and would silently append nothing without it.
  if (!bind(library, "cnt1entd", &loaded) || !bind(library, "bulkexportpcy", &entry) ||
      !bind(library, "KUI_AppendListText", &session.appendListText))
    return fail("libksh lacks the bulk export command", 1);
  chooseTraceOutput(library);
  // Runs after the trace output is chosen and before the command's entry point is called.
  loaded();

  // The command scans every argument; it gets them from the command word on.
  std::vector<char*> arguments(argv + 1, argv + argc);
  // The buffer owns the memory that message first points to, so it must live until the result has
  // been rendered below.
  std::vector<char> buffer(KUI_MESSAGE_SIZE, '\0');
  char* message = buffer.data();
  int responseSlot = 0, statusSlot = 0;
  // Stays 'N' unless the command sets it to 'Y'; otherwise message is ignored and an empty text is
  // rendered.
  char messageReady = 'N';
  // The last argument is the session itself. It must be a HostSession, because sessionOf casts any
  // non-null context to that type without a check.
  int rc = entry(static_cast<int>(arguments.size()), arguments.data(), &message, &responseSlot, 0,
                 &statusSlot, &messageReady, nullptr, &session);
  // Closes an open progress line first, so that the result starts on a line of its own.
  EndProgress();
  const char* coded = messageReady == 'Y' ? message : "";
  std::string result = RenderMessage(coded);
  fprintf(IsErrorLine(result) ? stderr : stdout, "%s\n", result.c_str());
  fflush(stdout);
  // Must come before the reset below, since the time is kept by the client. Without a log-on there
  // is no client and nothing is printed.
  if (getenv("HUBCMD_TIMING") != nullptr && session.client)
    fprintf(stderr, "hubcmd: seconds in server requests %.6f\n",
            session.client->SecondsInRequests());
  // The session is a static object and outlives main, so the client is destroyed here, before main
  // calls curl_global_cleanup.
  session.client.reset();
  // Only the low byte is kept, as an exit status has eight bits: an rc of 260 becomes 4.
  return BulkExportExitCode(rc & 0xFF, result);
}

}  // namespace

HostSession& TheSession() {
  return session;
}

void EndProgress() {
  // The flag makes repeated calls harmless: only the first one after a progress update writes a
  // line end.
  if (!session.progressShown) return;
  fputc('\n', stderr);
  session.progressShown = false;
}

bool ReadStdinLine(std::string* line) {
  line->clear();
  if (stdinEnded) return false;
  // Read byte by byte: the answers of several questions may wait in one pipe, and nothing past the
  // current line may be taken from it.
  char c;
  bool any = false;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    // A read error is treated like the end of input. A last line without a line end still counts:
    // for "abc" at the end this call returns true, and the next one returns false.
    if (n <= 0) {
      stdinEnded = true;
      return any;
    }
    any = true;
    if (c == '\n') break;
    line->push_back(c);
  }
  // Drops the carriage return of a line that ends in CR LF.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

int main(int argc, char** argv) {
  if (argc < 2) return fail(std::string("no command given\n") + kUsage, 2);
  std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    fputs(kUsage, stdout);
    return 0;
  }
  // Runs once, before a command can create a SoapClient; the help texts above return without
  // needing it.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc;
  if (command == "login")
    rc = login(argc, argv);
  else if (command == "logout")
    rc = logout();
  else if (command == "bulkexportpcy")
    rc = bulkExport(argc, argv);
  else if (command == "decrypt")
    rc = decrypt(argc, argv);
  else
    rc = fail("unknown command " + command + "\n" + kUsage, 2);
  curl_global_cleanup();
  return rc;
}
