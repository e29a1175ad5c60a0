// meta/peer_reply.cpp: checking a peer's SOAP reply and finding the body content to copy.
// The reply is read once by the XML parser without building a tree (a big reply costs no
// nodes), then cut as text where its envelope's own prefix says the body begins and ends; the
// elements cut out get the peer's namespace declarations they need to stand in another document.
#include "meta/peer_reply.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/markup.h"
#include "foundation/status.h"
#include "platform/xml1.h"

namespace {

using Declarations = std::vector<std::pair<std::string, std::string>>;  // name, value

// What the parse learns of the reply: its root's name and the namespace declarations of the
// root and of the body element below it, in force for everything the body holds.
struct ReplyShape {
  char text[128];
  bool seen;
  int depth;
  bool bodySeen;
  bool shortOfMemory;
  Declarations declarations;
};

bool isDeclaration(const char* name) {
  return strncmp(name, "xmlns", 5) == 0 && (name[5] == '\0' || name[5] == ':');
}

// A declaration of the body replaces one of the same name from the envelope.
void keepDeclarations(ReplyShape* root, const char** attributes) {
  for (const char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (!isDeclaration(a[0])) continue;
    bool replaced = false;
    for (auto& kept : root->declarations)
      if (kept.first == a[0]) {
        kept.second = a[1];
        replaced = true;
      }
    if (!replaced) root->declarations.emplace_back(a[0], a[1]);
  }
}

// The envelope's body: the first element below the root named with the root's prefix.
bool isBodyOf(const char* root, const char* name) {
  const char* colon = strchr(root, ':');
  size_t prefix = colon != nullptr ? static_cast<size_t>(colon + 1 - root) : 0;
  return strncmp(root, name, prefix) == 0 && strcmp(name + prefix, "Body") == 0;
}

void onStart(void* data, const char* name, const char** attributes) {
  ReplyShape* root = static_cast<ReplyShape*>(data);
  ++root->depth;
  try {  // nothing may unwind through the parser
    if (!root->seen) {
      root->seen = true;
      snprintf(root->text, sizeof root->text, "%s", name);
      keepDeclarations(root, attributes);
    } else if (root->depth == 2 && !root->bodySeen && isBodyOf(root->text, name)) {
      root->bodySeen = true;
      keepDeclarations(root, attributes);
    }
  } catch (...) {
    root->shortOfMemory = true;
  }
}

void onEnd(void* data, const char*) {
  --static_cast<ReplyShape*>(data)->depth;
}

// The reply parsed as a whole: false with the parser's reason when it is not well-formed.
bool readRoot(const char* reply, size_t length, ReplyShape* root, char* error, size_t errorSize) {
  root->seen = false;
  root->text[0] = '\0';
  root->depth = 0;
  root->bodySeen = false;
  root->shortOfMemory = false;
  root->declarations.clear();
  XML1_Parser parser = XML1_ParserCreate(nullptr);
  void* buffer = parser != nullptr ? XML1_GetBuffer(parser, static_cast<int>(length) + 1) : nullptr;
  if (buffer == nullptr) {
    snprintf(error, errorSize, "0:0: out of memory reading the reply");
    XML1_ParserFree(parser);
    return false;
  }
  memcpy(buffer, reply, length);
  XML1_SetUserData(parser, root);
  XML1_SetElementHandler(parser, onStart, onEnd);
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

// Reads reply and finds the part to copy; *whole tells whether that part is the whole reply
// (which then carries its own declarations).
unsigned findContent(const char* reply, size_t replyLength, ReplyShape* root,
                     std::string_view* part, bool* whole, char* error, size_t errorSize) {
  *part = std::string_view(reply, 0);
  if (replyLength >= 0x7FFFFFFF) {
    snprintf(error, errorSize, "0:0: reply too long to read");
    return KSH_REFUSED;
  }
  if (!readRoot(reply, replyLength, root, error, errorSize)) return KSH_REFUSED;
  std::string_view text = afterDeclaration(std::string_view(reply, replyLength));
  *part = bodyContent(text, root->text);
  *whole = part->data() == text.data() && part->size() == text.size();
  return KSH_OK;
}

// value as an attribute value between double quotes; its blanks as references, so that a reader's
// normalisation keeps them.
void appendAttributeValue(std::string* out, const std::string& value) {
  KSH_AppendMarkup(out, value.data(), value.size(), KSH_ESCAPE_QUOTE | KSH_ESCAPE_BLANKS);
}

// The attribute names of the start tag tag ("<name ...>" of a well-formed document).
std::vector<std::string_view> attributeNames(std::string_view tag) {
  std::vector<std::string_view> names;
  static const char kBlanks[] = " \t\r\n";
  size_t at = tag.find_first_of(" \t\r\n/>", 1);
  while (at != std::string_view::npos) {
    at = tag.find_first_not_of(kBlanks, at);
    if (at == std::string_view::npos || tag[at] == '/' || tag[at] == '>') break;
    size_t nameEnd = tag.find_first_of(" \t\r\n=", at);
    if (nameEnd == std::string_view::npos) break;
    names.push_back(tag.substr(at, nameEnd - at));
    size_t quote = tag.find_first_of("\"'", nameEnd);
    if (quote == std::string_view::npos) break;
    size_t closing = tag.find(tag[quote], quote + 1);
    at = closing == std::string_view::npos ? closing : closing + 1;
  }
  return names;
}

// The prefixes the names of an element use ("soap" of "soap:Fault"), and whether one of them has
// none (and so stands in the default namespace).
struct Uses {
  std::vector<std::string_view> prefixes;
  bool unprefixedElement = false;
};

void usePrefixOf(std::string_view name, Uses* uses, bool element) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    uses->unprefixedElement = uses->unprefixedElement || element;
    return;
  }
  std::string_view prefix = name.substr(0, colon);
  for (std::string_view known : uses->prefixes)
    if (known == prefix) return;
  uses->prefixes.push_back(prefix);
}

// Notes the names the start tag tag uses: its element's and its attributes' (declarations
// aside, which use none).
void noteUses(std::string_view tag, Uses* uses) {
  size_t nameEnd = tag.find_first_of(" \t\r\n/>", 1);
  usePrefixOf(tag.substr(1, nameEnd - 1), uses, true);
  for (std::string_view name : attributeNames(tag)) {
    bool declaration = name.substr(0, 5) == "xmlns" && (name.size() == 5 || name[5] == ':');
    if (!declaration) usePrefixOf(name, uses, false);
  }
}

// Whether the element whose names are uses needs the declaration named name.
bool needs(const Uses& uses, const std::string& name) {
  if (name == "xmlns") return uses.unprefixedElement;
  for (std::string_view prefix : uses.prefixes)
    if (name.compare(6, std::string::npos, prefix.data(), prefix.size()) == 0) return true;
  return false;
}

// tag with each declaration its element needs and does not make itself added after its name.
void appendDeclared(std::string* out, std::string_view tag, const Declarations& declarations,
                    const Uses& uses) {
  size_t nameEnd = tag.find_first_of(" \t\r\n/>", 1);
  out->append(tag.substr(0, nameEnd));
  std::vector<std::string_view> own = attributeNames(tag);
  for (const auto& d : declarations) {
    bool declared = false;
    for (std::string_view name : own) declared = declared || name == d.first;
    if (declared || !needs(uses, d.first)) continue;
    out->append(" ").append(d.first).append("=\"");
    appendAttributeValue(out, d.second);
    out->append("\"");
  }
  out->append(tag.substr(nameEnd));
}

// Where the markup at "at" ("<!--", "<![CDATA[", "<?" or a tag) ends, past its last character.
size_t markupEnd(std::string_view text, size_t at) {
  static const struct {
    const char* open;
    const char* close;
  } kMarkup[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"</", ">"}};
  for (const auto& m : kMarkup) {
    if (text.substr(at, strlen(m.open)) != m.open) continue;
    size_t close = text.find(m.close, at + strlen(m.open));
    return close == std::string_view::npos ? text.size() : close + strlen(m.close);
  }
  size_t close = startTagEnd(text, at);
  return close == std::string_view::npos ? text.size() : close + 1;
}

bool isStartTag(std::string_view markup) {
  return markup.size() > 1 && markup[1] != '!' && markup[1] != '?' && markup[1] != '/';
}

// The end, past its end tag, of the element whose start tag begins at "at"; the names used by it
// and everything inside it are noted in uses.
size_t elementEnd(std::string_view text, size_t at, Uses* uses) {
  int depth = 0;
  while (at < text.size()) {
    size_t open = text.find('<', at);
    if (open == std::string_view::npos) break;
    size_t end = markupEnd(text, open);
    std::string_view markup = text.substr(open, end - open);
    bool start = isStartTag(markup), endTag = markup.size() > 1 && markup[1] == '/';
    if (start) {
      noteUses(markup, uses);
      if (markup[markup.size() - 2] != '/') ++depth;
    } else if (endTag) {
      --depth;
    }
    at = end;
    if (depth == 0 && (start || endTag)) return end;
  }
  return text.size();
}

// content (the well-formed body content of a reply) with the declarations each element at its
// top level needs added to its start tag.
void copyDeclared(std::string_view content, const Declarations& declarations, std::string* out) {
  size_t at = 0;
  while (at < content.size()) {
    size_t open = content.find('<', at);
    if (open == std::string_view::npos) open = content.size();
    out->append(content.substr(at, open - at));
    if (open == content.size()) break;
    size_t end = markupEnd(content, open);
    std::string_view markup = content.substr(open, end - open);
    if (!isStartTag(markup)) {
      out->append(markup);
      at = end;
      continue;
    }
    Uses uses;
    size_t close = elementEnd(content, open, &uses);
    appendDeclared(out, markup, declarations, uses);
    out->append(content.substr(end, close - end));
    at = close;
  }
}

}  // namespace

unsigned WSQL_PeerReplyContent(const char* reply, size_t replyLength, const char** content,
                               size_t* length, char* error, size_t errorSize) {
  ReplyShape root;
  std::string_view part;
  bool whole = false;
  unsigned rc = findContent(reply, replyLength, &root, &part, &whole, error, errorSize);
  *content = rc == KSH_OK ? part.data() : reply;
  *length = rc == KSH_OK ? part.size() : 0;
  return rc;
}

unsigned WSQL_PeerReplyCopy(const char* reply, size_t replyLength, std::string* copy, char* error,
                            size_t errorSize) {
  copy->clear();
  ReplyShape root;
  std::string_view part;
  bool whole = false;
  unsigned rc = findContent(reply, replyLength, &root, &part, &whole, error, errorSize);
  if (rc != KSH_OK) return rc;
  if (root.shortOfMemory) {
    snprintf(error, errorSize, "0:0: out of memory reading the reply");
    return KSH_NO_ROOM;
  }
  if (whole || root.declarations.empty())
    copy->assign(part);
  else
    copyDeclared(part, root.declarations, copy);
  return KSH_OK;
}
