// tests/platform/component_loader_test.cpp: binding entries of loadable components, and the
// component registry.
#include <stdio.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/bss1.h"
#include "platform/cnt1.h"

namespace {

// Loads small shared components by name and calls through the address that comes back, then checks
// the registry of component names. The loader tests set KSH_COMPONENT_PATH before loading and
// clear it at the end, because the setting belongs to the process and would steer later loads.
// AnswerFunction is the type the untyped address is cast to, so it must agree with the component's
// own entry.
typedef int (*AnswerFunction)(int);

TEST(ComponentLoader, BindsAnEntryFromTheComponentPath) {
  // The first folder does not exist, so the search has to go on past it to the second.
  BSS1_SetEnv("KSH_COMPONENT_PATH", "/nonexistent:" KSH_TEST_COMPONENT_DIR);
  void* function = nullptr;
  char errorText[CNT1_ERROR_TEXT_SIZE];
  ASSERT_EQ(0, CNT1_Load("ksh_test_component", "kshTestAnswer", &function, errorText)) << errorText;
  ASSERT_NE(nullptr, function);
  // The entry adds its argument to 42, so 3 gives 45; a wrong binding would not.
  EXPECT_EQ(45, reinterpret_cast<AnswerFunction>(function)(3));
  BSS1_SetEnv("KSH_COMPONENT_PATH", nullptr);
}

TEST(ComponentLoader, FindsAComponentBesideTheLibrary) {
  BSS1_SetEnv("KSH_COMPONENT_PATH", "");
  void* function = nullptr;
  char errorText[CNT1_ERROR_TEXT_SIZE];
  ASSERT_EQ(0, CNT1_Load("ksh_test_beside", "kshTestAnswer", &function, errorText)) << errorText;
  EXPECT_EQ(42, reinterpret_cast<AnswerFunction>(function)(0));
  BSS1_SetEnv("KSH_COMPONENT_PATH", nullptr);
}

TEST(ComponentLoader, FailuresLeaveNoFunctionAndSayWhy) {
  BSS1_SetEnv("KSH_COMPONENT_PATH", KSH_TEST_COMPONENT_DIR);
  // clang-format off
  static const struct {
    const char* component;
    const char* entry;
    const char* reasonPart;
  } kCases[] = {
      /* component              entry            reason contains */
      {"KSHNOSUCH", "KFARSVTN", "libKSHNOSUCH.so"},
      {"ksh_test_component", "noSuchEntry", "noSuchEntry"},
      {"../tests/components/ksh_test_component", "kshTestAnswer", "invalid component name"},
      {"", "kshTestAnswer", "required"},
  };
  // clang-format on
  for (const auto& c : kCases) {
    // Starts as a non-null address, so the null check below proves that the loader cleared it on
    // failure.
    void* function = reinterpret_cast<void*>(&CNT1_Load);
    char errorText[CNT1_ERROR_TEXT_SIZE] = "";
    EXPECT_NE(0, CNT1_Load(c.component, c.entry, &function, errorText)) << c.component;
    EXPECT_EQ(nullptr, function) << c.component;
    EXPECT_NE(nullptr, strstr(errorText, c.reasonPart)) << c.component << ": " << errorText;
  }
  BSS1_SetEnv("KSH_COMPONENT_PATH", nullptr);
}

TEST(ComponentRegistry, RecordsRegisteredNames) {
  // A new name on every run, so that repeated runs in one process start unregistered.
  static int run = 0;
  std::string name = "bulkexportpcy" + std::to_string(++run);
  char record[64] = {};
  snprintf(record, sizeof record, "%s", name.c_str());
  EXPECT_EQ(0, CNT1_IsRegistered(name.c_str()));
  kglcnmnt(record, nullptr);
  kglcnmnt(record, nullptr);  // registering twice is harmless
  EXPECT_EQ(1, CNT1_IsRegistered(name.c_str()));
  name[0] = 'B';
  EXPECT_EQ(1, CNT1_IsRegistered(name.c_str()));  // names compare ignoring case
  // The whole name must match: this is only the front part of the name registered above.
  EXPECT_EQ(0, CNT1_IsRegistered("bulkexport"));
  kglcnmnt(nullptr, nullptr);
  kglercm();
  kglerdm();
}

}  // namespace
