// dataserver/hub_time.cpp: the hub's time stamp of now.
#include "dataserver/hub_time.h"

#include <time.h>

#include "platform/bss1.h"

std::string HDS_HubStamp() {
  return HDS_HubStampOf(time(nullptr));
}

std::string HDS_HubStampOf(long long seconds) {
  time_t when = time_t(seconds);
  struct tm t;
  localtime_r(&when, &t);
  char stamp[17];
  BSS1_HubStamp(&t, stamp);
  return stamp;
}
