// platform/http/reply.cpp: the status line and headers of a reply, and the daemon's own pages.
// Pure functions of the exchange they are given.
#include <string.h>

#include <charconv>
#include <ostream>

#include <boost/beast/http/status.hpp>

#include "foundation/markup.h"
#include "platform/http/front.h"

namespace kdh1 {

namespace {

bool entityless(unsigned status) {
  return status < 200 || status == 204 || status == 304;
}

// Decimal digits of a number, as "%u" or "%zu" print them. Every reply writes two, and snprintf's
// formatting machinery cost about as much as the rest of the head.
template <typename Number>
bool appendNumber(KDH1_Bytes* out, Number value) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return out->append(digits, size_t(end - digits));
}

}  // namespace

void AppendEscaped(KDH1_Bytes* out, const char* text) {
  KSH_EscapeMarkup(text, strlen(text), KSH_MARKUP_HTML,
                   [out](const char* piece, size_t n) { out->append(piece, n); });
}

void Page(KDH1_exchange* ex, unsigned status, const char* title, const char* message,
          const char* value) {
  KDH1__FreeReplyHeaders(ex);
  ex->reply.used = 0;
  KDH1_Bytes* page = &ex->reply;
  page->appendText("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>");
  page->appendText(title);
  page->appendText("</title></head><body><h1>");
  page->appendText(title);
  page->appendText("</h1><p>");
  page->appendText(message);
  if (value != nullptr) AppendEscaped(page, value);
  page->appendText("</p></body></html>\n");
  ex->responded = true;
  ex->entityCreated = true;
  ex->media = KDH1_MEDIA_HTML;
  ex->httpStatus = status;
}

bool SendsBody(const KDH1_exchange* ex) {
  return !entityless(ex->httpStatus) && strcmp(ex->method, "HEAD") != 0;
}

bool WriteHead(const KDH1_exchange* ex, bool keepAlive, const char* date, KDH1_Bytes* out) {
  namespace http = boost::beast::http;
  out->used = 0;
  bool ok = out->reserve(256);
  auto add = [&](const char* text) { ok = out->appendText(text) && ok; };
  add("HTTP/1.1 ");
  ok = appendNumber(out, ex->httpStatus) && ok;
  add(" ");
  boost::beast::string_view reason = http::obsolete_reason(http::int_to_status(ex->httpStatus));
  if (reason.empty() || reason[0] == '<') reason = "Unknown";
  ok = out->append(reason.data(), reason.size()) && ok;
  add("\r\nDate: ");
  add(date);
  add("\r\n");
  if (ex->entityCreated && !entityless(ex->httpStatus)) {
    add("Content-Type: ");
    add(KDH1__ContentType(ex->media));
    add("\r\n");
  }
  if (!entityless(ex->httpStatus)) {
    add("Content-Length: ");
    ok = appendNumber(out, ex->reply.used) && ok;
    add("\r\n");
  }
  for (unsigned i = 0; i < ex->headerCount; i++) {
    add(ex->headers[i].name);
    add(": ");
    add(ex->headers[i].value);
    add("\r\n");
  }
  if (!keepAlive) {
    add("Connection: close\r\n");
  } else if (ex->versionNumber == 10) {
    add("Connection: keep-alive\r\n");
  }
  add("\r\n");
  return ok;
}

}  // namespace kdh1
