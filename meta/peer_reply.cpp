// meta/peer_reply.cpp: checking a peer's SOAP reply and finding the body content to copy.
// The reply is read once by the XML parser without building a tree (a big reply costs no
// nodes), then cut as text where its envelope's own prefix says the body begins and ends.
#include "meta/peer_reply.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>

#include "foundation/status.h"
#include "platform/xml1.h"

namespace {

struct RootName {
  char text[128];
  bool seen;
};

void onStart(void* data, const char* name, const char**) {
  RootName* root = static_cast<RootName*>(data);
  if (root->seen) return;
  root->seen = true;
  snprintf(root->text, sizeof root->text, "%s", name);
}

// The reply parsed as a whole: false with the parser's reason when it is not well-formed.
bool readRoot(const char* reply, size_t length, RootName* root, char* error, size_t errorSize) {
  root->seen = false;
  root->text[0] = '\0';
  XML1_Parser parser = XML1_ParserCreate(nullptr);
  void* buffer = parser != nullptr ? XML1_GetBuffer(parser, static_cast<int>(length) + 1) : nullptr;
  if (buffer == nullptr) {
    snprintf(error, errorSize, "0:0: out of memory reading the reply");
    XML1_ParserFree(parser);
    return false;
  }
  memcpy(buffer, reply, length);
  XML1_SetUserData(parser, root);
  XML1_SetElementHandler(parser, onStart, nullptr);
  bool wellFormed = XML1_ParseBuffer(parser, static_cast<int>(length), 1) == XML1_STATUS_OK;
  if (!wellFormed) {
    const char* reason = XML1_ErrorString(XML1_GetErrorCode(parser));
    snprintf(error, errorSize, "%lu:%lu: %s", XML1_GetCurrentLineNumber(parser),
             XML1_GetCurrentColumnNumber(parser), reason != nullptr ? reason : "not XML");
  }
  XML1_ParserFree(parser);
  return wellFormed;
}

// The reply without what may stand before its first element: a byte order mark, blanks and the
// XML declaration, whatever follows the declaration's "?>".
std::string_view afterDeclaration(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  size_t start = text.find_first_not_of(" \t\r\n");
  text.remove_prefix(start == std::string_view::npos ? text.size() : start);
  if (text.substr(0, 5) == "<?xml" && text.size() > 5 && strchr(" \t\r\n", text[5]) != nullptr) {
    size_t end = text.find("?>");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
  }
  return text;
}

// The '>' that ends the start tag at "at": a '>' inside a quoted attribute value does not.
size_t startTagEnd(std::string_view text, size_t at) {
  char quote = 0;
  for (size_t i = at; i < text.size(); ++i) {
    char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

// The content of the body of an envelope whose root element is named root ("PREFIX:Envelope"
// or "Envelope"); the whole text when it has no body.
std::string_view bodyContent(std::string_view text, const char* root) {
  const char* colon = strchr(root, ':');
  std::string_view local = colon != nullptr ? colon + 1 : root;
  if (local != "Envelope") return text;
  std::string prefix(root, colon != nullptr ? static_cast<size_t>(colon + 1 - root) : 0);
  std::string open = "<" + prefix + "Body", close = "</" + prefix + "Body";
  size_t at = text.find(open);
  // The name must end there: "<soap:BodyPart" is another element.
  while (at != std::string_view::npos && at + open.size() < text.size() &&
         strchr(" \t\r\n/>", text[at + open.size()]) == nullptr)
    at = text.find(open, at + 1);
  if (at == std::string_view::npos) return text;
  size_t tagEnd = startTagEnd(text, at);
  if (tagEnd == std::string_view::npos) return text;
  if (text[tagEnd - 1] == '/') return text.substr(tagEnd + 1, 0);  // an empty body
  size_t end = text.rfind(close);
  if (end == std::string_view::npos || end < tagEnd) return text;
  return text.substr(tagEnd + 1, end - tagEnd - 1);
}

}  // namespace

unsigned WSQL_PeerReplyContent(const char* reply, size_t replyLength, const char** content,
                               size_t* length, char* error, size_t errorSize) {
  *content = reply;
  *length = 0;
  RootName root;
  if (replyLength >= 0x7FFFFFFF) {
    snprintf(error, errorSize, "0:0: reply too long to read");
    return KSH_REFUSED;
  }
  if (!readRoot(reply, replyLength, &root, error, errorSize)) return KSH_REFUSED;
  std::string_view text = bodyContent(afterDeclaration(std::string_view(reply, replyLength)), root.text);
  *content = text.data();
  *length = text.size();
  return KSH_OK;
}
