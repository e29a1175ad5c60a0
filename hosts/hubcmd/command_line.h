// hosts/hubcmd/command_line.h: what hubcmd tells its user about a command line before it runs:
// the arguments bulkexportpcy will ignore or read otherwise than the user may think, the form of
// a server URL, and which exit code a result line stands for. Pure functions; reentrant.
#ifndef KSH_HOSTS_HUBCMD_COMMAND_LINE_H
#define KSH_HOSTS_HUBCMD_COMMAND_LINE_H

#include <string>
#include <vector>

// One "hubcmd: warning: ..." line (without line end) for each argument of bulkexportpcy that the
// command ignores or takes differently from an option's usual form: an unknown option, a word no
// option takes, -t or -n without values, -p or -l without a value or with an option as their
// value. arguments are the command's, from the command word on. The command's handling stays as
// it is; the lines only say what it will do.
std::vector<std::string> BulkExportWarnings(const std::vector<std::string>& arguments);

// The form a server URL must have to be a hub's SOAP service ("http://HOST:PORT/SERVICE/"), said
// once for every refusal.
extern const char kServerUrlForm[];
// Checks that url names a SOAP service: an http or https scheme, a host, and a path naming the
// service. "" when it does, else the reason it does not.
std::string ServerUrlProblem(const std::string& url);

// The exit code of a bulkexportpcy run whose command returned rc and whose result line is line
// ("CODE sentence"): rc, except that a run that ends on an error message never exits 0 (it exits
// 11, the code of a partial export: the command went on past a failure and reported it last).
int BulkExportExitCode(int rc, const std::string& line);
// True when the result line is an error message (its code ends in E).
bool IsErrorLine(const std::string& line);

#endif
