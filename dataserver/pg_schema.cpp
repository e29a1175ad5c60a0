// dataserver/pg_schema.cpp: the hub's own tables in a PostgreSQL database, by schema version.
// Text columns are TEXT, as free in length as the embedded engine's, and each column's comment
// holds the type the hub declares for it (CHAR(32), NCHAR(128), ...), which the metadata reads.
// Column names are unquoted (the engine keeps them in lower case), so that scripts and the hub's
// behaviours name them as on the embedded engine; the metadata gives the translator the stored
// name. Trigger functions give the tables the behaviour of the embedded engine's triggers: a status
// row inserted into TSITSTSH changes the current status in ISITSTSH (an acknowledgement whose
// GBLTMSTMP holds an expiry is kept in #ACKEXPIRY), an object-access row with OPERATION R or T
// starts or stops the situation on its node. Version 2 adds the change notices that tell every
// hub-server on the database to drop its cached nodes, node status and situations; version 3
// the audit trail O4SRV.TAUDIT; version 4 announces changes to the installed applications too,
// and no longer those to situation status, which no hub-server caches (every alert made each of
// them drop its caches).
#include <string>

#include "dataserver/pg_schema.h"

namespace {

// The hub's tables: qualified name, then "NAME TYPE" pairs as the hub declares them.
const struct {
  const char* table;
  const char* columns;
} kTables[] = {
    {"O4SRV.TNODELST", "NODE CHAR(32), NODETYPE CHAR(1), NODELIST CHAR(32), LSTDATE CHAR(16)"},
    {"O4SRV.INODESTS",
     "NODE CHAR(32), THRUNODE CHAR(32), ORIGINNODE CHAR(32), O4ONLINE CHAR(1), PRODUCT CHAR(2), "
     "VERSION CHAR(8), HOSTADDR VARCHAR(256), LSTDATE CHAR(16)"},
    {"O4SRV.TSITDESC",
     "SITNAME CHAR(32), TEXT VARCHAR(256), PDT VARCHAR(2048), AUTOSTART CHAR(4), "
     "SITINFO VARCHAR(256), LSTDATE CHAR(16)"},
    {"O4SRV.TSITSTSH",
     "SITNAME CHAR(32), ORIGINNODE CHAR(32), ATOMIZE NCHAR(128), TYPE CHAR(1), NODE CHAR(32), "
     "DELTASTAT CHAR(1), RESULTS VARCHAR(4096), LCLTMSTMP CHAR(16), GBLTMSTMP CHAR(16), "
     "LOCFLAG CHAR(2)"},
    {"O4SRV.ISITSTSH",
     "SITNAME CHAR(32), ORIGINNODE CHAR(32), ATOMIZE NCHAR(128), TYPE CHAR(1), NODE CHAR(32), "
     "DELTASTAT CHAR(1), RESULTS VARCHAR(4096), LCLTMSTMP CHAR(16), GBLTMSTMP CHAR(16), "
     "LOCFLAG CHAR(2)"},
    {"O4SRV.TOBJACCL",
     "OBJNAME CHAR(32), OBJCLASS CHAR(8), NODEL CHAR(32), OPERATION CHAR(1), QIBCLASSID CHAR(8), "
     "LSTUSRPRF CHAR(10), LSTDATE CHAR(16)"},
    {"O4SRV.TPCYDESC",
     "PCYNAME CHAR(32), PCYOPT CHAR(16), TEXT VARCHAR(256), AFFINITIES CHAR(43), HUB CHAR(32), "
     "HNOCOL CHAR(8), LOCFLAG CHAR(1), LSTCCSID CHAR(8), OBJECTLOCK CHAR(8), QIBSCOPE CHAR(1), "
     "SOURCE CHAR(1), AUTOSTART CHAR(4), COMPOPT CHAR(8), LMTRESTART CHAR(8), LSTDATE CHAR(16), "
     "LSTRELEASE CHAR(4), LSTUSRPRF CHAR(10), RESERVED CHAR(64)"},
    {"O4SRV.TACTYPCY",
     "PCYNAME CHAR(32), ACTINFO VARCHAR(256), ACTINFO2 VARCHAR(256), ACTNAME CHAR(32), "
     "ATTRIBUTES VARCHAR(256), AUTOSOPT CHAR(4), CCTKEY CHAR(32), CMD VARCHAR(2048), "
     "LOCFLAG CHAR(1), PREDSPECS VARCHAR(1024), SOURCE CHAR(1), TYPESTR CHAR(32), "
     "LSTDATE CHAR(16), NOCOL CHAR(8), NOCOL1 CHAR(8), RESERVED CHAR(64)"},
    {"O4SRV.TTMPLSIT", "NAME CHAR(32), TEMPLATE CHAR(32), STATE CHAR(16)"},
    {"O4SRV.TMANOBJS", "NAME CHAR(32), NODE VARCHAR(256), TEMPLATE CHAR(32)"},
    {"O4SRV.CLACTLCL", "ACTSECURE CHAR(10), CLCMD VARCHAR(4096)"},
    {"O4SRV.CLACTRMT", "ACTSECURE CHAR(10), CLCMD VARCHAR(4096)"},
    {"O4SRV.TMSGLOG",
     "LCLTMSTMP CHAR(16), USERID CHAR(10), SEVERITY CHAR(16), CATEGORY CHAR(32), "
     "MESSAGE VARCHAR(2048)"},
    {"O4SRV.TOVRRIDE",
     "LCLTMSTMP CHAR(16), USERID CHAR(10), SITNAME CHAR(32), OVERRIDES VARCHAR(4000)"},
    {"O4SRV.TAFFPROD", "PRODUCT CHAR(3), AFFINITY CHAR(43), TEXT VARCHAR(64)"},
    {"SYSTEM.SYSTABLES", "NODE CHAR(32), APPL_NAME CHAR(8), TABL_NAME CHAR(12), TEXT VARCHAR(64)"},
    {"SYSTEM.SYSAPPLS",
     "NODE CHAR(32), APPL_NAME CHAR(8), VERSION CHAR(8), LEVEL CHAR(8), TIMESTAMP CHAR(16)"},
};

// The engine's storage type of a declared hub type.
std::string storageType(const std::string& declared) {
  static const struct {
    const char* prefix;
    const char* type;
  } kStorage[] = {{"BIGINT", "BIGINT"},
                  {"SMALLINT", "SMALLINT"},
                  {"INTEGER", "INTEGER"},
                  {"DOUBLE", "DOUBLE PRECISION"}};
  for (const auto& s : kStorage)
    if (declared.compare(0, std::string(s.prefix).size(), s.prefix) == 0) return s.type;
  return "TEXT";
}

// CREATE TABLE for one table of the hub, with the declared type of each column as its comment.
std::string tableDefinition(const char* table, const std::string& columns) {
  std::string create = std::string("CREATE TABLE \"") + table + "\"(";
  std::string comments;
  size_t at = 0;
  bool first = true;
  while (at < columns.size()) {
    size_t end = columns.find(", ", at);
    if (end == std::string::npos) end = columns.size();
    std::string pair = columns.substr(at, end - at);
    size_t space = pair.find(' ');
    std::string name = pair.substr(0, space), declared = pair.substr(space + 1);
    create += (first ? "" : ", ") + name + " " + storageType(declared);
    comments +=
        std::string("COMMENT ON COLUMN \"") + table + "\"." + name + " IS '" + declared + "';\n";
    first = false;
    at = end + 2;
  }
  return create + ");\n" + comments;
}

std::string tableDefinitions() {
  std::string sql;
  for (const auto& t : kTables) sql += tableDefinition(t.table, t.columns);
  return sql;
}

// Version 1: the tables, their keys and the behaviour of the status and object-access tables.
const char* const kVersion1Behaviour = R"SQL(
CREATE TABLE "#USERS"(USERID TEXT PRIMARY KEY, SALT BYTEA, HASH BYTEA,
  ITERATIONS INTEGER, FLAGS INTEGER);
CREATE INDEX "#TNODELST_LIST" ON "O4SRV.TNODELST"(NODELIST);
ALTER TABLE "O4SRV.ISITSTSH" ADD CONSTRAINT "#ISITSTSH_KEY"
  UNIQUE(SITNAME, ORIGINNODE, ATOMIZE);
CREATE TABLE "#ACKEXPIRY"(SITNAME TEXT, ORIGINNODE TEXT, ATOMIZE TEXT,
  ACKED BIGINT, EXPIRE BIGINT, PRIMARY KEY(SITNAME, ORIGINNODE, ATOMIZE));

-- The leading digits of a text as a number, 0 when it has none (an expiry count).
CREATE FUNCTION "#LEADING_NUMBER"(value TEXT) RETURNS BIGINT LANGUAGE SQL IMMUTABLE AS $$
  SELECT CASE WHEN length(trim(value)) >= 16 THEN 0
    ELSE coalesce(CAST(substring(trim(value) FROM '^[+-]?[0-9]+') AS BIGINT), 0) END
$$;

-- Whether a status change applies to the current status it finds.
CREATE FUNCTION "#STATUS_APPLIES"(incoming TEXT, present TEXT) RETURNS BOOLEAN
  LANGUAGE SQL IMMUTABLE AS $$
  SELECT (incoming = 'A' AND present = 'Y') OR (incoming = 'E' AND present = 'A')
    OR (incoming = 'N' AND present IN ('Y','A'))
$$;

CREATE FUNCTION "#TSITSTSH_EXPIRY"() RETURNS TRIGGER LANGUAGE plpgsql AS $$
DECLARE
  item TEXT := coalesce(NEW.ATOMIZE, '');
BEGIN
  DELETE FROM "#ACKEXPIRY" e WHERE e.SITNAME = NEW.SITNAME
    AND e.ORIGINNODE = NEW.ORIGINNODE AND e.ATOMIZE = item
    AND (NEW.DELTASTAT = 'Y' OR EXISTS (SELECT 1 FROM "O4SRV.ISITSTSH" s
      WHERE s.SITNAME = NEW.SITNAME AND s.ORIGINNODE = NEW.ORIGINNODE
        AND s.ATOMIZE = item AND "#STATUS_APPLIES"(NEW.DELTASTAT, s.DELTASTAT)));
  INSERT INTO "#ACKEXPIRY" SELECT NEW.SITNAME, NEW.ORIGINNODE, item,
      CAST(extract(epoch FROM now()) AS BIGINT), "#LEADING_NUMBER"(NEW.GBLTMSTMP)
    WHERE NEW.DELTASTAT = 'A' AND "#LEADING_NUMBER"(NEW.GBLTMSTMP) > 0
      AND EXISTS (SELECT 1 FROM "O4SRV.ISITSTSH" s WHERE s.SITNAME = NEW.SITNAME
        AND s.ORIGINNODE = NEW.ORIGINNODE AND s.ATOMIZE = item AND s.DELTASTAT = 'Y')
    ON CONFLICT DO NOTHING;
  RETURN NEW;
END $$;
CREATE TRIGGER "#TSITSTSH_EXPIRY" BEFORE INSERT ON "O4SRV.TSITSTSH"
  FOR EACH ROW EXECUTE FUNCTION "#TSITSTSH_EXPIRY"();

CREATE FUNCTION "#TSITSTSH_APPLY"() RETURNS TRIGGER LANGUAGE plpgsql AS $$
DECLARE
  item TEXT := coalesce(NEW.ATOMIZE, '');
BEGIN
  IF NEW.DELTASTAT = 'Y' THEN
    INSERT INTO "O4SRV.ISITSTSH" VALUES(NEW.SITNAME, NEW.ORIGINNODE, item, NEW.TYPE,
      NEW.NODE, 'Y', NEW.RESULTS, NEW.LCLTMSTMP, NEW.GBLTMSTMP, NEW.LOCFLAG)
    ON CONFLICT (SITNAME, ORIGINNODE, ATOMIZE) DO UPDATE SET TYPE = EXCLUDED.TYPE,
      NODE = EXCLUDED.NODE, DELTASTAT = 'Y', RESULTS = EXCLUDED.RESULTS,
      LCLTMSTMP = EXCLUDED.LCLTMSTMP, GBLTMSTMP = EXCLUDED.GBLTMSTMP,
      LOCFLAG = EXCLUDED.LOCFLAG;
  ELSIF NEW.DELTASTAT IN ('A','N','E') THEN
    UPDATE "O4SRV.ISITSTSH" s SET
      DELTASTAT = CASE NEW.DELTASTAT WHEN 'E' THEN 'Y' ELSE NEW.DELTASTAT END,
      RESULTS = NEW.RESULTS, LCLTMSTMP = NEW.LCLTMSTMP, GBLTMSTMP = NEW.GBLTMSTMP
    WHERE s.SITNAME = NEW.SITNAME AND s.ORIGINNODE = NEW.ORIGINNODE
      AND s.ATOMIZE = item AND "#STATUS_APPLIES"(NEW.DELTASTAT, s.DELTASTAT);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER "#TSITSTSH_APPLY" AFTER INSERT ON "O4SRV.TSITSTSH"
  FOR EACH ROW EXECUTE FUNCTION "#TSITSTSH_APPLY"();

CREATE FUNCTION "#TOBJACCL_RUN"() RETURNS TRIGGER LANGUAGE plpgsql AS $$
DECLARE
  stamp TEXT := '1' || to_char(now() AT TIME ZONE 'UTC', 'YYMMDDHH24MISS') || '000';
BEGIN
  IF NEW.OPERATION IN ('R','T') THEN
    INSERT INTO "O4SRV.ISITSTSH"(SITNAME, ORIGINNODE, ATOMIZE, TYPE, NODE,
      DELTASTAT, RESULTS, LCLTMSTMP, GBLTMSTMP, LOCFLAG)
    VALUES(NEW.OBJNAME, NEW.NODEL, '', '', NEW.NODEL,
      CASE NEW.OPERATION WHEN 'R' THEN 'S' ELSE 'P' END, '', stamp, stamp, '')
    ON CONFLICT (SITNAME, ORIGINNODE, ATOMIZE) DO UPDATE SET TYPE = EXCLUDED.TYPE,
      NODE = EXCLUDED.NODE, DELTASTAT = EXCLUDED.DELTASTAT,
      RESULTS = EXCLUDED.RESULTS, LCLTMSTMP = EXCLUDED.LCLTMSTMP,
      GBLTMSTMP = EXCLUDED.GBLTMSTMP, LOCFLAG = EXCLUDED.LOCFLAG;
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER "#TOBJACCL_RUN" AFTER INSERT ON "O4SRV.TOBJACCL"
  FOR EACH ROW EXECUTE FUNCTION "#TOBJACCL_RUN"();

-- The hub's time stamp of now plus offset seconds, in the database's local time (seeding).
CREATE FUNCTION hub_stamp(offset_seconds BIGINT) RETURNS TEXT LANGUAGE SQL STABLE AS $$
  SELECT '1' || to_char(localtimestamp + offset_seconds * interval '1 second',
                        'YYMMDDHH24MISS') || '000'
$$;
)SQL";

// Version 2: a change to the tables a hub-server caches tells every listener on the database.
const char* const kVersion2 = R"SQL(
CREATE FUNCTION "#HUB_CHANGED"() RETURNS TRIGGER LANGUAGE plpgsql AS $$
BEGIN
  PERFORM pg_notify('ksh_hub_changes', TG_TABLE_NAME);
  RETURN NULL;
END $$;
CREATE TRIGGER "#TNODELST_CHANGED" AFTER INSERT OR UPDATE OR DELETE ON "O4SRV.TNODELST"
  FOR EACH STATEMENT EXECUTE FUNCTION "#HUB_CHANGED"();
CREATE TRIGGER "#INODESTS_CHANGED" AFTER INSERT OR UPDATE OR DELETE ON "O4SRV.INODESTS"
  FOR EACH STATEMENT EXECUTE FUNCTION "#HUB_CHANGED"();
CREATE TRIGGER "#ISITSTSH_CHANGED" AFTER INSERT OR UPDATE OR DELETE ON "O4SRV.ISITSTSH"
  FOR EACH STATEMENT EXECUTE FUNCTION "#HUB_CHANGED"();
CREATE TRIGGER "#TTMPLSIT_CHANGED" AFTER INSERT OR UPDATE OR DELETE ON "O4SRV.TTMPLSIT"
  FOR EACH STATEMENT EXECUTE FUNCTION "#HUB_CHANGED"();
CREATE TRIGGER "#TMANOBJS_CHANGED" AFTER INSERT OR UPDATE OR DELETE ON "O4SRV.TMANOBJS"
  FOR EACH STATEMENT EXECUTE FUNCTION "#HUB_CHANGED"();
)SQL";

// Version 3: the audit trail, written by the data server with every change a client makes.
std::string version3() {
  return tableDefinition(
             "O4SRV.TAUDIT",
             "LCLTMSTMP CHAR(16), USERID CHAR(16), CLIENT VARCHAR(64), METHOD CHAR(32), "
             "TARGET VARCHAR(256), DETAIL VARCHAR(512), RESULT INTEGER") +
         "CREATE INDEX \"#TAUDIT_TIME\" ON \"O4SRV.TAUDIT\"(lcltmstmp);\n";
}

// Version 4: the nodes' installed applications are cached with the nodes; situation status is
// read from the table on every request, so its changes need no notice.
const char* const kVersion4 = R"SQL(
DROP TRIGGER "#ISITSTSH_CHANGED" ON "O4SRV.ISITSTSH";
CREATE TRIGGER "#SYSAPPLS_CHANGED" AFTER INSERT OR UPDATE OR DELETE ON "SYSTEM.SYSAPPLS"
  FOR EACH STATEMENT EXECUTE FUNCTION "#HUB_CHANGED"();
)SQL";

// Version 5: a change to the users tells every listener, so that no process goes on answering a
// log-on from what it remembers after another changed or disabled the user.
const char* const kVersion5 = R"SQL(
CREATE TRIGGER "#USERS_CHANGED" AFTER INSERT OR UPDATE OR DELETE ON "#USERS"
  FOR EACH STATEMENT EXECUTE FUNCTION "#HUB_CHANGED"();
)SQL";

}  // namespace

const char* const HDS_PgChangeChannel = "ksh_hub_changes";
const char* const HDS_PgNodeStatusTable = "O4SRV.INODESTS";
const char* const HDS_PgNodeListTable = "O4SRV.TNODELST";
const char* const HDS_PgUserTable = "#USERS";

std::string HDS_PgSchemaStep(int version) {
  switch (version) {
    case 1:
      return tableDefinitions() + kVersion1Behaviour;
    case 2:
      return kVersion2;
    case 3:
      return version3();
    case 4:
      return kVersion4;
    case 5:
      return kVersion5;
    default:
      return std::string();
  }
}
