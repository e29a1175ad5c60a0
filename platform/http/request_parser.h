// platform/http/request_parser.h: the strict HTTP/1.1 request parser of one connection. The
// library's parser reads the bytes; this class keeps what it finds in the request's exchange and
// adds the rules a front must keep on top of it, so that no two readers of a request (us and a
// proxy before us) can see different messages in it. One instance per request, one thread.
#ifndef KSH_PLATFORM_HTTP_REQUEST_PARSER_H
#define KSH_PLATFORM_HTTP_REQUEST_PARSER_H

#include <boost/beast/http/basic_parser.hpp>

#include "platform/http/exchange.h"

namespace kdh1 {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

// Why a request was refused, for the status of the reply.
enum class Refusal {
  kNone,
  kMalformed,       // 400: broken framing, bad bytes, not HTTP/1.x
  kUriTooLong,      // 414: the request line alone is over the header limit
  kHeaderTooLarge,  // 431: request line and headers over the limit
  kBodyTooLarge,    // 413
  kNoMemory,        // 500
};

class RequestParser : public http::basic_parser<true> {
 public:
  // Fills exchange (already reset) with at most maxHeader bytes of request line and headers and
  // maxBody bytes of body.
  RequestParser(KDH1_exchange* exchange, unsigned maxHeader, unsigned long long maxBody);

  // The refusal an error of put stands for; buffered is what was unparsed when it came, to tell
  // an overlong request line from overlong headers.
  Refusal refusalOf(const error_code& ec, string_view buffered) const;
  // Whether a complete header of that many bytes (request line, fields, blank line) is within
  // the limit, and the refusal when it is not (414 when the request line alone is over).
  bool headerWithin(size_t headerBytes) const;
  Refusal oversizedHeader() const;
  // The client sent "Expect: 100-continue".
  bool expectsContinue() const { return expectContinue_; }

 private:
  void on_request_impl(http::verb method, string_view methodText, string_view target, int version,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code& ec) override;
  void on_field_impl(http::field name, string_view nameText, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override;
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code& ec) override;

  // Copies text with a NUL into the arena; its offset, or false when memory is short.
  bool keep(string_view text, size_t* at);

  KDH1_exchange* ex_;
  unsigned maxHeader_;
  bool ownRefusal_ = false;  // the error came from a rule of ours, not the library
  Refusal own_ = Refusal::kNone;
  bool sawHost_ = false;
  bool sawLength_ = false;
  bool sawTransferEncoding_ = false;
  bool expectContinue_ = false;
  bool queryMark_ = false;  // the target had a "?"
};

}  // namespace kdh1

#endif
