// dataserver/data_server.cpp: preparing statements through the hub's translation cache, and
// running script files.
#include "dataserver/data_server.h"

#include <fstream>
#include <sstream>

#include "platform/ras1.h"
#include "platform/sql1.h"

RAS1_DEFINE_UNIT(dataserver);

int HDS_Prepare(HDS_Hub* hub, const char* text, std::shared_ptr<const HDS_Translation>* out,
                std::string* error) {
  // A translation depends only on the text and the hub's metadata: repeated statements reuse it.
  std::shared_ptr<const HDS_Translation> translation = hub->translation(text);
  // One written with the node lists the engine then knew is made again once they may differ.
  if (translation != nullptr && translation->nodeListsRead &&
      translation->nodeListSerial != hub->engine().nodeListSerial())
    translation = nullptr;
  if (translation == nullptr) {
    unsigned long generation = hub->metadataGeneration();
    auto made = std::make_shared<HDS_Translation>();
    int rc = HDS_Translate(*hub, text, made.get(), error);
    if (rc != 0) {
      RAS1_TRACE(RAS1_ERROR, "Statement not translated, status %d: %s; statement: %s", rc,
                 error->c_str(), text);
      return rc;
    }
    translation = std::move(made);
    hub->rememberTranslation(text, translation, generation);
  }
  *out = std::move(translation);
  return 0;
}

int HDS_ExecuteScriptFile(HDS_Hub* hub, const char* path, std::string* error) {
  std::ifstream file(path ? path : "");
  if (!file) {
    RAS1_TRACE(RAS1_ERROR, "Script %s cannot be read", path ? path : "");
    *error = "script cannot be read";
    return SQL1_STORAGE_ERROR;
  }
  std::stringstream text;
  text << file.rdbuf();
  int rc = hub->executeScript(text.str(), error);
  if (rc != 0)
    RAS1_TRACE(RAS1_ERROR, "Script %s failed on hub %s: %s", path, hub->name().c_str(),
               error->c_str());
  return rc;
}
