// dataserver/statement_run.h: one open of a translated statement on a hub: the pooled connection
// it runs on, the engine's statement, and the rows it answers, copied into `sqlda` descriptors.
// Statements on the command tables run their command first. A change opened with an audit entry
// writes its audit row in its own transaction. Used by one thread at a time.
#ifndef KSH_DATASERVER_STATEMENT_RUN_H
#define KSH_DATASERVER_STATEMENT_RUN_H

#include <string>

#include "dataserver/audit_log.h"
#include "dataserver/hub_store.h"
#include "dataserver/translator.h"
#include "platform/sql1.h"

class HDS_Run {
 public:
  HDS_Run() = default;
  HDS_Run(const HDS_Run&) = delete;
  HDS_Run& operator=(const HDS_Run&) = delete;
  ~HDS_Run() { finish(); }

  // Binds input (the markers' values; may be null when there are none) and runs translation on
  // hub up to its first row, or to its end for a change. 0, or a status with *error set (the
  // run is then finished). hub and translation must outlive the run.
  // With audit (may be null), a change (HDS_IsChange) and its row of the audit trail (result 0)
  // are one transaction: both are made or neither. A change that fails leaves the audit row of
  // its failure instead (its status as the result), written on its own.
  int start(HDS_Hub* hub, const HDS_Translation* translation, const sqlda* input,
            const HDS_AuditEntry* audit, std::string* error);
  // The next row into output: 0, SQL1_END_OF_ROWS, or a failure with *error set.
  int next(sqlda* output, std::string* error);
  // Ends the rows and gives the connection back; harmless when not started.
  void finish();

 private:
  int attempt(HDS_Hub* hub, const HDS_Translation* translation, const sqlda* input,
              const HDS_AuditEntry* audit, std::string* error);
  int control(const char* text, std::string* error);
  int begin(std::string* error);
  int commit(const HDS_AuditEntry& audit, std::string* error);
  int failure(int status, std::string* error);
  int bindAll(std::string* error);
  std::string paramText(int index) const;
  int runCommand(std::string* error);
  void copyRow(sqlda* output);

  HDS_Hub* _hub = nullptr;
  const HDS_Translation* _translation = nullptr;
  const sqlda* _input = nullptr;
  HDS_Connection* _connection = nullptr;
  HDS_Statement* _statement = nullptr;
  bool _rowReady = false, _finished = false;
  bool _inTransaction = false;  // an audited change's transaction is open on _connection
};

// True when translation changes the hub: an insert, update or delete, or a select on a command
// table (it runs the command).
bool HDS_IsChange(const HDS_Translation& translation);

#endif
