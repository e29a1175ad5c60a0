// tests/command/fake_host.h: a host for the command's tests: the services answer from an
// in-memory hub (policies, activities, distributions, affinities) and record what they were asked.
#ifndef KSH_TESTS_COMMAND_FAKE_HOST_H
#define KSH_TESTS_COMMAND_FAKE_HOST_H

#include <map>
#include <string>
#include <vector>

struct FakePolicy {
  std::string name;
  std::string affinity;
  std::string text;
  std::vector<std::string> commands;  // one activity row per command; "-" = a row without CMD
  std::vector<std::string> nodes;     // distribution
};

struct FakeHost {
  bool loggedOn = true;
  int dynamicAffinity = 0;  // result of supportsDynamicAffinitySQL
  int basePathResult = 0;
  std::string basePath;      // given to the command when basePathResult is 0
  bool failQueries = false;  // issueSoapRequest fails
  bool failEncryption = false;
  int listFileResult = 0;
  std::vector<std::string> listFileNames;
  std::vector<std::string> policyFilter;  // when set, only these statements' kinds answer
  std::vector<FakePolicy> policies;
  std::map<std::string, std::string> productOfAffinity;  // "%IBM.KUX" -> "UX"
  std::vector<char> answers;  // overwrite answers, in order; 'q' once they run out
  // Recorded.
  std::vector<std::string> statements;
  std::vector<std::string> questions;
  int encryptedLines = 0;
};

extern FakeHost fake;

// A demo hub: UX, NT and LZ policies, one for all systems, one without affinity.
void ResetFakeHost(const std::string& basePath);
// Runs the command with the arguments (the command word is added in front). Returns the result;
// message receives the coded message.
int RunCommand(const std::vector<std::string>& arguments, std::string* message);

#endif
