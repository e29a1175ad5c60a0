// dataserver/hub_time.cpp: the hub's time stamp of now.
#include "dataserver/hub_time.h"

#include <string.h>
#include <time.h>

#include "platform/bss1.h"

std::string HDS_HubStamp() {
  char stamp[HDS_HUB_STAMP_SIZE];
  HDS_HubStampNow(stamp);
  return stamp;
}

// localtime_r takes the C library's time-zone lock on every call, and every change a client
// makes stamps its audit row: each thread keeps the stamp of the second it made last.
void HDS_HubStampNow(char (&stamp)[HDS_HUB_STAMP_SIZE]) {
  thread_local time_t second = -1;
  thread_local char made[HDS_HUB_STAMP_SIZE];
  time_t now = time(nullptr);
  if (now != second) {
    struct tm t;
    localtime_r(&now, &t);
    BSS1_HubStamp(&t, made);
    second = now;
  }
  memcpy(stamp, made, sizeof made);
}

std::string HDS_HubStampOf(long long seconds) {
  time_t when = time_t(seconds);
  struct tm t;
  localtime_r(&when, &t);
  char stamp[17];
  BSS1_HubStamp(&t, stamp);
  return stamp;
}
