// soap/soap_parser.h: reads the body of a SOAP request into a document and fills the request
// record and the action from the message's elements. Runs on the request's thread; the document
// and the connection are used by that thread only.
#ifndef KSH_SOAP_SOAP_PARSER_H
#define KSH_SOAP_SOAP_PARSER_H

#include "foundation/status.h"
#include "soap/request_record.h"

class KSH_XML;
class WSQL_HttpServer;
class WSQL_Hub;

// Parses body (length bytes; null means no body) into document (the caller's empty document),
// finds the CT method and fills req (zero-filled by the caller) and *action (null on entry; it
// receives the method's default action or the client's "action" element). The record's texts
// point into document afterwards, so the document must outlive the request start; the action
// points into the document or at a constant of the CT method table. hub is unused.
// Returns 0, 1 when the message is in error (a client fault is recorded on conn), or 8 for a fault
// caught while parsing (a server fault is recorded on conn). Texts in recorded faults are the
// client's own and are escaped by the connection when the fault is written.
STC1_ WSQL_ParseSoapRequest(WSQL_HttpServer* conn, WSQL_Hub* hub, char*& body,
                            unsigned long* length, WSQL_Request_t* req, const char** action,
                            KSH_XML* document);

#endif
