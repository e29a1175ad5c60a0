// server/hosting_services.cpp: keeps the hosting server's calls the host registers. Registration
// happens before kshstart; the calls are then only read.
#include <atomic>

#include "platform/hsv1.h"

namespace {
std::atomic<HSV1_StartCall> startCall{nullptr};
std::atomic<HSV1_ConfigTestCall> configTestCall{nullptr};
}  // namespace

extern "C" void HSV1_Register(HSV1_StartCall start, HSV1_ConfigTestCall configTest) {
  startCall.store(start);
  configTestCall.store(configTest);
}

extern "C" int HSV1_Start(void* hostData, HSV1_LocalServer** localServer, void* reserved) {
  HSV1_StartCall call = startCall.load();
  return call != nullptr ? call(hostData, localServer, reserved) : 8;
}

extern "C" int HSV1_ConfigTest(const char* name, const char* value) {
  HSV1_ConfigTestCall call = configTestCall.load();
  return call != nullptr ? call(name, value) : 5;
}
