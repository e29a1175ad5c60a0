// foundation/status.h: the unsigned status most operations return, and the values that cross
// subsystems. 0 is success; everything else is a reason a caller can act on.
#ifndef KSH_FOUNDATION_STATUS_H
#define KSH_FOUNDATION_STATUS_H

typedef unsigned int STC1_;

enum : STC1_ {
  KSH_OK = 0,
  KSH_MESSAGE_ERROR = 1,  // message or parse error in a request; input binding failed
  KSH_NO_ELEMENT = 2,     // no memory for a list element; nothing open; stale handle
  KSH_NOT_FOUND = 5,      // not found, nothing current, end of file, not in the catalog
  KSH_REFUSED = 6,        // XML parse failure; refused by an access list; reply not sent
  KSH_NO_ROOM = 7,        // out of memory or no room in a fixed buffer
  KSH_FAULT = 8,          // fault caught in a guarded region; file cannot be used
  KSH_STEP_FAILED = 9,    // a step of the export command failed
  KSH_NO_TRANSFORM = 10,  // style sheet transformation not available
  KSH_HUB_TOO_OLD = 107,  // hub without the validation flag
  KSH_TIMED_OUT = 145,    // a timed event wait expired
  KSH_COMM_FIRST = 150,   // communication failures: the hub forgets its data-server path
  KSH_COMM_LAST = 199,
  KSH_END_OF_ROWS = 514,  // end of rows, treated as success
  KSH_CANCELLED = 1009,   // request cancelled
  // Tried on an I/O thread and may wait: to be run again on a worker. Far from every status a
  // call below returns (a blank user id's log-on refusal is 1010), and honoured only where the
  // request must not wait.
  KSH_ON_WORKER = 0x7fff0001,
};

inline bool KSH_IsCommFailure(STC1_ rc) {
  return rc >= KSH_COMM_FIRST && rc <= KSH_COMM_LAST;
}

#endif
