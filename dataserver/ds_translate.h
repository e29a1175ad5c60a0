// dataserver/ds_translate.h: translation of one statement of the hub dialect into SQLite SQL.
// A tokenizer and a recursive-descent parser check the text against the hub's tables; values
// (literals and "?" markers) never enter the SQLite text, they become numbered parameters.
// Pure function of its inputs; callable from any thread.
#ifndef KSH_DATASERVER_DS_TRANSLATE_H
#define KSH_DATASERVER_DS_TRANSLATE_H

#include <string>
#include <string_view>
#include <vector>

#include "dataserver/ds_hub.h"

// One SQLite parameter (?1, ?2, ... in order): a literal value or an input marker.
struct DS_Param {
  enum Kind { kText, kInteger, kReal, kNull, kMarker } kind = kText;
  std::string text;       // kText
  long long integer = 0;  // kInteger
  double real = 0;        // kReal
  int marker = 0;         // kMarker: index into DS_Translation::markers
  bool trimBlanks = false;  // compared with or stored into fixed text: trailing blanks dropped
};

// Statements on the command tables run a command when opened.
enum DS_Command { DS_COMMAND_NONE = 0, DS_COMMAND_CONSOLE = 1, DS_COMMAND_THRESHOLD = 2 };

struct DS_Translation {
  std::string sql;                 // SQLite text
  std::vector<DS_Param> params;
  std::vector<DS_Column> output;   // result columns (select)
  std::vector<DS_Column> markers;  // one per "?" in text order, typed by its column
  bool query = false;              // returns rows
  int command = DS_COMMAND_NONE;
  int commandParam = -1;           // parameter holding CLCMD
  int userParam = -1;              // parameter holding ACTSECURE
  bool situationStatus = false;    // reads or writes situation status: expired acks come first
};

// Translates text for hub. Returns 0, or SQL1_SYNTAX_ERROR / SQL1_UNSUPPORTED /
// SQL1_NOT_FOUND / SQL1_BAD_VALUE / SQL1_NO_ROOM with a sentence in *error naming what failed.
int DS_Translate(const DS_Hub& hub, std::string_view text, DS_Translation* out,
                 std::string* error);

// The kind of statement text is, read as the translator reads it: the DS_STATEMENT_* value of
// its first keyword when the whole text lexes, else DS_STATEMENT_UNKNOWN. Needs no hub: a
// caller may learn what a text would do before anything is prepared.
enum : int { DS_STATEMENT_UNKNOWN = 0, DS_STATEMENT_SELECT = 1, DS_STATEMENT_INSERT = 2,
             DS_STATEMENT_UPDATE = 3, DS_STATEMENT_DELETE = 4 };
int DS_StatementKind(std::string_view text);

#endif
