// dataserver/data_server.h: what the SQL client sees of the data server: the registry of hubs
// (hub_store.h), statements translated once and remembered per hub, and runs of a translation
// (statement_run.h). The client never calls an engine itself. Callable from any thread.
#ifndef KSH_DATASERVER_DATA_SERVER_H
#define KSH_DATASERVER_DATA_SERVER_H

#include <memory>
#include <string>

#include "dataserver/hub_store.h"
#include "dataserver/statement_run.h"
#include "dataserver/translator.h"

// The translation of text on hub, remembered for the next time the same text comes. 0, or the
// translator's status with *error set (the failure is traced).
int HDS_Prepare(HDS_Hub* hub, const char* text, std::shared_ptr<const HDS_Translation>* out,
                std::string* error);

// Reads the script file at path and runs it on hub (seeding; never client input). 0, or 8 with
// *error set (traced with the file name).
int HDS_ExecuteScriptFile(HDS_Hub* hub, const char* path, std::string* error);

#endif
