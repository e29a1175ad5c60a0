// xml/ksh_xml_parse.cpp: parsing a message into the document through the XML1 parser, and the
// two parse error texts. One thread per document.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/pfm1.h"
#include "platform/ras1.h"
#include "xml/ksh_xml.h"

RAS1_DEFINE_UNIT(kshxmlxp);

// The error texts are formatted in areas of this size; longer texts (long tag names) are cut.
static const size_t kErrorAreaSize = 512;

void KSH_XML::setLastError(const char* text) {
  free(lastError);
  lastError = nullptr;
  if (text == nullptr) return;
  size_t length = strlen(text);
  lastError = static_cast<char*>(malloc(length + 1));
  if (lastError != nullptr) memcpy(lastError, text, length + 1);
}

// Formats "LINE:COLUMN: TEXT\n" into a fixed area, cut to fit, and stores it as lastError.
static void formatPositioned(char (&area)[kErrorAreaSize], XML1_Parser parser, const char* text) {
  snprintf(area, sizeof area, "%d:%d: %s\n", static_cast<int>(XML1_GetCurrentLineNumber(parser)),
           static_cast<int>(XML1_GetCurrentColumnNumber(parser)), text);
}

void KSH_XML::reportXMLParserError(XML1_Parser parser) {
  int code = XML1_GetErrorCode(parser);
  const char* text = XML1_ErrorString(code);
  // A parse this document stopped itself is reported with its own reason, not "parsing aborted".
  if (code == XML1_ERROR_ABORTED && _buildError != nullptr) text = _buildError;
  setLastError(nullptr);
  if (text == nullptr) {
    RAS1_Printf(&RAS1__unit, __LINE__, "(unknown message %d)\n", code);
    return;
  }
  char area[kErrorAreaSize];
  formatPositioned(area, parser, text);
  setLastError(area);
  RAS1_Printf(&RAS1__unit, __LINE__, "%s", area);
}

void KSH_XML::reportXMLIncompleteError(XML1_Parser, const char* name) {
  char area[kErrorAreaSize];
  snprintf(area, sizeof area, "no ending tag for tag name \"%s\"", name);
  setLastError(area);
  RAS1_TRACE(RAS1_ERROR, "%s", area);
}

// Records a failure that happened outside the parser; text is already in the positioned form.
STC1_ KSH_XML::refuseParse(const char* text, int line) {
  setLastError(text);
  RAS1_Printf(&RAS1__unit, line, "%s", text);
  return KSH_REFUSED;
}

// Whatever a library throws while a message is parsed (memory exhausted) ends in status 6 with
// a reason, as every other failed parse does; the parser is released either way.
STC1_ KSH_XML::parseMessage(const char* text, unsigned length) {
  XML1_Parser parser = nullptr;
  STC1_ rc = PFM1_Guard(&RAS1__unit, __LINE__, "XML parse", KSH_NO_ROOM,
                        [&]() -> STC1_ { return parseWith(&parser, text, length); });
  _parser = nullptr;
  XML1_ParserFree(parser);
  if (rc == KSH_NO_ROOM) rc = refuseParse("0:0: out of memory parsing the message\n", __LINE__);
  return rc;
}

STC1_ KSH_XML::parseWith(XML1_Parser* created, const char* text, unsigned length) {
  messageLength = static_cast<int>(length);
  if (nodes.first != nullptr)
    return refuseParse("0:0: document already holds a parsed tree\n", __LINE__);
  if (length >= static_cast<unsigned>(INT_MAX))
    return refuseParse("0:0: message too long to parse\n", __LINE__);

  XML1_Parser parser = XML1_ParserCreate(nullptr);
  *created = parser;
  if (parser == nullptr)
    return refuseParse("0:0: out of memory creating the XML parser\n", __LINE__);
  XML1_SetElementHandler(parser, startXMLElement, endXMLElement);
  XML1_SetCharacterDataHandler(parser, XMLCharDataHandler);
  XML1_SetUserData(parser, this);

  STC1_ rc = KSH_OK;
  char* buffer = static_cast<char*>(XML1_GetBuffer(parser, static_cast<int>(length) + 1));
  if (buffer == nullptr) {
    // Parsing nothing would look like an empty, valid document: say why instead.
    rc = refuseParse("0:0: out of memory for the parse buffer\n", __LINE__);
  } else {
    if (length > 0) memcpy(buffer, text, length);
    buffer[length] = '\0';
    _parser = parser;
    // Final only for an empty text: a text cut off inside an element is caught below by name.
    XML1_Status status = XML1_ParseBuffer(parser, static_cast<int>(length), length == 0);
    // A text cut off before its first element ends: let the parser say what is missing, rather
    // than report an empty tree as a success.
    if (status == XML1_STATUS_OK && root == nullptr) status = XML1_ParseBuffer(parser, 0, 1);
    _parser = nullptr;
    if (status != XML1_STATUS_OK) {
      reportXMLParserError(parser);
      rc = KSH_REFUSED;
    } else if (openNode != nullptr) {
      reportXMLIncompleteError(parser, openNode->tagName);
      rc = KSH_REFUSED;
    }
  }
  return rc;
}
