// meta/email_request.cpp: CT_Email: mails the assembled document as an attachment, through an
// allowed mail server only.
#include <string.h>
#include <strings.h>

#include <string>

#include "meta/meta_request.h"
#include "meta/xml_text.h"
#include "platform/bss1.h"
#include "platform/khd.h"
#include "platform/ras1.h"
#include "server/http_server.h"

RAS1_DEFINE_UNIT(kshemail);

namespace {

// "host" alone means the SMTP port 25.
std::string withPort(const std::string& server) {
  if (server.empty()) return server;
  if (server[0] == '[') return server.find("]:") != std::string::npos ? server : server + ":25";
  return server.find(':') != std::string::npos ? server : server + ":25";
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool mailServerAllowed(const char* server) {
  const char* list = BSS1_GetEnv("KSH_MAIL_SERVERS", nullptr);
  if (list == nullptr) return false;
  std::string wanted = withPort(server);
  const char* p = list;
  while (*p != '\0') {
    const char* end = p + strcspn(p, ",");
    std::string entry = withPort(trimmed(std::string(p, static_cast<size_t>(end - p))));
    if (!entry.empty() && strcasecmp(entry.c_str(), wanted.c_str()) == 0) return true;
    p = *end == ',' ? end + 1 : end;
  }
  return false;
}

bool hasLineBreak(const char* text) {
  return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

}  // namespace

WSQL_EMailRequest::WSQL_EMailRequest(WSQL_Hub* hub, WSQL_HttpServer* conn, KSH_XML* document)
    : WSQL_MetaRequest(hub, conn, document),
      server(nullptr),
      sender(nullptr),
      receiver(nullptr),
      subject(nullptr),
      message(nullptr),
      attachmentTitle(nullptr) {}

STC1_ WSQL_EMailRequest::parseXML() {
  server = elementValue("server");
  sender = elementValue("sender");
  receiver = elementValue("receiver");
  subject = elementValue("subject");
  attachmentTitle = elementValue("attachmenttitle");
  message = elementValue("message");
  STC1_ rc = 0;
  if (server == nullptr) {
    _conn->setRequestError(true, "Email server name/address missing.", nullptr, 0);
    rc = KSH_REFUSED;
  }
  if (sender == nullptr) {
    _conn->setRequestError(true, "Email sender name missing.", nullptr, 0);
    rc = KSH_REFUSED;
  }
  if (receiver == nullptr) {
    _conn->setRequestError(true, "Email receiver name missing.", nullptr, 0);
    rc = KSH_REFUSED;
  }
  if (rc != 0) return rc;
  // A line break would let the client add headers or SMTP commands of its own.
  if (hasLineBreak(server) || hasLineBreak(sender) || hasLineBreak(receiver) ||
      hasLineBreak(subject) || hasLineBreak(attachmentTitle)) {
    _conn->setRequestError(true, "Email header values must not contain line breaks.", nullptr, 0);
    return KSH_REFUSED;
  }
  if (!mailServerAllowed(server)) {
    RAS1_TRACE(RAS1_ERROR, "Mail server \"%s\" refused: not in KSH_MAIL_SERVERS", server);
    _conn->setRequestError(true, "Email server not allowed.", server, 0);
    return KSH_REFUSED;
  }
  return 0;
}

STC1_ WSQL_EMailRequest::insertRequestData() {
  if (message == nullptr) return 0;
  std::string text = "<MESSAGE>";
  WSQL_AppendEscaped(message, &text);
  text += "</MESSAGE>\n";
  return appendOutput(text.data(), text.size());
}

STC1_ WSQL_EMailRequest::processResults() {
  int rc = KHD_SendMail(0, server, receiver, sender, subject, message, attachmentTitle, results,
                        resultsLength);
  if (rc == 0) return 0;
  RAS1_TRACE(RAS1_ERROR, "Mail to \"%s\" through \"%s\" failed, status %d", receiver, server, rc);
  _conn->setRequestError(true, "Unable to email data.", nullptr, 0);
  return KSH_REFUSED;
}
