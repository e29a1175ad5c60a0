// hosts/hub-server/demo_layout.h: lays out the demo hub in a working folder: the file directory
// with the web pages and the hub file, the sites file and the attribute files. Files already there
// are kept, so a user's edits survive a restart.
#ifndef KSH_HOSTS_HUB_SERVER_DEMO_LAYOUT_H
#define KSH_HOSTS_HUB_SERVER_DEMO_LAYOUT_H

#include <string>

// Copies every file under from into to (creating folders), keeping files that exist. 0, or 1 with
// the failing path in error.
int CopyTreeKeeping(const std::string& from, const std::string& to, std::string* error);

// The folder of the installed web pages and demo data (share/ksh beside the program's folder).
std::string ShareFolder();

// Lays out the demo in the current folder: HTML/ (pages and the hub file named hubFile),
// glb_site.txt and the attribute files of demo/. 0, or 1 with a message in error.
int LayOutDemo(const std::string& hubFile, std::string* error);

// A random password of 16 letters and digits from the system's random source; empty when the
// source cannot be read.
std::string MakePassword();

#endif
