// hosts/hub-server/local_hub.h: the local hub's embedded data server, owned by the host from
// before kshstart until after the server has stopped.
#ifndef KSH_HOSTS_HUB_SERVER_LOCAL_HUB_H
#define KSH_HOSTS_HUB_SERVER_LOCAL_HUB_H

#include <string>

#include "library.h"

// Fills the local server record (KSH_HUB_NAME, default "HUB_DEMO"; KSH_HUB_SERVER, default the hub
// name) and registers the hub's data server on its database (KSH_HUB_DATABASE, default "hub.db"
// in the working folder). In demo mode a new database is seeded with the demo data set and the
// password of KSH_DEMO_PASSWORD. 0, or 1 with a message in error.
int OpenLocalHub(const KshLibrary& ksh, bool demo, HSV1_LocalServer* local, std::string* error);
// Unregisters the local hub's data server.
void CloseLocalHub(const KshLibrary& ksh);

// Demo mode only: makes the local hub's data server fail its next calls with a communication
// failure, as a broken connection would, so that reconnection can be tried from outside. The
// failure comes from KSH_DEMO_FAILURE ("STATUS:COUNT", status 150 to 199; default 160:1).
// Prints one line on stdout once the failure holds ("hub-server: the next COUNT data-server calls
// of hub NAME fail with status STATUS"). Returns 0, or 1 when the setting is malformed (nothing
// is injected).
int InjectDemoFailure(const KshLibrary& ksh);

#endif
