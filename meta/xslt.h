// meta/xslt.h: the style sheet transformer of meta requests, over libxslt. One per meta request;
// transformations on different threads share only the process-wide security settings.
#ifndef KSH_META_XSLT_H
#define KSH_META_XSLT_H

#include "foundation/status.h"

enum : STC1_ {
  WSQL_XSLT_BAD_INPUT = 6,    // the input is not a well-formed document, or the transform failed
                              // (a forbidden write, network or directory access among the causes)
  WSQL_XSLT_NO_ROOM = 7,      // no memory for the output
  WSQL_XSLT_UNAVAILABLE = 10  // no style sheet can be applied: name refused, file missing or not a
                              // style sheet
};

class WSQL_XSLT {
 public:
  WSQL_XSLT();
  virtual ~WSQL_XSLT();
  WSQL_XSLT(const WSQL_XSLT&) = delete;
  WSQL_XSLT& operator=(const WSQL_XSLT&) = delete;

  // Sets up libxslt and its security settings: no file writes, no directory creation, no network,
  // and reads (document(), xsl:include) only below the file directory. Idempotent; 0.
  static STC1_ initOnce();

  // Applies the style sheet stylesheet (a name inside the file directory) to length bytes of
  // input. On 0, *output is the result text (malloc'd, NUL-terminated, released by the caller with
  // free) and *outputLength its length; on failure both are null and 0.
  STC1_ transformObject(char* input, int length, char* stylesheet, char** output,
                        unsigned* outputLength);
};

#endif
