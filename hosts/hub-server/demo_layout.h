// hosts/hub-server/demo_layout.h: lays out the demo hub in a working folder: the file directory
// with the web pages and the hub file, the sites file and the attribute files. Pages and attribute
// files are refreshed when the build's copy is newer; the hub file and the sites file, which an
// administrator changes in place, are kept once they exist (so is the database, seeded elsewhere).
#ifndef KSH_HOSTS_HUB_SERVER_DEMO_LAYOUT_H
#define KSH_HOSTS_HUB_SERVER_DEMO_LAYOUT_H

#include <string>

// Copies every file under from into to (creating folders) where to has no such file or an older
// one; a copy takes its source's modification time, so one edited in place is newer and kept
// until the source changes. 0, or 1 with the failing path in error.
int CopyTreeRefreshing(const std::string& from, const std::string& to, std::string* error);

// The folder of the installed web pages and demo data (share/ksh beside the program's folder).
std::string ShareFolder();

// Lays out the demo in the current folder: the file directory fileDirectory (pages and the hub
// file named hubFile; created with its parents), glb_site.txt and the attribute files of demo/ in
// ATTRLIB. 0, or 1 with a message in error.
int LayOutDemo(const std::string& fileDirectory, const std::string& hubFile, std::string* error);

// A random password of 16 letters and digits from the system's random source; empty when the
// source cannot be read.
std::string MakePassword();

#endif
