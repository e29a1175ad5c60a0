// soap/method_contract.h: what each CT method of the method table takes from a client: its request
// elements, their shape, whether the server refuses the request without them, and a line of help.
// The service description (WSDL) is written from this table and the console builds its composers
// from that description, so the parser, the contract and the console cannot disagree. Constant
// data; any thread.
#ifndef KSH_SOAP_METHOD_CONTRACT_H
#define KSH_SOAP_METHOD_CONTRACT_H

#include <stddef.h>
#include <stdint.h>

// How an element's value is written.
enum WSQL_ElementShape : uint8_t {
  WSQL_SHAPE_TEXT,     // a text value
  WSQL_SHAPE_YESNO,    // Y or N (the first character counts)
  WSQL_SHAPE_FILTER,   // COLUMN;OP;VALUE
  WSQL_SHAPE_PARMA,    // NAME;VALUE
  WSQL_SHAPE_MARKUP,   // text or child elements, taken as written
  WSQL_SHAPE_ROW,      // "column" children, each with a "name" attribute and the value
  WSQL_SHAPE_REQUEST,  // one part of an assembled document ("id" and "endpoint" attributes)
  WSQL_SHAPE_KEY,      // a text value with a "match" attribute
};

struct WSQL_ContractElement {
  const char* name;  // the element name, compared exactly by the parser
  WSQL_ElementShape shape;
  bool repeats;      // every occurrence is read, not only the first
  const char* help;  // one sentence for the description and the console
};

struct WSQL_MethodElement {
  const WSQL_ContractElement* element;
  bool required;  // the server answers a fault when it is missing, whatever else is given
};

struct WSQL_MethodContract {
  const char* method;                  // a name of CTMethods
  const char* summary;                 // one or two sentences
  bool persistable;                    // takes the persist="yes" attribute and a handle to continue
  const WSQL_MethodElement* elements;  // in the order a composer shows them; ends with null
};

// One contract per row of CTMethods, in the same order; WSQL_MethodContractCount rows.
extern const WSQL_MethodContract WSQL_MethodContracts[];
extern const size_t WSQL_MethodContractCount;

// The contract of the method named exactly name, or null.
const WSQL_MethodContract* WSQL_FindMethodContract(const char* name);

#endif
