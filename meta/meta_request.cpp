// meta/meta_request.cpp: the meta request pipeline and its sub-request handlers: embedded CT_Get,
// CT_Redirect, execute files, attached files and literal XML between a prefix and a suffix,
// then the style sheet step. Runs on the request's HTTP thread.
#include "meta/meta_request.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "meta/meta_start.h"
#include "meta/xml_text.h"
#include "platform/ras1.h"
#include "request/access_gate.h"
#include "request/audit_trail.h"
#include "request/hub.h"
#include "server/http_server.h"
#include "server/server_start.h"
#include "soap/get_setup.h"
#include "soap/soap_parser.h"
#include "xml/ksh_xml.h"

// Builds one reply in the connection's buffer from a prefix file, the output of each embedded
// sub-request and a suffix file, then copies it and may pass the copy through a style sheet.
// processRequest runs the steps in a fixed order; derived classes override some of them and supply
// processResults, which finds the finished bytes in results and resultsLength. The sub-request
// handlers append to the same connection buffer, so the order of the request elements is the order
// of the reply. subRequest, action, targetHub and requestId are reused from one sub-request to the
// next, so each is set again before use.
RAS1_DEFINE_UNIT(kshmtrq);

WSQL_MetaRequest::WSQL_MetaRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* doc)
    : WSQL_Request(hub, conn),
      action(nullptr),
      document(doc),
      transformStatus(0),
      results(nullptr),
      resultsLength(0),
      transformed(nullptr),
      transformedLength(0),
      stylesheet(nullptr),
      targetHub(nullptr),
      prefixName(nullptr),
      prefix(nullptr),
      prefixLength(0),
      suffixName(nullptr),
      suffix(nullptr),
      suffixLength(0),
      requestId(nullptr),
      _resultsCopy(nullptr) {
  memset(&subRequest, 0, sizeof subRequest);
}

// In this file results only points at _resultsCopy or transformed, so it is not freed itself.
// Buffers never filled are still null from the constructor, which free accepts.
WSQL_MetaRequest::~WSQL_MetaRequest() {
  free(prefix);
  free(suffix);
  free(transformed);
  free(_resultsCopy);
}

// The first nonzero status ends the pipeline and is returned. The base retrieveData returns 0 even
// when a sub-request failed, so the suffix, the style sheet and processResults still run on what
// was gathered.
STC1_ WSQL_MetaRequest::processRequest() {
  STC1_ rc = parseCommonParms();
  if (rc == 0) rc = parseXML();
  if (rc == 0) rc = setupOutput();
  if (rc == 0) rc = retrieveData();
  if (rc == 0) rc = finishOutput();
  if (rc == 0) rc = transformResults();
  if (rc == 0) rc = processResults();
  return rc;
}

char* WSQL_MetaRequest::elementValue(const char* name) {
  char* value = nullptr;
  int length = 0;
  if (document == nullptr ||
      document->getElementValue(name, &value, &length, nullptr, KSH_AnyParent()) != 0)
    return nullptr;
  return value;
}

bool WSQL_MetaRequest::elementPresent(const char* name) {
  return document != nullptr &&
         document->getElementValue(name, nullptr, nullptr, nullptr, KSH_AnyParent()) == 0;
}

// A missing connection or buffer and any failed append all come back as the one status
// KSH_NO_ROOM.
STC1_ WSQL_MetaRequest::appendOutput(const char* text, size_t length) {
  if (_conn == nullptr || _conn->buffer == nullptr) return KSH_NO_ROOM;
  return _conn->buffer->append(text, length) == 0 ? STC1_(0) : STC1_(KSH_NO_ROOM);
}

STC1_ WSQL_MetaRequest::appendEscapedTree(const KSH_DOMNode* node, const char* extraAttribute) {
  std::string text;
  WSQL_WriteEscapedTree(node, extraAttribute, &text);
  return appendOutput(text.data(), text.size());
}

// A refused prefix returns before the suffix file is read. The two texts belong to this object,
// and the destructor frees them.
STC1_ WSQL_MetaRequest::parseCommonParms() {
  stylesheet = elementValue("stylesheet");
  prefixName = elementValue("prefix");
  suffixName = elementValue("suffix");
  // A missing file leaves its text empty; only a refused name stops the request.
  STC1_ rc = readFile(prefixName, &prefix, &prefixLength);
  if (rc == KSH_REFUSED) return rc;
  rc = readFile(suffixName, &suffix, &suffixLength);
  return rc == KSH_REFUSED ? rc : STC1_(0);
}

STC1_ WSQL_MetaRequest::readFile(const char* name, char** text, unsigned* length) {
  *text = nullptr;
  *length = 0;
  if (name == nullptr) return 0;
  char path[WSQL_MAX_FILE_PATH + 1];
  STC1_ rc = WSQL_ResolveFilePath(name, WSQL_PATH_READ, path, sizeof path);
  // A missing file is no client fault: it passes on with fd -1 and ends as KSH_MESSAGE_ERROR.
  // Other failures, such as WSQL_PATH_EMPTY for a name that is "", record a fault and count as
  // refused.
  if (rc != 0 && rc != WSQL_PATH_MISSING) {
    _conn->setRequestError(true, WSQL_FilePathFault(rc), name, 0);
    return KSH_REFUSED;
  }
  RAS1_TRACE(RAS1_FLOW, "Opening \"%s\"", rc == 0 ? path : name);
  int fd = rc == 0 ? open(path, O_RDONLY | O_CLOEXEC) : -1;
  struct stat status;
  // Type and size are taken from the open descriptor, so they describe the very file that is read.
  // A directory can be opened read-only and is turned away by S_ISREG, which is why fd may still
  // need closing here.
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    RAS1_TRACE(RAS1_FLOW, "Unable to open \"%s\": %s", name, strerror(rc == 0 ? errno : ENOENT));
    if (fd >= 0) close(fd);
    return KSH_MESSAGE_ERROR;
  }
  size_t size = static_cast<size_t>(status.st_size);
  RAS1_TRACE(RAS1_FLOW, "File size = %d", static_cast<int>(size + 1));
  char* buffer = static_cast<char*>(malloc(size + 1));
  size_t got = 0;
  // read may deliver less than asked, so it repeats until the measured size is reached. A file
  // that shrinks meanwhile ends with n == 0 and counts as a short read; one that grows is cut at
  // the measured size. An empty file skips the loop and yields "" with length 0.
  while (buffer != nullptr && got < size) {
    ssize_t n = read(fd, buffer + got, size - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (buffer == nullptr || got < size) {
    RAS1_TRACE(RAS1_FLOW, "Unable to open \"%s\": short read", name);
    free(buffer);
    return KSH_MESSAGE_ERROR;
  }
  // The length is then taken with strlen, so a file holding a zero byte counts only up to that
  // byte.
  buffer[size] = '\0';
  RAS1_TRACE(RAS1_DETAIL, "Input:  \"%s\"", buffer);
  *text = buffer;
  *length = static_cast<unsigned>(strlen(buffer));
  return 0;
}

STC1_ WSQL_MetaRequest::parseXML() {
  return 0;
}

STC1_ WSQL_MetaRequest::setupOutput() {
  if (prefix != nullptr) (void)appendOutput(prefix, prefixLength);
  return 0;
}

namespace {

// The first element named "request" in document order, or null.
KSH_DOMNode* firstRequestElement(KSH_XML* document) {
  for (KSH_DOMNode* node = document->nodes.first; node != nullptr; node = node->nextInDocument())
    if (strcmp(node->tagName, "request") == 0) return node;
  return nullptr;
}

KSH_DOMNode* firstChildElement(KSH_DOMNode* node) {
  LinkedListIter walk(&node->children);
  return static_cast<KSH_DOMNode*>(walk.Next());
}

}  // namespace

STC1_ WSQL_MetaRequest::retrieveData() {
  KSH_DOMNode* first = firstRequestElement(document);
  // Without a request element the reply is just the prefix and the suffix, and that is a success.
  if (first == nullptr) return 0;
  // The "request" element and its like-named siblings, in order.
  LinkedList single(nullptr);
  // A request element at the top of the document has no parent list to walk, so a list of one
  // entry lets the same loop serve both cases.
  LinkedList* siblings = first->parent != nullptr ? &first->parent->children : &single;
  if (first->parent == nullptr) single.AppendEntry(first);
  LinkedListIter walk(siblings);
  for (KSH_DOMNode* node; (node = static_cast<KSH_DOMNode*>(walk.Next())) != nullptr;) {
    if (strcmp(node->tagName, "request") != 0) continue;
    // Charged before any work is done: with a limit of 3, three elements raise the count from 0 to
    // 3 and the fourth ends the loop.
    if (WSQL_ChargeSubRequest(_conn) != 0) break;  // its fault is the reply
    requestId = nullptr;
    // Cleared for each element, so a sibling without an id does not inherit the id of the one
    // before.
    if (node->getAttribute("id", &requestId) != 0) requestId = nullptr;
    KSH_DOMNode* child = firstChildElement(node);
    KSH_XML* fragment = child != nullptr ? document->createFragment(child) : nullptr;
    // A request element without a child element also lands here, and it ends the whole loop, not
    // just its own turn.
    if (fragment == nullptr || fragment->root == nullptr) {
      _conn->setRequestError(false, "Internal error processing sub-request", nullptr, 0);
      break;
    }
    fragment->selectedNode = fragment->root;
    (void)insertXMLTagHeader();
    // Matched by exact case. An unknown name runs nothing, so only the header and trailer are
    // written, and those only when there is an id.
    const char* kind = child->tagName;
    if (strcmp(kind, "CT_Get") == 0) {
      (void)getRequest(fragment);
    } else if (strcmp(kind, "CT_Redirect") == 0) {
      WSQL_RouteRequest* route = new WSQL_RouteRequest(_hub, _conn, fragment);
      (void)route->routeRequest();
      delete route;
    } else if (strcmp(kind, "attach") == 0) {
      (void)attachRequest(fragment);
    } else if (strcmp(kind, "insert") == 0) {
      (void)insertRequest(fragment);
    } else if (strcmp(kind, "execute") == 0) {
      WSQL_ExecuteRequest* execute = new WSQL_ExecuteRequest(_hub, _conn, fragment);
      (void)execute->executeRequest();
      delete execute;
    }
    (void)insertXMLTagTrailer();
  }
  return 0;
}

STC1_ WSQL_MetaRequest::insertXMLTagHeader() {
  if (requestId == nullptr) return 0;
  std::string tag = "<XML ID=\"";
  WSQL_AppendEscaped(requestId, &tag);
  tag += "\">";
  return appendOutput(tag.data(), tag.size());
}

// Tests the same requestId as the header, so the two tags stay paired as long as no handler
// changes it in between.
STC1_ WSQL_MetaRequest::insertXMLTagTrailer() {
  return requestId == nullptr ? STC1_(0) : appendOutput("</XML>", 6);
}

STC1_ WSQL_MetaRequest::parseGetRequest(KSH_XML* fragment) {
  fragment->selectedNode = nullptr;
  char* noBody = nullptr;
  unsigned long noLength = 0;
  action = nullptr;
  if (WSQL_ParseSoapRequest(_conn, _hub, noBody, &noLength, &subRequest, &action, fragment) != 0)
    return KSH_MESSAGE_ERROR;
  // Must follow the parse: it overwrites the user and password the embedded request named with
  // those of the logged-on meta user. Without such a log-on it changes nothing.
  WSQL_ApplyMetaIdentity(&subRequest);
  if (WSQL_SetupGetMethod(_conn, &subRequest) != 0) return KSH_MESSAGE_ERROR;
  targetHub = _hub;
  if (subRequest.hub != nullptr) {
    targetHub = searchHubList(subRequest.hub);
    if (targetHub == nullptr) {
      _conn->setRequestError(true, "Invalid Hub Alias.", nullptr, 0);
      return KSH_MESSAGE_ERROR;
    }
  }
  return 0;
}

STC1_ WSQL_MetaRequest::getRequest(KSH_XML* fragment) {
  memset(&subRequest, 0, sizeof subRequest);
  // Takes addresses because both are filled only later, by parseGetRequest.
  WSQL_AuditScope audit(_conn, &subRequest, &action);
  STC1_ rc = parseGetRequest(fragment);
  if (rc != 0) return rc;
  // Each embedded request is checked on its own effect, as the meta request's user.
  rc =
      WSQL_CheckAccess(_conn, targetHub, subRequest.userid, WSQL_RecordEffect(&subRequest, action));
  if (rc != 0) return rc;
  (void)insertRequestData();
  WSQL_Request* request = nullptr;
  if (subRequest.handle != nullptr) {
    char* end = nullptr;
    unsigned long handle = strtoul(subRequest.handle, &end, 10);
    // The whole text must be a number from 1 to 4294967295: "12x" stops at the x and is rejected.
    // The upper bound matters because the cast to unsigned would turn 4294967297 into 1.
    if (end != subRequest.handle && *end == '\0' && handle != 0 && handle <= 0xFFFFFFFFul)
      request =
          WSQL_Request::locateRequest(static_cast<unsigned>(handle), _conn, subRequest.userid);
    if (request != nullptr && (rc = request->logOnToContinue(&subRequest)) != 0) {
      request->detach();
      return rc;
    }
  }
  // Reached without a handle, and also when the handle was malformed or matched no request. A
  // continued request skips InitReq and Start and goes straight to Fetch.
  if (request == nullptr) {
    request = new WSQL_Request(targetHub, _conn);
    rc = request->InitReq(&subRequest, action);
    if (rc == 0) rc = request->Start();
  }
  if (rc == 0) rc = request->Fetch(action, false);
  if (rc == 0) rc = request->Process(action);
  WSQL_Request::finish(request, rc);
  audit.finish(rc);
  return rc;
}

// An empty name adds nothing and succeeds. On failure an error element is put in the file's place,
// so the reader of the reply sees the gap, and the status is still returned.
STC1_ WSQL_MetaRequest::attachRequest(KSH_XML* fragment) {
  const char* name = fragment->root->value;
  if (name == nullptr || *name == '\0') return 0;
  char* text = nullptr;
  unsigned length = 0;
  STC1_ rc = readFile(name, &text, &length);
  if (rc == 0) {
    rc = appendOutput(text, length);
    free(text);
    return rc;
  }
  static const char kMissing[] = "\n<error>Unable to attach file</error>\n";
  (void)appendOutput(kMissing, sizeof kMissing - 1);
  return rc;
}

// Copies only the first child element with its subtree; the insert element itself is not written.
STC1_ WSQL_MetaRequest::insertRequest(KSH_XML* fragment) {
  KSH_DOMNode* child = firstChildElement(fragment->root);
  return child != nullptr ? appendEscapedTree(child, nullptr) : STC1_(0);
}

STC1_ WSQL_MetaRequest::finishOutput() {
  if (suffix != nullptr) (void)appendOutput(suffix, suffixLength);
  if (_conn->buffer == nullptr) return KSH_NO_ROOM;
  _conn->buffer->settle();
  // A copy: later appends may move the buffer's storage.
  _resultsCopy = static_cast<char*>(malloc(_conn->buffer->used + 1));
  if (_resultsCopy == nullptr) return KSH_NO_ROOM;
  memcpy(_resultsCopy, _conn->buffer->data, _conn->buffer->used);
  // The terminator is not counted in resultsLength.
  _resultsCopy[_conn->buffer->used] = '\0';
  results = _resultsCopy;
  resultsLength = static_cast<uint32_t>(_conn->buffer->used);
  return 0;
}

STC1_ WSQL_MetaRequest::transformResults() {
  if (stylesheet == nullptr) return 0;
  char path[WSQL_MAX_FILE_PATH + 1];
  STC1_ check = WSQL_ResolveFilePath(stylesheet, WSQL_PATH_READ, path, sizeof path);
  if (check != 0 && check != WSQL_PATH_MISSING)
    _conn->setRequestError(true, WSQL_FilePathFault(check), stylesheet, 0);
  transformStatus = static_cast<int32_t>(xslt.transformObject(
      results, static_cast<int>(resultsLength), stylesheet, &transformed, &transformedLength));
  // On failure results still points at the untransformed copy. The failure marker goes to the
  // connection's buffer after that copy was made, so it is not part of results.
  if (transformStatus == 0) {
    results = transformed;
    resultsLength = transformedLength;
  } else {
    static const char kFailed[] = "<transform>FAILED</transform>";
    (void)appendOutput(kFailed, sizeof kFailed - 1);
  }
  return 0;
}

// Hook that getRequest calls once access is granted and before a request is located or started;
// this default adds nothing.
STC1_ WSQL_MetaRequest::insertRequestData() {
  return 0;
}
