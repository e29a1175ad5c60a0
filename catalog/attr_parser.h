// catalog/attr_parser.h: the reader of attribute files, which fills the catalog with one table per
// application table and one column per visible attribute. Every step is virtual so that a derived
// parser can change opening, reading or keyword handling. One parser object belongs to one thread.
//
// A file is loaded whole or not at all: what it describes is gathered first and handed to the
// catalog only when the file has been read without fault. A malformed file (a line longer than
// the line buffer, an attribute without application or table, a table name that does not fit the
// catalog) is reported with its path and line and left out; the other files still load.
#ifndef KSH_CATALOG_ATTR_PARSER_H
#define KSH_CATALOG_ATTR_PARSER_H

#include <stdio.h>

#include <utility>
#include <vector>

#include "catalog/catalog.h"
#include "foundation/linked_list.h"
#include "foundation/status.h"

enum : int {
  WSQL_ATTR_LINE_SIZE = 1024,  // line buffer: longer lines arrive in pieces (a malformed file)
  WSQL_ATTR_PATH_SIZE = 1024,  // full path of one file
};

class WSQL_AttrParser {
 public:
  WSQL_AttrParser();
  WSQL_AttrParser(const WSQL_AttrParser&) = delete;
  WSQL_AttrParser& operator=(const WSQL_AttrParser&) = delete;
  virtual ~WSQL_AttrParser();

  // Reads one file (directory null = the default directory) into the catalog. 0, 8 when it cannot
  // be opened, 1 when it is malformed (nothing of it is loaded), or the last parse status.
  virtual STC1_ parseFile(const char* directory, const char* fileName);
  // Reads every file whose name contains "atr" or "ATR" in directory (null = the default
  // directory). The status of the last file, or the directory reader's status.
  virtual STC1_ parseDir(const char* directory);
  // Opens path for reading. 0, or 8 (errno traced).
  virtual STC1_ openFile(const char* path);
  // Next line without its line feed: 0, 5 at end of file, 2 when no file is open.
  virtual STC1_ getLine(char* buffer, int size);
  // 0, or 2 when no file was open.
  virtual STC1_ closeFile();
  // "CT_ATTRLIB" when that variable is set, else "ATTRLIB".
  virtual const char* getDefaultEnv();
  // The value of CT_ATTRLIB, else of ATTRLIB, else ".".
  virtual const char* getDefaultDir();
  // "directory/fileName" into out (WSQL_ATTR_PATH_SIZE bytes); returns out.
  virtual char* getFullName(char* out, const char* directory, const char* fileName);
  // Splits a keyword line and calls its handler; short lines and lines without a blank are ignored.
  virtual STC1_ parse(char* line);
  // Completes the current item: adds its column when it is visible, then starts the next item.
  // 5 (nothing changed) when the item has no column or no attribute yet.
  virtual STC1_ doPending();
  // Keywords without a handler; does nothing and returns 0.
  virtual STC1_ handleUnknownElement(char* line, char* value);
  virtual STC1_ doEntry(char* value);
  virtual STC1_ doAttribute(char* value);
  virtual STC1_ doColumn(char* value);
  virtual STC1_ doTable(char* value);
  virtual STC1_ doType(char* value);
  virtual STC1_ doLength(char* value);
  virtual STC1_ doApplication(char* value);
  virtual STC1_ doOpGroup(char* value);
  virtual STC1_ doVale(char* value);
  virtual STC1_ doVali(char* value);
  virtual STC1_ doScale(char* value);

  // Removes leading blanks and trailing blanks, carriage returns and line feeds, in place (length
  // -1 = up to the terminator). Returns text.
  static char* trim(char* text, int length);
  static void toUpper(char* text);
  void clearCurrentItem();
  void makeNewItem();

  struct ParseEntry {
    const char* keyword;
    STC1_ (WSQL_AttrParser::*handler)(char* value);
  };
  static const ParseEntry _parseTable[];

  struct Item {
    char application[10];
    char object[80];
    char attribute[80];
    char table[12];
    char column[12];
    int length;
    int type;
    int offset;
    int skip;
    int scale;
    LinkedList* enums;
    WSQL_Enum* pendingEnum;
  };

  char _sourceName[264];
  FILE* _file;
  Item _item;

 protected:
  // Marks the file being read as malformed at the current line (the first reason is kept).
  void markMalformed(const char* reason);

  int _lineNumber;     // lines read from the current file
  int _malformedLine;  // 0 while the file is sound
  char _malformedReason[128];

 private:
  WSQL_Table* stagedTable(const char* qualifiedName);
  STC1_ stageColumn(const char* qualifiedName, WSQL_Column* column);
  STC1_ commitStaged();
  void discardStaged();

  // Tables new with this file, and columns this file adds to tables already in the catalog.
  std::vector<WSQL_Table*> _newTables;
  std::vector<std::pair<WSQL_Table*, WSQL_Column*>> _newColumns;
};

#endif
