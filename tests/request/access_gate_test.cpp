// tests/request/access_gate_test.cpp: the access gate: the effect of a request record, the
// statement kind the data server's parser reads in client SQL, and who may have which effect.
#include <string.h>

#include <gtest/gtest.h>

#include "foundation/kshutil.h"
#include "platform/sql1.h"
#include "request/access_gate.h"
#include "request/hub.h"

namespace {

// Case and leading white space do not matter, but the first word must be a whole keyword outside
// quotes. Text that cannot be split into tokens, such as an open quote or a stray #, is unknown
// even when it starts with SELECT. The command kind depends on the table selected from: a column
// named CLACTLCL keeps the statement a plain select, and a delete from that table stays a delete.
TEST(StatementKind, FollowsTheParsedStatementNotTheText) {
  static const struct {
    const char* sql;
    int kind;
  } kCases[] = {
      {"SELECT SITNAME FROM O4SRV.TSITDESC", SQL1_STATEMENT_SELECT},
      {"  \n\tselect * from O4SRV.TSITDESC;", SQL1_STATEMENT_SELECT},
      {"UPDATE O4SRV.TSITDESC SET TEXT = 'x'", SQL1_STATEMENT_UPDATE},
      {"\r\nupdate O4SRV.TSITDESC SET TEXT = \"SELECT\"", SQL1_STATEMENT_UPDATE},
      {"INSERT INTO O4SRV.TOBJACCL (OBJNAME) VALUES ('select')", SQL1_STATEMENT_INSERT},
      {"DeLeTe FROM O4SRV.TOBJACCL", SQL1_STATEMENT_DELETE},
      {"SELECTX FROM T", SQL1_STATEMENT_UNKNOWN},
      {"'SELECT' UPDATE", SQL1_STATEMENT_UNKNOWN},
      {"SELECT 'unterminated", SQL1_STATEMENT_UNKNOWN},  // the data server would refuse it
      {"SELECT * FROM T # x", SQL1_STATEMENT_UNKNOWN},
      {"", SQL1_STATEMENT_UNKNOWN},
      {"DROP TABLE O4SRV.TSITDESC", SQL1_STATEMENT_UNKNOWN},
      // A select of a command table runs the command, however the table is named.
      {"SELECT * FROM O4SRV.CLACTLCL WHERE CLCMD = 'message:x'", SQL1_STATEMENT_COMMAND},
      {"select CLCMD from clactrmt where CLCMD = 'thresh:x'", SQL1_STATEMENT_COMMAND},
      {"SELECT ACTSECURE, CLCMD FROM o4srv.ClActRmt AT (\"n\") WHERE CLCMD = ?",
       SQL1_STATEMENT_COMMAND},
      {"SELECT CLCMD FROM O4SRV.CLACTLCLX", SQL1_STATEMENT_SELECT},
      {"SELECT CLACTLCL FROM O4SRV.TSITDESC", SQL1_STATEMENT_SELECT},
      {"DELETE FROM O4SRV.CLACTLCL", SQL1_STATEMENT_DELETE},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.kind, SQL1_StatementKind(c.sql)) << c.sql;
  EXPECT_EQ(SQL1_STATEMENT_UNKNOWN, SQL1_StatementKind(nullptr));
}

// The O4SRV qualifier may be left out and case is ignored, but otherwise the whole name must
// match: one letter missing, one added in front, or another character in place of the dot gives 0.
TEST(CommandTable, NamedAsTheDataServerLooksTablesUp) {
  static const struct {
    const char* name;
    int command;
  } kCases[] = {{"O4SRV.CLACTLCL", 1},  {"o4srv.clactrmt", 1},
                {"CLACTLCL", 1},        {"ClActRmt", 1},
                {"O4SRV.CLACTLC", 0},   {"O4SRV.TSITDESC", 0},
                {"XO4SRV.CLACTLCL", 0}, {"XCLACTLCL", 0},
                {"O4SRVXCLACTRMT", 0},  {"", 0}};
  for (const auto& c : kCases) EXPECT_EQ(c.command, SQL1_IsCommandTable(c.name)) << c.name;
  EXPECT_EQ(0, SQL1_IsCommandTable(nullptr));
}

// Method bits, action word, SQL text and table name can each turn a request into a change, and one
// of them is enough. SQL outweighs a harmless action: "start" with a DELETE is a change. SQL that
// cannot be recognised counts as a change too, so doubt falls on the stricter side.
TEST(RecordEffect, ChangesAreFoundHoweverTheyAreReached) {
  static const struct {
    uint32_t methods;
    const char* action;
    const char* sql;
    WSQL_Effect effect;
    // The default lets rows without a table leave the field out. An aggregate with a default
    // member value needs C++14 or later.
    const char* table = nullptr;
  } kCases[] = {
      {WSQL_CT_GET | 0x8, "start", nullptr, WSQL_EFFECT_READ},
      {WSQL_CT_GET | 0x10, "events", nullptr, WSQL_EFFECT_READ},
      {WSQL_CT_GET | WSQL_CT_ACTION | 0x2, "delete", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_GET | WSQL_CT_ACTION, "Insert", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_GET | WSQL_CT_ACTION, "UPDATE", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_SQL, "sql", "SELECT * FROM O4SRV.TSITDESC", WSQL_EFFECT_READ},
      {WSQL_CT_SQL, "sql", "UPDATE O4SRV.TSITDESC SET TEXT = 'x'", WSQL_EFFECT_CHANGE},
      {WSQL_CT_SQL, "sql", "not sql at all", WSQL_EFFECT_CHANGE},
      {WSQL_CT_GET | 0x8, "start", "DELETE FROM O4SRV.TOBJACCL", WSQL_EFFECT_CHANGE},
      {0, "events", "INSERT INTO O4SRV.TOBJACCL (OBJNAME) VALUES ('x')", WSQL_EFFECT_CHANGE},
      {0, "start", "SELECT SITNAME FROM O4SRV.TSITDESC", WSQL_EFFECT_READ},
      {WSQL_CT_ALERT, "insert", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_RESET, "insert", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_ACTIVATE, "insert", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_THRESHOLDS, "start", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_WTO, "start", nullptr, WSQL_EFFECT_CHANGE},
      {WSQL_CT_GET | 0x8, "start", nullptr, WSQL_EFFECT_CHANGE, "O4SRV.CLACTLCL"},
      {0, "start", nullptr, WSQL_EFFECT_CHANGE, "clactrmt"},
      {WSQL_CT_GET | 0x8, "start", nullptr, WSQL_EFFECT_READ, "O4SRV.TSITDESC"},
      {WSQL_CT_SQL, "sql", "SELECT * FROM CLACTLCL WHERE CLCMD = 'm'", WSQL_EFFECT_CHANGE},
  };
  for (const auto& c : kCases) {
    WSQL_Request_t req;
    // Fields that the table does not set have to be zero or null, or stray stack contents could
    // influence the effect.
    memset(&req, 0, sizeof req);
    req.methods = c.methods;
    req.sql = c.sql;
    req.table = c.table;
    EXPECT_EQ(c.effect, WSQL_RecordEffect(&req, c.action))
        << std::hex << c.methods << " " << c.action << " " << (c.sql ? c.sql : "");
  }
}

// Builds a list with no lock. The caller takes the list over; the test below hands it to a hub and
// does not delete it.
LinkedList* userList(std::initializer_list<const char*> users) {
  LinkedList* list = new LinkedList(static_cast<WSQL_Lock*>(nullptr), nullptr);
  for (const char* user : users) (void)list->AppendEntry(WSQL_Strdup(user, 0));
  return list;
}

// A status of 0 grants and 6 refuses. The update list implies reading: sysadmin is not among the
// query users and may still read. User names are compared with case, so "SYSADMIN" is a stranger
// here, unlike the table names above.
TEST(CheckAccess, ReadNeedsAKnownUserEverythingElseTheUpdateList) {
  WSQL_Hub listed("HUB_T", "soap", "t", nullptr);
  listed._queryUsers = userList({"viewer"});
  listed._updateUsers = userList({"sysadmin"});
  // This hub gets no user lists, and then each user in the table, even an empty or null one, is
  // granted all four effects.
  WSQL_Hub open("HUB_O", "soap", "o", nullptr);
  // Only the first effect is checked against the read column. The other three share one
  // expectation.
  const WSQL_Effect kEffects[] = {WSQL_EFFECT_READ, WSQL_EFFECT_CHANGE, WSQL_EFFECT_WRITE_FILES,
                                  WSQL_EFFECT_CALL_OUT};
  static const struct {
    const char* user;
    bool read, other, open;
  } kCases[] = {{"sysadmin", true, true, true},   {"viewer", true, false, true},
                {"stranger", false, false, true}, {"", false, false, true},
                {nullptr, false, false, true},    {"SYSADMIN", false, false, true}};
  for (const auto& c : kCases) {
    for (WSQL_Effect effect : kEffects) {
      // For viewer this gives true for reading, so 0 is expected, and false for the other three
      // effects, so 6 is expected.
      bool expected = effect == WSQL_EFFECT_READ ? c.read : c.other;
      EXPECT_EQ(expected ? 0u : 6u, WSQL_CheckAccess(nullptr, &listed, c.user, effect))
          << (c.user ? c.user : "(null)") << " " << WSQL_EffectName(effect);
      EXPECT_EQ(0u, WSQL_CheckAccess(nullptr, &open, c.user, effect))
          << (c.user ? c.user : "(null)") << " " << WSQL_EffectName(effect);
    }
  }
  // A full 16-character field without a terminator is read as 16 characters.
  char field[16];
  // The field starts with a listed name of 8 characters. It must be refused, so the comparison may
  // not stop at the end of the listed name.
  memcpy(field, "sysadminsysadmin", 16);
  EXPECT_EQ(6u, WSQL_CheckAccess(nullptr, &listed, field, WSQL_EFFECT_READ));
}

}  // namespace
