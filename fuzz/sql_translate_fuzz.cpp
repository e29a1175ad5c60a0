// fuzz/sql_translate_fuzz.cpp: any text as a statement of the hub's dialect, translated against
// the demo hub's tables. A refusal names its reason; every statement that is accepted must
// prepare in the hub's storage engine.
#include <memory>
#include <string>

#include "dataserver/engine.h"
#include "dataserver/hub_store.h"
#include "dataserver/translator.h"
#include "fuzz/fuzz_support.h"

namespace {

// A connection of the fuzzer's own to the hub's store, replaced now and then: a connection keeps
// every statement it prepared, and the fuzzer makes millions of different ones.
HDS_Connection* connectionFor(const HDS_Hub& hub) {
  static std::unique_ptr<HDS_Engine> engine = HDS_NewEngine(hub.engine().location());
  static std::unique_ptr<HDS_Connection> connection;
  static unsigned uses = 0;
  if (connection == nullptr || ++uses % 4096 == 0) {
    connection.reset();
    std::string error;
    connection = engine->connect(&error);
    FUZZ_CHECK(connection != nullptr, "no connection: %s", error.c_str());
  }
  return connection.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)FuzzDemoHub();
  static std::shared_ptr<HDS_Hub> hub = HDS_FindHub("HUB_FUZZ");
  FUZZ_CHECK(hub != nullptr, "no demo hub");
  std::string text(reinterpret_cast<const char*>(data), size);
  HDS_Translation translation;
  std::string error;
  int rc = HDS_Translate(*hub, text, &translation, &error);
  if (rc != 0) {
    FUZZ_CHECK(!error.empty(), "refused with %d and no reason: %s", rc, text.c_str());
    return 0;
  }
  HDS_Statement* statement = connectionFor(*hub)->statement(translation.sql, &error);
  FUZZ_CHECK(statement != nullptr, "accepted but does not prepare (%s):\n%s\n=> %s", error.c_str(),
             text.c_str(), translation.sql.c_str());
  return 0;
}
