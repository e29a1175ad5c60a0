// meta/meta_request.h: meta requests: SOAP requests that assemble a document from sub-requests
// (embedded CT_Get, CT_Redirect, execute files, attached files, literal XML) between a prefix and
// a suffix, may pass it through a style sheet, and then return, mail or export it.
// A meta request lives for one processRequest call on its connection's HTTP thread.
#ifndef KSH_META_META_REQUEST_H
#define KSH_META_META_REQUEST_H

#include <stdint.h>

#include <string>

#include "foundation/kshutil.h"
#include "foundation/status.h"
#include "meta/file_path.h"
#include "meta/xslt.h"
#include "platform/aff1.h"
#include "request/request.h"
#include "soap/request_record.h"

class KSH_DOMNode;
class KSH_XML;
class WSQL_HttpServer;
class WSQL_Hub;

class WSQL_MetaRequest : public WSQL_Request {
 public:
  // document is the request's own document (not owned).
  WSQL_MetaRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document);
  ~WSQL_MetaRequest() override;

  // The pipeline: parseCommonParms, parseXML, setupOutput, retrieveData, finishOutput,
  // transformResults, processResults, each while the ones before returned 0.
  STC1_ processRequest();

  virtual STC1_ parseXML();
  virtual STC1_ setupOutput();
  virtual STC1_ finishOutput();
  virtual STC1_ retrieveData();
  virtual STC1_ insertRequestData();
  virtual STC1_ processResults() = 0;

  // Reads "stylesheet", "prefix", "suffix" and the prefix and suffix files. 0, or 6 when a file
  // name is refused (client fault).
  STC1_ parseCommonParms();
  // Reads the file name (inside the file directory) into *text (malloc'd, the caller frees) and
  // *length. A null name reads nothing (0); 1 when the file cannot be read; 6 when the name is
  // refused (a client fault is recorded).
  STC1_ readFile(const char* name, char** text, unsigned* length);
  STC1_ getRequest(KSH_XML* fragment);
  STC1_ parseGetRequest(KSH_XML* fragment);
  STC1_ attachRequest(KSH_XML* fragment);
  STC1_ insertRequest(KSH_XML* fragment);
  STC1_ transformResults();
  STC1_ insertXMLTagHeader();
  STC1_ insertXMLTagTrailer();

  const char* action;
  KSH_XML* document;
  WSQL_XSLT xslt;
  int32_t transformStatus;
  char* results;  // owned copy of the finished output, or the transformer's output
  uint32_t resultsLength;
  char* transformed;  // owned
  uint32_t transformedLength;
  char* stylesheet;
  WSQL_Request_t subRequest;
  WSQL_Hub* targetHub;
  char* prefixName;
  char* prefix;
  uint32_t prefixLength;
  char* suffixName;
  char* suffix;
  uint32_t suffixLength;
  char* requestId;

 protected:
  // The value of the first element named name anywhere in the document, or null.
  char* elementValue(const char* name);
  // Whether an element named name exists (selecting it).
  bool elementPresent(const char* name);
  // Appends text to the response buffer. 0, or 7 when memory ran out.
  STC1_ appendOutput(const char* text, size_t length);
  // Appends the node's subtree as XML text with values and attribute values escaped.
  STC1_ appendEscapedTree(const KSH_DOMNode* node, const char* extraAttribute);

 private:
  char* _resultsCopy;
};

class WSQL_RouteRequest : public WSQL_MetaRequest {
 public:
  WSQL_RouteRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document);
  ~WSQL_RouteRequest() override;
  STC1_ parseXML() override;
  STC1_ retrieveData() override;
  STC1_ processResults() override;
  // Forwards the envelope of the selected element to its endpoint and appends the answer's body.
  STC1_ routeRequest();

  char* response;  // released with free, as the SOAP client allocated it
  int32_t responseLength;
};

class WSQL_ExecuteRequest : public WSQL_MetaRequest {
 public:
  WSQL_ExecuteRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document);
  STC1_ parseXML() override;
  STC1_ retrieveData() override;
  STC1_ processResults() override;
  // Runs the SOAP request of the file the selected element names.
  STC1_ executeRequest();
};

class WSQL_AffinityRequest : public WSQL_MetaRequest {
 public:
  WSQL_AffinityRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document);
  STC1_ parseXML() override;
  STC1_ processResults() override;
  virtual STC1_ processID();
  virtual STC1_ processProduct();
  virtual STC1_ processText();
  virtual STC1_ processResid();
  void outputEntries(AFF1_EntryArray* array);
  void outputEntry(AFF1_Entry* entry);
  void outputEntryContent(AFF1_Entry* entry);

  char* id;
  uint32_t idLength;
  char* text;
  uint32_t textLength;
  char* product;
  uint32_t productLength;
  int16_t subset;
  char* resid;
  uint32_t residLength;
};

class WSQL_EMailRequest : public WSQL_MetaRequest {
 public:
  WSQL_EMailRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document);
  STC1_ parseXML() override;
  STC1_ insertRequestData() override;
  STC1_ processResults() override;

  char* server;
  char* sender;
  char* receiver;
  char* subject;
  char* message;
  char* attachmentTitle;
};

class WSQL_ExportRequest : public WSQL_MetaRequest {
 public:
  WSQL_ExportRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document);
  ~WSQL_ExportRequest() override;
  // Writes the snapshot metafile in the current directory. Its status.
  static STC1_ initOnce();
  STC1_ parseXML() override;
  STC1_ setupOutput() override;
  STC1_ processResults() override;
  STC1_ constructFilename();
  STC1_ exportFile();
  STC1_ exportTable();
  static STC1_ writeHistoryMetafile();
  STC1_ writeHistoryData();

  char* fileName;
  uint32_t fileNameLength;
  char* path;             // owned, WSQL_MAX_FILE_PATH + 1 bytes
  int file;               // descriptor of the temporary export file, -1 when none is open
  std::string temporary;  // the name it is written under until it replaces path
  uint8_t warehouse;
  dateTimeVariableParms fileNameVariable;
};

// Snapshot record layout of the warehouse export.
enum : unsigned { WSQL_SNAPSHOT_RECORD = 32032, WSQL_SNAPSHOT_DATA = 32000 };
extern const char WSQL_SnapshotMetafileText[];

#endif
