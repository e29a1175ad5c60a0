// soap/service_description.h: the service description (WSDL 1.1, document/literal) of the CT
// methods, written from the method table and the method contracts. Stateless; any thread.
#ifndef KSH_SOAP_SERVICE_DESCRIPTION_H
#define KSH_SOAP_SERVICE_DESCRIPTION_H

class WSQL_ResponseBuffer;

// Namespaces the description names: its own, and the two of a success reply.
extern const char WSQL_ServiceNamespace[];
extern const char WSQL_ReplyNamespace[];
extern const char WSQL_RowsNamespace[];

// Appends the whole description to out, naming address (an absolute URL, escaped here) as the
// SOAP endpoint. 0, or 1 when memory ran out (out then holds a part).
int WSQL_WriteServiceDescription(WSQL_ResponseBuffer* out, const char* address);

#endif
