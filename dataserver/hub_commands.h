// dataserver/hub_commands.h: the commands a select on a command table runs: a console message is
// logged in O4SRV.TMSGLOG (CLACTLCL), a threshold override is stored in O4SRV.TOVRRIDE (CLACTRMT).
// Runs on the caller's connection.
#ifndef KSH_DATASERVER_HUB_COMMANDS_H
#define KSH_DATASERVER_HUB_COMMANDS_H

#include <string>

#include "dataserver/engine.h"

// command: HDS_COMMAND_CONSOLE or HDS_COMMAND_THRESHOLD; text is CLCMD, user is ACTSECURE.
// 0, SQL1_UNSUPPORTED for a command of another form, or SQL1_STORAGE_ERROR; *error says why.
int HDS_RunCommand(HDS_Connection* connection, int command, const std::string& text,
                   const std::string& user, std::string* error);

#endif
