// platform/http/request_parser.cpp: what the library's parser finds, kept in the exchange, and
// the framing rules checked on top of it.
#include "platform/http/request_parser.h"

#include <string.h>

#include <boost/beast/http/error.hpp>

namespace kdh1 {

RequestParser::RequestParser(KDH1_exchange* exchange, unsigned maxHeader,
                             unsigned long long maxBody)
    : ex_(exchange), maxHeader_(maxHeader) {
  header_limit(maxHeader);
  body_limit(maxBody);
  // The header is taken on its own first, so that its size is known exactly (the library's limit
  // is loose when the whole header comes in one piece); the body then goes in one pass.
  eager(false);
}

bool RequestParser::headerWithin(size_t headerBytes) const {
  return headerBytes <= maxHeader_;
}

Refusal RequestParser::oversizedHeader() const {
  size_t line = strlen(ex_->arena.data + ex_->methodAt) + strlen(ex_->arena.data + ex_->uriAt) +
                (ex_->arena.data[ex_->queryAt] != '\0' || queryMark_
                     ? 1 + strlen(ex_->arena.data + ex_->queryAt)
                     : 0) +
                sizeof " HTTP/1.1\r\n";
  return line > maxHeader_ ? Refusal::kUriTooLong : Refusal::kHeaderTooLarge;
}

Refusal RequestParser::refusalOf(const error_code& ec, string_view buffered) const {
  if (ownRefusal_) return own_;
  if (ec == http::error::body_limit) return Refusal::kBodyTooLarge;
  if (ec == http::error::header_limit) {
    // The request line is kept as soon as it is complete; failing that, its end may still be in
    // what the library had not taken yet.
    size_t within = buffered.size() < maxHeader_ ? buffered.size() : maxHeader_;
    bool lineEnded = ex_->arena.used != 0 || memchr(buffered.data(), '\n', within) != nullptr;
    return lineEnded ? Refusal::kHeaderTooLarge : Refusal::kUriTooLong;
  }
  return Refusal::kMalformed;
}

bool RequestParser::keep(string_view text, size_t* at) {
  *at = ex_->arena.used;
  if (!ex_->arena.reserve(text.size() + 1)) return false;
  // An empty text (a request line without a target) may have no data at all.
  if (!text.empty()) memcpy(ex_->arena.data + ex_->arena.used, text.data(), text.size());
  ex_->arena.data[ex_->arena.used + text.size()] = '\0';
  ex_->arena.used += text.size() + 1;
  return true;
}

void RequestParser::on_request_impl(http::verb, string_view methodText, string_view target,
                                    int version, error_code& ec) {
  if (version != 10 && version != 11) {
    ownRefusal_ = true;
    own_ = Refusal::kMalformed;
    ec = http::error::bad_version;
    return;
  }
  ex_->versionNumber = static_cast<unsigned>(version);
  size_t question = target.find('?');
  string_view path = target.substr(0, question);
  string_view query = question == string_view::npos ? string_view() : target.substr(question + 1);
  if (!keep(methodText, &ex_->methodAt) || !keep(path, &ex_->uriAt) ||
      !keep(query, &ex_->queryAt) ||
      !keep(version == 10 ? string_view("HTTP/1.0") : string_view("HTTP/1.1"), &ex_->versionAt)) {
    ownRefusal_ = true;
    own_ = Refusal::kNoMemory;
    ec = http::error::buffer_overflow;
    return;
  }
  ex_->pathLength = path.size();
  queryMark_ = question != string_view::npos;
}

void RequestParser::on_response_impl(int, string_view, int, error_code& ec) {
  ec = http::error::bad_method;  // never called for requests
}

void RequestParser::on_field_impl(http::field name, string_view nameText, string_view value,
                                  error_code& ec) {
  switch (name) {
    case http::field::host:
      sawHost_ = true;
      break;
    case http::field::content_length:
      sawLength_ = true;
      break;
    case http::field::transfer_encoding:
      sawTransferEncoding_ = true;
      break;
    case http::field::expect:
      expectContinue_ = boost::beast::iequals(value, string_view("100-continue"));
      break;
    default:
      break;
  }
  if (ex_->fieldCount == ex_->fieldCapacity) {
    unsigned grown = ex_->fieldCapacity != 0 ? 2 * ex_->fieldCapacity : 16;
    void* fields = realloc(ex_->fields, grown * sizeof(KDH1_Field));
    if (fields == nullptr) {
      ownRefusal_ = true;
      own_ = Refusal::kNoMemory;
      ec = http::error::buffer_overflow;
      return;
    }
    ex_->fields = static_cast<KDH1_Field*>(fields);
    ex_->fieldCapacity = grown;
  }
  KDH1_Field* field = &ex_->fields[ex_->fieldCount];
  if (!keep(nameText, &field->name) || !keep(value, &field->value)) {
    ownRefusal_ = true;
    own_ = Refusal::kNoMemory;
    ec = http::error::buffer_overflow;
    return;
  }
  ex_->fieldCount++;
}

void RequestParser::on_header_impl(error_code& ec) {
  eager(true);
  // A transfer coding other than a final chunked leaves the body's end to guesswork, and a
  // length beside any coding is the classic smuggling pair: both are refused whatever their order.
  // So is an HTTP/1.1 request without Host, as the protocol asks.
  if ((sawTransferEncoding_ && (!chunked() || sawLength_)) ||
      (ex_->versionNumber == 11 && !sawHost_)) {
    ownRefusal_ = true;
    own_ = Refusal::kMalformed;
    ec = http::error::bad_transfer_encoding;
  }
}

void RequestParser::on_body_init_impl(const boost::optional<std::uint64_t>& length,
                                      error_code& ec) {
  // The library has checked the length against the body limit already.
  if (length && *length != 0 && !ex_->body.reserve(static_cast<size_t>(*length))) {
    ownRefusal_ = true;
    own_ = Refusal::kNoMemory;
    ec = http::error::buffer_overflow;
  }
}

std::size_t RequestParser::on_body_impl(string_view body, error_code& ec) {
  if (!ex_->body.append(body.data(), body.size())) {
    ownRefusal_ = true;
    own_ = Refusal::kNoMemory;
    ec = http::error::buffer_overflow;
    return 0;
  }
  return body.size();
}

void RequestParser::on_chunk_header_impl(std::uint64_t, string_view, error_code&) {}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

void RequestParser::on_finish_impl(error_code&) {}

}  // namespace kdh1
