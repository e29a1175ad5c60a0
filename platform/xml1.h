// platform/xml1.h: the XML1 push parser, a thin safe layer over expat with expat's operations.
// A parser is used by one thread at a time; separate parsers may run on separate threads.
//
// Safety rules every parser applies, whatever its user asks:
// - a document carrying a DOCTYPE declaration is refused (XML1_ERROR_DOCTYPE_REFUSED), so no
//   entity is ever declared and nothing external (DTD, external entity) is ever loaded;
// - expat's protection against entity amplification stays at its defaults;
// - an element nested deeper than KSH_XML_MAX_DEPTH levels (default 256; read through BSS1_GetEnv
//   when the first parser is created, then fixed for the process) is refused (XML1_ERROR_TOO_DEEP).
// Refusals end the parse as failures with their own error code and text.
#ifndef KSH_PLATFORM_XML1_H
#define KSH_PLATFORM_XML1_H

struct XML1_ParserStruct;
typedef struct XML1_ParserStruct* XML1_Parser;

// name is the element's qualified name; atts is name, value, name, value, ..., null.
typedef void (*XML1_StartElementHandler)(void* userData, const char* name, const char** atts);
typedef void (*XML1_EndElementHandler)(void* userData, const char* name);
// s is not terminated; a text may arrive in several pieces (line breaks, references).
typedef void (*XML1_CharacterDataHandler)(void* userData, const char* s, int len);

enum XML1_Status { XML1_STATUS_ERROR = 0, XML1_STATUS_OK = 1 };

// Error codes: 0 none; 1 to 999 are expat's own codes unchanged; the refusals of this layer follow.
enum : int {
  XML1_ERROR_NONE = 0,
  XML1_ERROR_NO_MEMORY = 1,           // out of memory, in the parser or in a handler
  XML1_ERROR_ABORTED = 35,            // stopped by the application (XML1_StopParser)
  XML1_ERROR_DOCTYPE_REFUSED = 1001,  // "DOCTYPE is not allowed"
  XML1_ERROR_TOO_DEEP = 1002,         // nesting beyond the depth limit
};

extern "C" {
// A parser for a document without a declared encoding (encoding must be null: the document's
// own declaration, else UTF-8, applies). Null when memory is short.
XML1_Parser XML1_ParserCreate(const char* encoding);
// Releases the parser; accepts null.
void XML1_ParserFree(XML1_Parser parser);

void XML1_SetUserData(XML1_Parser parser, void* userData);
void XML1_SetElementHandler(XML1_Parser parser, XML1_StartElementHandler start,
                            XML1_EndElementHandler end);
void XML1_SetCharacterDataHandler(XML1_Parser parser, XML1_CharacterDataHandler handler);

// A buffer of at least len bytes owned by the parser, to be filled and handed to XML1_ParseBuffer;
// null when memory is short.
void* XML1_GetBuffer(XML1_Parser parser, int len);
// Parses len bytes of the buffer; isFinal non-zero marks the end of the document.
enum XML1_Status XML1_ParseBuffer(XML1_Parser parser, int len, int isFinal);
// Ends the parse from inside a handler; the parse call then fails with XML1_ERROR_ABORTED.
// A handler that throws (memory exhausted in a library it calls) ends the parse too, with
// XML1_ERROR_NO_MEMORY: no exception ever unwinds through the parser.
void XML1_StopParser(XML1_Parser parser);

// The code of the failure of the last parse call; 0 when it succeeded.
int XML1_GetErrorCode(XML1_Parser parser);
// The text of an error code; null for a code nobody knows.
const char* XML1_ErrorString(int code);
// Position of the current event, or of the failure after a failed parse: line from 1, column from
// 0.
unsigned long XML1_GetCurrentLineNumber(XML1_Parser parser);
unsigned long XML1_GetCurrentColumnNumber(XML1_Parser parser);
// The nesting limit in force (KSH_XML_MAX_DEPTH, default 256).
int XML1_MaxDepth();
}

#endif
