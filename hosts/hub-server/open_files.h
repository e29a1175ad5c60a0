// hosts/hub-server/open_files.h: the process's open-file limit, raised to fit the connections
// the HTTP front may hold.
#ifndef KSH_HOSTS_HUB_SERVER_OPEN_FILES_H
#define KSH_HOSTS_HUB_SERVER_OPEN_FILES_H

// Raises the soft (and, when allowed, the hard) open-file limit to what maxConnections
// connections need beside the server's own files. When the limit stays below that, says so on
// standard error with the number of connections it allows. Returns the limit in force.
unsigned long RaiseOpenFileLimit(unsigned long maxConnections);

#endif
