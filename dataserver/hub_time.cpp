// dataserver/hub_time.cpp: the hub's time stamp of now.
#include "dataserver/hub_time.h"

#include <stdio.h>
#include <time.h>

std::string HDS_HubStamp() { return HDS_HubStampOf(time(nullptr)); }

std::string HDS_HubStampOf(long long seconds) {
  time_t when = time_t(seconds);
  struct tm t;
  localtime_r(&when, &t);
  char stamp[64];
  snprintf(stamp, sizeof stamp, "%d%02d%02d%02d%02d%02d%02d000", (t.tm_year / 100) % 10,
           t.tm_year % 100, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return stamp;
}
