// dataserver/ack_expiry.h: acknowledgements that expire. An acknowledgement row whose
// GBLTMSTMP holds a count of expiry units instead of a stamp is remembered in "#ACKEXPIRY" by the
// schema's triggers; once that time has passed, the event is raised again. Callable from any
// thread, each with its own connection.
#ifndef KSH_DATASERVER_ACK_EXPIRY_H
#define KSH_DATASERVER_ACK_EXPIRY_H

#include <string>

#include "dataserver/hub_store.h"

// Seconds of one expiry unit: KSH_ACK_EXPIRY_UNIT when set to a positive number, else 60 (the
// expiry of an acknowledgement counts minutes).
int HDS_AckExpiryUnit();

// Raises every acknowledged event whose expiry (acknowledged at + expire * unitSeconds) is at or
// before now (seconds since the epoch): a status row "Y" with a fresh stamp goes into TSITSTSH,
// and the triggers make it current. Each expiry is claimed once, also with concurrent callers.
// 0, or SQL1_STORAGE_ERROR with *error set.
int HDS_RaiseExpiredAcknowledgements(HDS_Connection* connection, HDS_Dialect dialect, long long now,
                                     int unitSeconds, std::string* error);

#endif
