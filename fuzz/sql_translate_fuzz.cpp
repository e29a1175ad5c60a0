// fuzz/sql_translate_fuzz.cpp: any text as a statement of the hub's dialect, translated against
// the demo hub's tables. A refusal names its reason; every statement that is accepted must
// prepare in the storage engine, with one parameter per value the translation holds.
#include <sqlite3.h>

#include <string>

#include "dataserver/ds_hub.h"
#include "dataserver/ds_translate.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)FuzzDemoHub();
  static std::shared_ptr<DS_Hub> hub = DS_FindHub("HUB_FUZZ");
  FUZZ_CHECK(hub != nullptr, "no demo hub");
  std::string text(reinterpret_cast<const char*>(data), size);
  DS_Translation translation;
  std::string error;
  int rc = DS_Translate(*hub, text, &translation, &error);
  if (rc != 0) {
    FUZZ_CHECK(!error.empty(), "refused with %d and no reason: %s", rc, text.c_str());
    return 0;
  }
  DS_Connection* connection = hub->acquire(&error);
  FUZZ_CHECK(connection != nullptr, "no connection: %s", error.c_str());
  sqlite3_stmt* statement = nullptr;
  int prepared = sqlite3_prepare_v2(connection->db, translation.sql.c_str(), -1, &statement, nullptr);
  std::string message = sqlite3_errmsg(connection->db);
  int parameters = statement != nullptr ? sqlite3_bind_parameter_count(statement) : 0;
  sqlite3_finalize(statement);
  hub->release(connection);
  FUZZ_CHECK(prepared == SQLITE_OK, "accepted but does not prepare (%s):\n%s\n=> %s", message.c_str(),
             text.c_str(), translation.sql.c_str());
  FUZZ_CHECK(parameters <= static_cast<int>(translation.params.size()),
             "%d parameters in the engine's text, %zu values:\n%s\n=> %s", parameters,
             translation.params.size(), text.c_str(), translation.sql.c_str());
  return 0;
}
