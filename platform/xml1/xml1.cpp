// platform/xml1/xml1.cpp: the XML1 parser over expat, with the refusals of platform/xml1.h.
// Each parser is owned by one thread; nothing here is shared between parsers.
#include "platform/xml1.h"

#include <expat.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "platform/bss1.h"

static_assert(XML1_ERROR_ABORTED == static_cast<int>(XML_ERROR_ABORTED),
              "XML1 codes follow expat's");

struct XML1_ParserStruct {
  XML_Parser expat;
  void* userData;
  XML1_StartElementHandler start;
  XML1_EndElementHandler end;
  XML1_CharacterDataHandler characters;
  int depth;
  int maxDepth;
  int refusal;  // this layer's own error code once it stopped the parse, else 0
  int largestBuffer;
};

static const int kDefaultMaxDepth = 256;

static int readMaxDepth() {
  return static_cast<int>(BSS1_GetEnvNumber("KSH_XML_MAX_DEPTH", kDefaultMaxDepth, 1, 1000000));
}

static void refuse(XML1_Parser parser, int code) {
  if (parser->refusal != 0) return;
  parser->refusal = code;
  XML_StopParser(parser->expat, XML_FALSE);
}

// Runs an application handler; whatever it throws stops the parse here, inside this C++ frame,
// since the parser itself is C and must never be unwound through.
template <class Call>
static void runHandler(XML1_Parser parser, Call&& call) {
  try {
    call();
  } catch (...) {
    refuse(parser, XML1_ERROR_NO_MEMORY);
  }
}

static void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** atts) {
  XML1_Parser parser = static_cast<XML1_Parser>(data);
  if (parser->refusal != 0) return;
  if (++parser->depth > parser->maxDepth) {
    refuse(parser, XML1_ERROR_TOO_DEEP);
    return;
  }
  if (parser->start != nullptr)
    runHandler(parser, [&] { parser->start(parser->userData, name, atts); });
}

static void XMLCALL onEnd(void* data, const XML_Char* name) {
  XML1_Parser parser = static_cast<XML1_Parser>(data);
  if (parser->refusal != 0) return;
  --parser->depth;
  if (parser->end != nullptr) runHandler(parser, [&] { parser->end(parser->userData, name); });
}

static void XMLCALL onCharacters(void* data, const XML_Char* s, int len) {
  XML1_Parser parser = static_cast<XML1_Parser>(data);
  if (parser->refusal != 0 || parser->characters == nullptr) return;
  runHandler(parser, [&] { parser->characters(parser->userData, s, len); });
}

// A DOCTYPE is where entities (internal or external) would be declared; refusing it at its start
// means no declaration is ever read and nothing is ever fetched.
static void XMLCALL onDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  refuse(static_cast<XML1_Parser>(data), XML1_ERROR_DOCTYPE_REFUSED);
}

// expat's own hash salt comes from the system's random source on every document; a reused parser
// takes its salt from a per-thread generator seeded once from that source instead.
static unsigned long nextSalt() {
  static thread_local uint64_t state = 0;
  if (state == 0) {
    if (getrandom(&state, sizeof state, 0) != static_cast<ssize_t>(sizeof state)) {
      state = static_cast<uint64_t>(time(nullptr)) ^ reinterpret_cast<uintptr_t>(&state);
    }
    state |= 1;
  }
  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<unsigned long>(z ^ (z >> 31));
}

// Registers this layer's handlers and settings on a new or reset expat parser.
static void prepare(XML1_Parser parser) {
  XML_SetUserData(parser->expat, parser);
  XML_SetElementHandler(parser->expat, onStart, onEnd);
  XML_SetCharacterDataHandler(parser->expat, onCharacters);
  XML_SetStartDoctypeDeclHandler(parser->expat, onDoctype);
  // Parameter entities and external DTD subsets are never parsed (expat's default, made explicit).
  XML_SetParamEntityParsing(parser->expat, XML_PARAM_ENTITY_PARSING_NEVER);
}

// One freed parser per thread is kept and reset for the next document: creating an expat parser
// costs more than parsing a small message. A parser that held a large document is not kept, so
// that a thread never sits on a big buffer.
static const int kMaxKeptBuffer = 64 << 10;

struct SpareParser {
  XML1_Parser parser = nullptr;
  ~SpareParser() {
    if (parser == nullptr) return;
    XML_ParserFree(parser->expat);
    free(parser);
  }
};
static thread_local SpareParser tSpare;

extern "C" XML1_Parser XML1_ParserCreate(const char* encoding) {
  XML1_Parser parser = nullptr;
  if (encoding == nullptr && tSpare.parser != nullptr) {
    parser = tSpare.parser;
    tSpare.parser = nullptr;
    if (XML_ParserReset(parser->expat, nullptr) == XML_TRUE &&
        XML_SetHashSalt(parser->expat, nextSalt()) != 0) {
      XML_Parser expat = parser->expat;
      memset(parser, 0, sizeof *parser);
      parser->expat = expat;
    } else {
      XML_ParserFree(parser->expat);
      free(parser);
      parser = nullptr;
    }
  }
  if (parser == nullptr) {
    parser = static_cast<XML1_Parser>(calloc(1, sizeof(XML1_ParserStruct)));
    if (parser == nullptr) return nullptr;
    parser->expat = XML_ParserCreate(encoding);
    if (parser->expat == nullptr) {
      free(parser);
      return nullptr;
    }
  }
  parser->maxDepth = XML1_MaxDepth();
  prepare(parser);
  return parser;
}

extern "C" void XML1_ParserFree(XML1_Parser parser) {
  if (parser == nullptr) return;
  if (tSpare.parser == nullptr && parser->largestBuffer <= kMaxKeptBuffer) {
    tSpare.parser = parser;
    return;
  }
  XML_ParserFree(parser->expat);
  free(parser);
}

extern "C" void XML1_SetUserData(XML1_Parser parser, void* userData) {
  parser->userData = userData;
}

extern "C" void XML1_SetElementHandler(XML1_Parser parser, XML1_StartElementHandler start,
                                       XML1_EndElementHandler end) {
  parser->start = start;
  parser->end = end;
}

extern "C" void XML1_SetCharacterDataHandler(XML1_Parser parser,
                                             XML1_CharacterDataHandler handler) {
  parser->characters = handler;
}

extern "C" void* XML1_GetBuffer(XML1_Parser parser, int len) {
  if (len > parser->largestBuffer) parser->largestBuffer = len;
  return XML_GetBuffer(parser->expat, len);
}

extern "C" enum XML1_Status XML1_ParseBuffer(XML1_Parser parser, int len, int isFinal) {
  if (parser->refusal != 0) return XML1_STATUS_ERROR;
  XML_Status status = XML_ParseBuffer(parser->expat, len, isFinal);
  return status == XML_STATUS_ERROR || parser->refusal != 0 ? XML1_STATUS_ERROR : XML1_STATUS_OK;
}

extern "C" void XML1_StopParser(XML1_Parser parser) {
  XML_StopParser(parser->expat, XML_FALSE);
}

extern "C" int XML1_GetErrorCode(XML1_Parser parser) {
  return parser->refusal != 0 ? parser->refusal : static_cast<int>(XML_GetErrorCode(parser->expat));
}

extern "C" const char* XML1_ErrorString(int code) {
  switch (code) {
    case XML1_ERROR_DOCTYPE_REFUSED:
      return "DOCTYPE is not allowed";
    case XML1_ERROR_TOO_DEEP:
      return "element nesting is deeper than the limit (KSH_XML_MAX_DEPTH)";
    default:
      return code > 0 && code < 1000 ? XML_ErrorString(static_cast<XML_Error>(code)) : nullptr;
  }
}

extern "C" unsigned long XML1_GetCurrentLineNumber(XML1_Parser parser) {
  return XML_GetCurrentLineNumber(parser->expat);
}

extern "C" unsigned long XML1_GetCurrentColumnNumber(XML1_Parser parser) {
  return XML_GetCurrentColumnNumber(parser->expat);
}

// Read once per process: the lookup would otherwise cost more than parsing a small message.
extern "C" int XML1_MaxDepth() {
  static const int maxDepth = readMaxDepth();
  return maxDepth;
}
