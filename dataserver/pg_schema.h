// dataserver/pg_schema.h: the hub's schema in a PostgreSQL database, one step per version: step 1
// creates the tables of version 1 on an empty database, step n upgrades version n-1 to n.
#ifndef KSH_DATASERVER_PG_SCHEMA_H
#define KSH_DATASERVER_PG_SCHEMA_H

#include <string>

// The version this program writes and reads; a database of a newer version is refused.
enum : int { HDS_PG_SCHEMA_VERSION = 5 };

// The SQL of one step (no values; run in the same transaction as the version row's update);
// empty for a version this program does not know.
std::string HDS_PgSchemaStep(int version);

// The notification channel on which the schema's triggers announce changes to cached tables;
// each notice carries the changed table's name.
extern const char* const HDS_PgChangeChannel;
extern const char* const HDS_PgNodeStatusTable;
extern const char* const HDS_PgNodeListTable;
extern const char* const HDS_PgUserTable;

#endif
