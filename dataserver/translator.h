// dataserver/translator.h: translation of one statement of the hub dialect into the SQL of the
// hub's engine. A tokenizer and a recursive-descent parser check the text against the hub's
// tables; values (literals and "?" markers) never enter the engine's text, they become numbered
// parameters.
// Pure function of its inputs; callable from any thread.
#ifndef KSH_DATASERVER_TRANSLATOR_H
#define KSH_DATASERVER_TRANSLATOR_H

#include <string>
#include <string_view>
#include <vector>

#include "dataserver/hub_store.h"

// One engine parameter (numbered 1, 2, ... in order): a literal value or an input marker.
struct HDS_Param {
  enum Kind { kText, kInteger, kReal, kNull, kMarker } kind = kText;
  std::string text;         // kText
  long long integer = 0;    // kInteger
  double real = 0;          // kReal
  int marker = 0;           // kMarker: index into HDS_Translation::markers
  bool trimBlanks = false;  // compared with or stored into fixed text: trailing blanks dropped
};

// Statements on the command tables run a command when opened.
enum HDS_Command { HDS_COMMAND_NONE = 0, HDS_COMMAND_CONSOLE = 1, HDS_COMMAND_THRESHOLD = 2 };

struct HDS_Translation {
  std::string sql;  // the engine's text
  std::vector<HDS_Param> params;
  std::vector<HDS_Column> output;   // result columns (select)
  std::vector<HDS_Column> markers;  // one per "?" in text order, typed by its column
  bool query = false;               // returns rows
  int command = HDS_COMMAND_NONE;
  int commandParam = -1;         // parameter holding CLCMD
  int userParam = -1;            // parameter holding ACTSECURE
  bool situationStatus = false;  // reads or writes situation status: expired acks come first
  bool nodeStatus = false;       // reads or writes node status (O4SRV.INODESTS)
  bool nodeListTable = false;    // reads or writes O4SRV.TNODELST
  // A node-list condition was written knowing which names are lists (the engine's nodeLists at
  // nodeListSerial); the translation is made again once the serial moves.
  bool nodeListsRead = false;
  unsigned long nodeListSerial = 0;
};

// Translates text for hub. Returns 0, or SQL1_SYNTAX_ERROR / SQL1_UNSUPPORTED /
// SQL1_NOT_FOUND / SQL1_BAD_VALUE / SQL1_NO_ROOM with a sentence in *error naming what failed.
int HDS_Translate(const HDS_Hub& hub, std::string_view text, HDS_Translation* out,
                  std::string* error);

// The kind of statement text is, read as the translator reads it: the HDS_STATEMENT_* value of
// its first keyword when the whole text lexes, else HDS_STATEMENT_UNKNOWN; a select of a command
// table is HDS_STATEMENT_COMMAND, since opening it runs the command. Needs no hub: a caller may
// learn what a text would do before anything is prepared.
enum : int {
  HDS_STATEMENT_UNKNOWN = 0,
  HDS_STATEMENT_SELECT = 1,
  HDS_STATEMENT_INSERT = 2,
  HDS_STATEMENT_UPDATE = 3,
  HDS_STATEMENT_DELETE = 4,
  HDS_STATEMENT_COMMAND = 5
};
int HDS_StatementKind(std::string_view text);

// True when name (qualified or not, any case, as a table is looked up) names one of the command
// tables, whose select logs a console message or stores a threshold override.
bool HDS_IsCommandTable(std::string_view name);
// True when text names table (an unqualified table name, ignoring case) anywhere, as a name of
// its own or after a qualifier, or when it does not lex (what it would name cannot be told).
bool HDS_StatementNamesTable(std::string_view text, std::string_view table);

#endif
