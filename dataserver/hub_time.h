// dataserver/hub_time.h: the hub's time stamp, CYYMMDDHHMMSSmmm in local time (C is the century
// digit: 1 for the years 2000 to 2099). Callable from any thread.
#ifndef KSH_DATASERVER_HUB_TIME_H
#define KSH_DATASERVER_HUB_TIME_H

#include <string>

// The stamp of now (milliseconds are written as 000: rows are ordered by second).
std::string HDS_HubStamp();
// The same into stamp, NUL-terminated, without an allocation.
enum { HDS_HUB_STAMP_SIZE = 17 };
void HDS_HubStampNow(char (&stamp)[HDS_HUB_STAMP_SIZE]);
// The stamp of a time in seconds since the epoch.
std::string HDS_HubStampOf(long long seconds);

#endif
