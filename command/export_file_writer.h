// command/export_file_writer.h: writing one export file in UTF-8 through ICU. The file appears
// under its name only when it was written whole: it is written to a temporary name beside it and
// renamed, so a failed write never leaves half a file. Reentrant.
#ifndef KSH_COMMAND_EXPORT_FILE_WRITER_H
#define KSH_COMMAND_EXPORT_FILE_WRITER_H

#include <string>

#include "command/host_services.h"

enum KUI_WriteResult {
  KUI_WRITE_OK = 0,
  KUI_WRITE_OPEN_FAILED = 1,     // the file could not be created
  KUI_WRITE_FAILED = 2,          // writing or renaming failed
  KUI_WRITE_ENCRYPT_FAILED = 3,  // the host's encrypting writer refused a line
};

// Writes document (UTF-8; invalid sequences become U+FFFD) to path. With encrypt false the whole
// document goes out in one write followed by a line feed; with encrypt true every line (without
// its line feed) is passed through services->writeToEncriptfile and its output is written followed
// by a line feed. Nothing is left at path or at the temporary name unless the result is OK.
KUI_WriteResult KUI_WriteExportFile(const char* path, const std::string& document, bool encrypt,
                                    const KUI_HostServices* services);

#endif
