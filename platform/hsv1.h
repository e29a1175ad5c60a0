// platform/hsv1.h: the hosting hub server's services that the web-services server calls back: the
// start call that hands over the local server record, and the configuration test. The host
// registers its implementations before it calls kshstart; both calls are thread safe once
// registered.
#ifndef KSH_PLATFORM_HSV1_H
#define KSH_PLATFORM_HSV1_H

enum : unsigned {
  HSV1_NAME_SIZE = 33,               // 32 characters and the terminator
  HSV1_FLAG_LOGON_SETTINGS = 0x100,  // with HSV1_FLAG_RECENT: the hub accepts the log-on settings
  HSV1_FLAG_RECENT = 0x10,
};

// The hosting server's record of the local server; owned by the host for the process lifetime.
struct HSV1_LocalServer {
  char managementServerName[HSV1_NAME_SIZE];  // the local management (hub) server name
  char serverName[HSV1_NAME_SIZE];            // the local server name (the hub's alias)
  unsigned flags;                             // HSV1_FLAG_ bits
};

// Fills the host's 8 bytes of hostData and the local server record; 0 on success.
typedef int (*HSV1_StartCall)(void* hostData, HSV1_LocalServer** localServer, void* reserved);
// 0 when the configuration variable name has the given value ("VALIDATE", "YES").
typedef int (*HSV1_ConfigTestCall)(const char* name, const char* value);

extern "C" {
// Registers the host's calls; either may be null to withdraw it.
void HSV1_Register(HSV1_StartCall start, HSV1_ConfigTestCall configTest);
// The registered start call; 8 when the host registered none.
int HSV1_Start(void* hostData, HSV1_LocalServer** localServer, void* reserved);
// The registered configuration test; 5 (not that value) when the host registered none.
int HSV1_ConfigTest(const char* name, const char* value);
}

#endif
