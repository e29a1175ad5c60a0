// soap/service_description.cpp: writes the WSDL of the CT methods. Request elements live in no
// namespace, as the parser compares their names exactly; the success reply is the Success element
// of the reply namespace, holding TABLE elements whose rows are open content. Stateless.
#include "soap/service_description.h"

#include <string.h>

#include "foundation/markup.h"
#include "server/http_server.h"
#include "soap/method_contract.h"
#include "soap/request_record.h"

// Builds the WSDL text by appending fixed fragments and table-driven pieces to a response buffer.
// WSQL_WriteServiceDescription opens the root element, then runs the types, messages, port type
// and binding writers in turn and closes with the service and its endpoint. These writers walk
// CTMethods in the same order and join their sections purely by matching names, so a name pattern
// changed in one must change in the others. They share a single Writer, whose latched failure lets
// them run on without checking for errors until the status is read at the end.
const char WSQL_ServiceNamespace[] = "urn:lumbra-soap:service";
// The same URI is spelled out as a targetNamespace in kReplySchemas. Change both together, or the
// reply prefix, bound to this constant, no longer reaches the Success element declared there.
const char WSQL_ReplyNamespace[] = "http://soapcheck.example.test/";
// Also repeated as a literal in kReplySchemas, where the refs rows:ROW and rows:Situation resolve
// only while the rows prefix is bound to that schema's targetNamespace.
const char WSQL_RowsNamespace[] = "urn:lumbra-soap:attributes";

namespace {

// Named types of the request schema, one per element shape.
const char kRequestTypes[] =
    "      <xsd:simpleType name=\"Filter\">\n"
    "        <xsd:annotation><xsd:documentation>COLUMN;OP;VALUE</xsd:documentation>"
    "</xsd:annotation>\n"
    "        <xsd:restriction base=\"xsd:string\"><xsd:pattern value=\"[^;]*;[^;]*;.*\"/>"
    "</xsd:restriction>\n"
    "      </xsd:simpleType>\n"
    "      <xsd:simpleType name=\"Parma\">\n"
    "        <xsd:annotation><xsd:documentation>NAME;VALUE</xsd:documentation></xsd:annotation>\n"
    "        <xsd:restriction base=\"xsd:string\"><xsd:pattern value=\"[^;]*;.*\"/>"
    "</xsd:restriction>\n"
    "      </xsd:simpleType>\n"
    "      <xsd:simpleType name=\"YesNo\">\n"
    "        <xsd:restriction base=\"xsd:string\"><xsd:pattern value=\"[YyNn].*\"/>"
    "</xsd:restriction>\n"
    "      </xsd:simpleType>\n"
    "      <xsd:complexType name=\"Row\">\n"
    "        <xsd:sequence>\n"
    "          <xsd:element name=\"column\" minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
    "            <xsd:complexType><xsd:simpleContent><xsd:extension base=\"xsd:string\">\n"
    "              <xsd:attribute name=\"name\" type=\"xsd:string\" use=\"required\"/>\n"
    "            </xsd:extension></xsd:simpleContent></xsd:complexType>\n"
    "          </xsd:element>\n"
    "        </xsd:sequence>\n"
    "      </xsd:complexType>\n"
    "      <xsd:complexType name=\"SubRequest\" mixed=\"true\">\n"
    "        <xsd:sequence><xsd:any processContents=\"lax\" minOccurs=\"0\" "
    "maxOccurs=\"unbounded\"/></xsd:sequence>\n"
    "        <xsd:attribute name=\"id\" type=\"xsd:string\"/>\n"
    "        <xsd:attribute name=\"endpoint\" type=\"xsd:anyURI\"/>\n"
    "      </xsd:complexType>\n"
    "      <xsd:complexType name=\"Key\">\n"
    "        <xsd:simpleContent><xsd:extension base=\"xsd:string\">\n"
    "          <xsd:attribute name=\"match\" type=\"xsd:string\"/>\n"
    "        </xsd:extension></xsd:simpleContent>\n"
    "      </xsd:complexType>\n";

// The success reply: Success around TABLE elements (and whatever an assembled document holds);
// a TABLE names its object and holds DATA, whose ROW elements hold one element per column.
const char kReplySchemas[] =
    "    <xsd:schema targetNamespace=\"http://soapcheck.example.test/\" "
    "elementFormDefault=\"qualified\">\n"
    "      <xsd:element name=\"Success\">\n"
    "        <xsd:annotation><xsd:documentation>The reply of every CT method: the TABLE elements "
    "of its requests, or the document it assembled.</xsd:documentation></xsd:annotation>\n"
    "        <xsd:complexType mixed=\"true\">\n"
    "          <xsd:sequence><xsd:any processContents=\"lax\" minOccurs=\"0\" "
    "maxOccurs=\"unbounded\"/></xsd:sequence>\n"
    "        </xsd:complexType>\n"
    "      </xsd:element>\n"
    "    </xsd:schema>\n"
    "    <xsd:schema targetNamespace=\"urn:lumbra-soap:attributes\" "
    "elementFormDefault=\"qualified\">\n"
    "      <xsd:element name=\"TABLE\">\n"
    "        <xsd:complexType>\n"
    "          <xsd:sequence>\n"
    "            <xsd:element name=\"OBJECT\" type=\"xsd:string\" minOccurs=\"0\"/>\n"
    "            <xsd:element name=\"DATA\" minOccurs=\"0\">\n"
    "              <xsd:complexType>\n"
    "                <xsd:sequence>\n"
    "                  <xsd:element ref=\"rows:ROW\" minOccurs=\"0\" maxOccurs=\"unbounded\"/>\n"
    "                  <xsd:element ref=\"rows:Situation\" minOccurs=\"0\" "
    "maxOccurs=\"unbounded\"/>\n"
    "                </xsd:sequence>\n"
    "              </xsd:complexType>\n"
    "            </xsd:element>\n"
    "          </xsd:sequence>\n"
    "          <xsd:attribute name=\"name\" type=\"xsd:string\"/>\n"
    "          <xsd:attribute name=\"handle\" type=\"xsd:int\"/>\n"
    "        </xsd:complexType>\n"
    "      </xsd:element>\n"
    "      <xsd:element name=\"ROW\">\n"
    "        <xsd:annotation><xsd:documentation>One row: an element per column, named by its "
    "attribute; numbers carry dt=\"number\", time stamps are 16 digits CYYMMDDHHMMSSmmm."
    "</xsd:documentation></xsd:annotation>\n"
    "        <xsd:complexType mixed=\"true\">\n"
    "          <xsd:sequence><xsd:any processContents=\"skip\" minOccurs=\"0\" "
    "maxOccurs=\"unbounded\"/></xsd:sequence>\n"
    "        </xsd:complexType>\n"
    "      </xsd:element>\n"
    "      <xsd:element name=\"Situation\">\n"
    "        <xsd:annotation><xsd:documentation>One situation event of an events request, with "
    "the managed objects it affects.</xsd:documentation></xsd:annotation>\n"
    "        <xsd:complexType>\n"
    "          <xsd:sequence>\n"
    "            <xsd:element name=\"MO\" minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
    "              <xsd:complexType>\n"
    "                <xsd:attribute name=\"name\" type=\"xsd:string\"/>\n"
    "                <xsd:attribute name=\"state\" type=\"xsd:string\"/>\n"
    "              </xsd:complexType>\n"
    "            </xsd:element>\n"
    "          </xsd:sequence>\n"
    "          <xsd:attribute name=\"name\" type=\"xsd:string\"/>\n"
    "          <xsd:attribute name=\"atom\" type=\"xsd:string\"/>\n"
    "          <xsd:attribute name=\"gbltime\" type=\"xsd:string\"/>\n"
    "          <xsd:attribute name=\"lcltime\" type=\"xsd:string\"/>\n"
    "          <xsd:attribute name=\"origin\" type=\"xsd:string\"/>\n"
    "          <xsd:attribute name=\"node\" type=\"xsd:string\"/>\n"
    "          <xsd:attribute name=\"deltastat\" type=\"xsd:string\"/>\n"
    "        </xsd:complexType>\n"
    "      </xsd:element>\n"
    "    </xsd:schema>\n";

// Appended straight after a method's summary, hence the leading space. It passes through text(),
// so it must stay plain text: markup written here would appear escaped.
const char kFaultNote[] =
    " A refused request is answered with a SOAP fault: faultcode SOAP-ENV:Client (the request) "
    "or SOAP-ENV:Server (the server), faultstring the reason and, for client faults, detail "
    "the value at fault.";

// Appends pieces to the buffer; the first failure sticks.
class Writer {
 public:
  // Keeps only the pointer; the buffer belongs to the caller and must outlive the Writer.
  explicit Writer(WSQL_ResponseBuffer* out) : _out(out) {}

  // Appends text unescaped, so it is meant for markup and for names known to hold no special
  // characters. The text must not be null, as strlen reads it. After a failure nothing more is
  // appended, which leaves the buffer with an unbroken leading part of the document rather than
  // one with gaps.
  Writer& raw(const char* text) {
    if (_failed == 0) _failed = _out->append(text, strlen(text));
    return *this;
  }
  // Text escaped for element content and double-quoted attribute values.
  Writer& text(const char* text) {
    // The escaper hands its output over in pieces, and each goes through the same latch as raw().
    // The callback returns nothing, so a failed append does not stop the escaping; it only turns
    // the remaining pieces into no-ops.
    KSH_EscapeMarkup(text, strlen(text), KSH_ESCAPE_GT | KSH_ESCAPE_QUOTE,
                     [this](const char* piece, size_t n) {
                       if (_failed == 0) _failed = _out->append(piece, n);
                     });
    return *this;
  }
  // Writes one annotation line and returns the Writer for chaining. Only help is escaped; indent
  // is expected to be blanks. XML Schema wants an annotation ahead of an element's other children,
  // so callers write it directly after the opening tag.
  Writer& documentation(const char* indent, const char* help) {
    return raw(indent)
        .raw("<xsd:annotation><xsd:documentation>")
        .text(help)
        .raw("</xsd:documentation></xsd:annotation>\n");
  }
  // Zero while all appends have succeeded, otherwise the value returned by the first one that
  // failed.
  int status() const { return _failed; }

 private:
  WSQL_ResponseBuffer* _out;
  int _failed = 0;
};

// The schema type of each element shape, in the order of WSQL_ElementShape.
// clang-format off
const char* const kShapeTypes[] = {
    /* TEXT         YESNO    FILTER    PARMA    MARKUP         ROW    REQUEST       KEY */
    "xsd:string", "YesNo", "Filter", "Parma", "xsd:anyType", "Row", "SubRequest", "Key"};
// clang-format on
static_assert(sizeof kShapeTypes / sizeof kShapeTypes[0] == WSQL_SHAPE_KEY + 1, "one per shape");

// The shape is itself the array index, so the table must follow the enum's order. The
// static_assert ties the table's length to WSQL_SHAPE_KEY but cannot notice two swapped entries.
const char* typeOf(WSQL_ElementShape shape) {
  return kShapeTypes[shape];
}

// Declares one child element of a method. An optional repeating item of the filter shape gives
// type="Filter" minOccurs="0" maxOccurs="unbounded"; without repeats, maxOccurs is left out and
// the schema default of 1 applies. The name goes out raw and so must need no escaping.
void writeElement(Writer& w, const WSQL_MethodElement& item) {
  const WSQL_ContractElement* e = item.element;
  w.raw("            <xsd:element name=\"")
      .raw(e->name)
      .raw("\" type=\"")
      .raw(typeOf(e->shape))
      .raw("\" minOccurs=\"")
      .raw(item.required ? "1" : "0")
      .raw("\"")
      .raw(e->repeats ? " maxOccurs=\"unbounded\"" : "")
      .raw(">\n");
  w.documentation("              ", e->help);
  w.raw("            </xsd:element>\n");
}

// Declares the global element for one method, which the method's request message refers to by
// name.
void writeMethodElement(Writer& w, const WSQL_MethodContract& contract) {
  w.raw("      <xsd:element name=\"").raw(contract.method).raw("\">\n");
  w.documentation("        ", contract.summary);
  w.raw("        <xsd:complexType>\n          <xsd:sequence>\n");
  // The contract's element list carries no count; an entry with a null element ends it, so a list
  // must keep that terminator.
  for (const WSQL_MethodElement* item = contract.elements; item->element != nullptr; ++item)
    writeElement(w, *item);
  w.raw("          </xsd:sequence>\n");
  // XML Schema places attributes after the content model, so this has to follow the closing
  // sequence tag. The SOAP parser reads the attribute from the method element and compares it with
  // "yes" in any case.
  if (contract.persistable) {
    w.raw("          <xsd:attribute name=\"persist\" type=\"xsd:string\">\n");
    w.documentation("            ", "yes keeps the request for later fetches by its handle.");
    w.raw("          </xsd:attribute>\n");
  }
  w.raw("        </xsd:complexType>\n      </xsd:element>\n");
}

void writeTypes(Writer& w) {
  w.raw("  <wsdl:types>\n");
  // With no targetNamespace the declarations belong to no namespace, which is why type names such
  // as Filter and the method names are referred to without a prefix.
  w.raw("    <xsd:schema elementFormDefault=\"unqualified\">\n");
  w.documentation("      ", "Requests: one element per CT method, in no namespace.");
  w.raw(kRequestTypes);
  for (size_t i = 0; i < CTMethodCount; i++) {
    const WSQL_MethodContract* contract = WSQL_FindMethodContract(CTMethods[i].name);
    // A method for which no contract is found is skipped here.
    if (contract != nullptr) writeMethodElement(w, *contract);
  }
  w.raw("    </xsd:schema>\n");
  w.raw(kReplySchemas);
  w.raw("  </wsdl:types>\n");
}

// Writes one request message per table row, so CT_Get yields CT_GetRequest with a part that points
// at element CT_Get. writePortType builds the same name by adding Request to the method name.
void writeMessages(Writer& w) {
  for (size_t i = 0; i < CTMethodCount; i++) {
    const char* name = CTMethods[i].name;
    w.raw("  <wsdl:message name=\"")
        .raw(name)
        .raw(
            "Request\">\n    <wsdl:part name=\"parameters\" "
            "element=\"")
        .raw(name)
        .raw("\"/>\n  </wsdl:message>\n");
  }
  // One reply message serves all operations, since each of them answers with the same Success
  // element.
  w.raw(
      "  <wsdl:message name=\"Reply\">\n    <wsdl:part name=\"parameters\" "
      "element=\"reply:Success\"/>\n  </wsdl:message>\n");
}

void writePortType(Writer& w) {
  w.raw("  <wsdl:portType name=\"HubPortType\">\n");
  for (size_t i = 0; i < CTMethodCount; i++) {
    const char* name = CTMethods[i].name;
    const WSQL_MethodContract* contract = WSQL_FindMethodContract(name);
    // The documentation comes before input and output, as WSDL orders them, and input before
    // output marks a request-response operation. Without a contract the summary is empty and the
    // fault note stands alone.
    w.raw("    <wsdl:operation name=\"")
        .raw(name)
        .raw("\">\n      <wsdl:documentation>")
        .text(contract != nullptr ? contract->summary : "")
        .text(kFaultNote)
        .raw("</wsdl:documentation>\n      <wsdl:input message=\"tns:")
        .raw(name)
        .raw("Request\"/>\n      <wsdl:output message=\"tns:Reply\"/>\n    </wsdl:operation>\n");
  }
  w.raw("  </wsdl:portType>\n");
}

// Ties each operation of HubPortType to SOAP over HTTP. Operation names must equal those in the
// port type, because a binding finds its operations by name.
void writeBinding(Writer& w) {
  w.raw(
      "  <wsdl:binding name=\"HubBinding\" type=\"tns:HubPortType\">\n    <soap:binding "
      "style=\"document\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n");
  for (size_t i = 0; i < CTMethodCount; i++) {
    const char* name = CTMethods[i].name;
    // The soapAction is the bare method name. Document style with literal use means the body holds
    // the schema element itself, with no wrapper or encoding rules.
    w.raw("    <wsdl:operation name=\"")
        .raw(name)
        .raw("\">\n      <soap:operation soapAction=\"")
        .raw(name)
        .raw(
            "\" style=\"document\"/>\n      <wsdl:input><soap:body use=\"literal\"/>"
            "</wsdl:input>\n      <wsdl:output><soap:body use=\"literal\"/>"
            "</wsdl:output>\n    </wsdl:operation>\n");
  }
  w.raw("  </wsdl:binding>\n");
}

}  // namespace

int WSQL_WriteServiceDescription(WSQL_ResponseBuffer* out, const char* address) {
  Writer w(out);
  w.raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  // Declares the prefixes that the later sections use. There is deliberately no default xmlns: one
  // would pull the unprefixed type and element references out of no namespace, and they would stop
  // resolving.
  w.raw("<wsdl:definitions name=\"HubWebServices\" targetNamespace=\"")
      .raw(WSQL_ServiceNamespace)
      .raw(
          "\"\n    xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\"\n"
          "    xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\"\n"
          "    xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"\n    xmlns:tns=\"")
      .raw(WSQL_ServiceNamespace)
      .raw("\"\n    xmlns:reply=\"")
      .raw(WSQL_ReplyNamespace)
      .raw("\"\n    xmlns:rows=\"")
      .raw(WSQL_RowsNamespace)
      .raw("\">\n");
  w.raw(
      "  <wsdl:documentation>SOAP web services of the monitoring hub: one operation per CT "
      "method. Request elements are unqualified (the server also takes them in any order); rows "
      "come back as TABLE elements inside Success.</wsdl:documentation>\n");
  // The sections follow the order WSDL 1.1 gives them: types, messages, port type, binding, then
  // service.
  writeTypes(w);
  writeMessages(w);
  writePortType(w);
  writeBinding(w);
  // The address comes from the caller, so it is escaped, unlike the fixed names around it; an
  // ampersand in a URL would otherwise make the document malformed.
  w.raw(
       "  <wsdl:service name=\"HubWebServices\">\n    <wsdl:port name=\"HubPort\" "
       "binding=\"tns:HubBinding\">\n      <soap:address location=\"")
      .text(address)
      .raw("\"/>\n    </wsdl:port>\n  </wsdl:service>\n</wsdl:definitions>\n");
  // The only place where failure is looked at. On a nonzero result the buffer holds a truncated
  // document that the caller should not send as complete.
  return w.status();
}
