// dataserver/hub_commands.cpp: console messages and threshold overrides of the command tables.
#include "dataserver/hub_commands.h"

#include <string.h>

#include <vector>

#include "dataserver/hub_time.h"
#include "dataserver/translator.h"
#include "platform/sql1.h"

namespace {

// Returns what lies between the first key and the first next after it: in
// "message:severity=1;Category=A;message=hi", "severity=" up to ";Category=" gives "1". A missing
// key gives an empty string; a null or missing next takes the rest of the text.
std::string field(const std::string& text, const char* key, const char* next) {
  size_t start = text.find(key);
  if (start == std::string::npos) return std::string();
  start += strlen(key);
  size_t end = next ? text.find(next, start) : std::string::npos;
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Parameters are numbered in order of appearance, which both engines read alike.
int runStatement(HDS_Connection* c, const char* sql, const std::vector<std::string>& values,
                 std::string* error) {
  HDS_Statement* stmt = c->statement(sql, error);
  if (!stmt) return SQL1_STORAGE_ERROR;
  for (size_t i = 0; i < values.size(); ++i)
    stmt->bindText(int(i + 1), values[i].data(), values[i].size());
  // An INSERT returns no rows, so success is HDS_STEP_DONE on the first step; a row would count as
  // failure.
  HDS_Step rc = stmt->step();
  if (rc != HDS_STEP_DONE) *error = stmt->error();
  // The statement stays cached on the connection and its bindings point into values, so it is
  // reset on failure too, after the error is read and before values goes away.
  stmt->reset();
  return rc == HDS_STEP_DONE ? 0 : SQL1_STORAGE_ERROR;
}

}  // namespace

int HDS_RunCommand(HDS_Connection* connection, int command, const std::string& text,
                   const std::string& user, std::string* error) {
  if (command == HDS_COMMAND_CONSOLE) {
    if (text.compare(0, 8, "message:") != 0) {
      *error = "unsupported console command (expected message:...)";
      return SQL1_UNSUPPORTED;
    }
    // The message is cut last with no end key, so semicolons inside it are kept.
    return runStatement(connection,
                        "INSERT INTO \"O4SRV.TMSGLOG\"(LCLTMSTMP,USERID,SEVERITY,"
                        "CATEGORY,MESSAGE) VALUES($1,$2,$3,$4,$5)",
                        {HDS_HubStamp(), user, field(text, "severity=", ";Category="),
                         field(text, ";Category=", ";message="), field(text, ";message=", nullptr)},
                        error);
  }
  if (text.compare(0, 7, "thresh:") != 0) {
    *error = "unsupported remote command (expected thresh:...)";
    return SQL1_UNSUPPORTED;
  }
  std::string overrides = text.substr(7);
  // SITNAME gets only the first situation's name, while OVERRIDES keeps the whole text after
  // "thresh:".
  return runStatement(
      connection,
      "INSERT INTO \"O4SRV.TOVRRIDE\"(LCLTMSTMP,USERID,SITNAME,"
      "OVERRIDES) VALUES($1,$2,$3,$4)",
      {HDS_HubStamp(), user, field(overrides, "<situation name=\"", "\""), overrides}, error);
}
