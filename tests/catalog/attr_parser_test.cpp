// tests/catalog/attr_parser_test.cpp: attribute files into the catalog: item kinds, visibility,
// enumerations, type codes, scale, directory scans and malformed files.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "attr_files.h"
#include "catalog/attr_parser.h"
#include "platform/bss1.h"
#include "tests/support/trace_capture.h"

namespace {

class AttrParser : public FreshCatalog {
 protected:
  // Parses text as the file "name" and returns the parse status.
  STC1_ Parse(const std::string& text, const char* name = "kdm.atr") {
    dir_.Write(name, text);
    WSQL_AttrParser parser;
    return parser.parseFile(dir_.c_str(), name);
  }
  WSQL_Column* Column(const char* table, const char* column) {
    WSQL_Table* found = WSQL_CatalogPtr != nullptr ? WSQL_CatalogPtr->GetTable(table) : nullptr;
    return found != nullptr ? found->GetColumn(column) : nullptr;
  }
  AttrDirectory dir_;
};

const char kDemoFile[] =
    "appl kdm\n"
    "tabl democpu extra words\n"
    "entr ATTR\n"
    "name Demo_CPU.CPU_ID\n"
    "colu cpuid\n"
    "type 4\n"
    "slng 4\n"
    "entr ATTR\n"
    "name Demo_CPU.Busy%\n"
    "colu busy\n"
    "type 1\n"
    "scal 2\n"
    "entr attr\n"
    "name Demo_CPU.Name\n"
    "colu name\n"
    "type 10\n"
    "entr ATTR\n"
    "name Demo_CPU.Total\n"
    "colu total\n"
    "type 11\n"
    "entr ATTR\n"
    "name Demo_CPU.State\n"
    "colu state\n"
    "type 2\n"
    "vale Online\n"
    "vali Y\n"
    "vali N\n"
    "vale Offline\n"
    "vale Lost1\n"
    "vale Lost2\n"
    "vali U\n";

TEST_F(AttrParser, ReadsEveryItemKindIntoOneTable) {
  ASSERT_EQ(0u, Parse(kDemoFile));
  WSQL_Table* table = WSQL_CatalogPtr->GetTable("KDM.DEMOCPU");
  ASSERT_NE(nullptr, table);
  EXPECT_STREQ("Demo_CPU", table->objectName);
  EXPECT_STREQ("", table->attrFile);
  static const struct {
    const char* column;
    const char* attr;
    int type;
    int scale;
  } kCases[] = {{"CPUID", "CPU_ID", 496, 0},
                {"BUSY", "Busy", 496, 2},
                {"NAME", "Name", 1022, 0},
                {"TOTAL", "Total", 492, 0},
                {"STATE", "State", 452, 0}};
  LinkedListIter iter(table->columns);
  for (const auto& c : kCases) {
    WSQL_Column* column = static_cast<WSQL_Column*>(iter.Next());
    ASSERT_NE(nullptr, column) << c.column;
    EXPECT_STREQ(c.column, column->name);
    EXPECT_STREQ(c.attr, column->attrName) << c.column;
    EXPECT_EQ(c.type, column->type) << c.column;
    EXPECT_EQ(c.scale, column->scale) << c.column;
  }
  EXPECT_EQ(nullptr, iter.Next());
  WSQL_Column* state = table->GetColumn("STATE");
  ASSERT_NE(nullptr, state->enums);
  EXPECT_EQ(2, state->enums->Count());  // Lost1/Lost2 discard each other, U stays half
  EXPECT_STREQ("Online", state->GetEnumeration("y"));
  EXPECT_STREQ("Offline", state->GetEnumeration("N"));
  EXPECT_STREQ("U", state->GetEnumeration("U"));
  EXPECT_EQ(nullptr, table->GetColumn("CPUID")->enums);
}

TEST_F(AttrParser, TypeNumbersMapToCodes) {
  static const struct {
    const char* type;
    int code;
  } kCases[] = {{"0", 0},   {"1", 496},   {"2", 452},  {"3", 452}, {"4", 496}, {"5", 452},
                {"9", 452}, {"10", 1022}, {"11", 492}, {"12", 0},  {"-1", 0},  {"4 bytes", 496}};
  for (const auto& c : kCases) {
    FreshCatalog::Reset();
    ASSERT_EQ(0u, Parse(std::string("appl KDM\ntabl T\nname O.A\ncolu C\ntype ") + c.type + "\n"))
        << c.type;
    ASSERT_NE(nullptr, Column("KDM.T", "C")) << c.type;
    EXPECT_EQ(c.code, Column("KDM.T", "C")->type) << c.type;
  }
}

TEST_F(AttrParser, UnknownTypeIsTracedWhateverTheLevel) {
  TraceCapture trace("error");
  ASSERT_EQ(0u, Parse("appl KDM\ntabl T\nname O.A\ncolu C\ntype 12\n"));
  EXPECT_NE(std::string::npos, trace.Text().find("Unknown column type KDM.T type=12"))
      << trace.Text();
}

TEST_F(AttrParser, EntryKindsDecideVisibilityPerApplication) {
  static const struct {
    const char* application;
    const char* lines;
    bool kept;
  } kCases[] = {
      {"KDM", "entr ATTR\n", true},
      {"KDM", "entr HIDDEN\n", false},
      {"O4SRV", "entr hidden\n", true},
      {"KMQ", "entr HIDDEN\n", true},
      {"KOS", "entr HIDDEN\n", false},
      {"O4SRV", "entr OTHER\n", false},
      {"KDM", "entr ATTR\nopgr 0\n", false},
      {"KDM", "entr ATTR\nopgr 3\n", true},
      {"KOS", "entr ATTR\nopgr 0\n", true},
      {"O4SRV", "entr ATTR\nopgr 0\n", true},
      {"O4SRV", "entr HIDDEN\nopgr 0\n", true},
      {"KDM", "entr ATTR\nname Group.Attr.Sub\n", false},
      {"O4SRV", "entr ATTR\nname Group.Attr.Sub\n", true},
      {"O4SRV", "entr HIDDEN\nname Group.Attr.Sub\n", false},
  };
  for (const auto& c : kCases) {
    FreshCatalog::Reset();
    std::string text = std::string("appl ") + c.application + "\ntabl T\n" + c.lines + "colu C\n" +
                       (strstr(c.lines, "name") ? "" : "name O.A\n");
    ASSERT_EQ(0u, Parse(text)) << c.application << " " << c.lines;
    std::string table = std::string(c.application) + ".T";
    EXPECT_EQ(c.kept, Column(table.c_str(), "C") != nullptr) << c.application << " " << c.lines;
  }
}

TEST_F(AttrParser, AttributeWithTwoPointsKeepsGroupAndJoinsTheRest) {
  ASSERT_EQ(0u, Parse("appl O4SRV\ntabl T\nname Group.Attr.Sub\ncolu C\n"));
  WSQL_Table* table = WSQL_CatalogPtr->GetTable("O4SRV.T");
  ASSERT_NE(nullptr, table);
  EXPECT_STREQ("Group", table->objectName);
  EXPECT_STREQ("AttrSub", table->GetColumn("C")->attrName);
}

TEST_F(AttrParser, ItemWithoutColumnCarriesIntoTheNext) {
  // The first entry has no column: its skip (HIDDEN), type, scale and enumeration carry over, so
  // the second attribute arrives hidden, typed 1022 with scale 3 and the pair A/1.
  ASSERT_EQ(0u, Parse("appl O4SRV\ntabl T\nentr HIDDEN\nname O.First\ntype 10\nscal 3\n"
                      "vale A\nvali 1\nentr ATTR\nname O.Second\ncolu C\n"));
  WSQL_Column* column = Column("O4SRV.T", "C");
  ASSERT_NE(nullptr, column);
  EXPECT_STREQ("Second", column->attrName);
  EXPECT_EQ(1022, column->type);
  EXPECT_EQ(3, column->scale);
  EXPECT_STREQ("A", column->GetEnumeration("1"));
  FreshCatalog::Reset();
  ASSERT_EQ(0u,
            Parse("appl KDM\ntabl T\nentr HIDDEN\nname O.First\nentr ATTR\nname O.B\ncolu C\n"));
  EXPECT_EQ(nullptr, Column("KDM.T", "C"));  // the carried HIDDEN hides it outside O4SRV/KMQ
}

TEST_F(AttrParser, FileWithoutEntryLinesIsOneItem) {
  ASSERT_EQ(0u, Parse("appl KDM\ntabl T\nname O.A\ncolu C1\nname O.B\ncolu C2\n"));
  WSQL_Table* table = WSQL_CatalogPtr->GetTable("KDM.T");
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(1, table->columns->Count());
  EXPECT_STREQ("B", table->GetColumn("C2")->attrName);
}

TEST_F(AttrParser, KeywordCaseLinesAndBlanks) {
  static const struct {
    const char* nameLine;
    bool kept;
  } kCases[] = {{"name O.A", true},       {"nAME O.A", true}, {"Name O.A", false},
                {"nameless O.A", true},   {"name", false},    {"nam", false},
                {"name    O.A  \r", true}};
  for (const auto& c : kCases) {
    FreshCatalog::Reset();
    ASSERT_EQ(0u, Parse(std::string("appl KDM\ntabl T\n") + c.nameLine + "\ncolu C\n"))
        << c.nameLine;
    WSQL_Column* column = Column("KDM.T", "C");
    EXPECT_EQ(c.kept, column != nullptr) << c.nameLine;
    if (column != nullptr) {
      EXPECT_STREQ("A", column->attrName) << c.nameLine;
    }
  }
}

TEST_F(AttrParser, NamesAreUpperCasedAndCut) {
  ASSERT_EQ(0u, Parse("appl kdm\ntabl tablename1234 x\nname Obj.9_CPU\ncolu columnname12 x\n"));
  WSQL_Table* table = WSQL_CatalogPtr->GetTable("KDM.TABLENAME12");
  ASSERT_NE(nullptr, table);
  WSQL_Column* column = table->GetColumn("COLUMNNAME1");
  ASSERT_NE(nullptr, column);
  EXPECT_STREQ("CPU", column->attrName);  // leading non-letters are dropped
}

TEST_F(AttrParser, TablesGainColumnsFromSeveralFiles) {
  ASSERT_EQ(0u, Parse("appl KDM\ntabl T\nname O.A\ncolu C1\n", "one.atr"));
  ASSERT_EQ(0u, Parse("appl KDM\ntabl T\nname O.B\ncolu C2\n", "two.atr"));
  WSQL_Table* table = WSQL_CatalogPtr->GetTable("KDM.T");
  ASSERT_NE(nullptr, table);
  EXPECT_EQ(2, table->columns->Count());
}

TEST_F(AttrParser, MissingFileGives8) {
  WSQL_AttrParser parser;
  EXPECT_EQ(8u, parser.parseFile(dir_.c_str(), "absent.atr"));
  EXPECT_NE(nullptr, WSQL_CatalogPtr);  // the catalog is created on demand all the same
}

TEST_F(AttrParser, MalformedFileIsReportedAndLeftOutWhileOthersLoad) {
  const std::string kSoundStart = "appl KDM\ntabl PART\nname O.X\ncolu X\nentr ATTR\n";
  static const struct {
    bool soundStart;
    const char* text;
    const char* reason;
    int line;
  } kCases[] = {
      {false, "appl KDM\nname O.A\ncolu C\nentr ATTR\n", "attribute without application or table",
       4},
      {true, "appl KDMAPPLIC\ntabl TABLENAMEXX\nname O.A\ncolu C\n", "table name longer than 19",
       9},
  };
  for (const auto& c : kCases) {
    FreshCatalog::Reset();
    TraceCapture trace("error");
    dir_.Write("good.atr", "appl KDM\ntabl GOOD\nname O.A\ncolu C\n");
    dir_.Write("bad.atr", (c.soundStart ? kSoundStart : std::string()) + c.text);
    WSQL_AttrParser parser;
    EXPECT_EQ(0u, parser.parseDir(dir_.c_str())) << c.reason;  // good.atr is read last
    EXPECT_NE(nullptr, WSQL_CatalogPtr->GetTable("KDM.GOOD")) << c.reason;
    EXPECT_EQ(nullptr, WSQL_CatalogPtr->GetTable("KDM.PART")) << c.reason;  // nothing of bad.atr
    EXPECT_EQ(1u, parser.parseFile(dir_.c_str(), "bad.atr")) << c.reason;
    std::string text = trace.Text();
    std::string expected = std::string("bad.atr, line ") + std::to_string(c.line) + ": " + c.reason;
    EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
  }
}

TEST_F(AttrParser, OverlongLineMakesTheFileMalformed) {
  TraceCapture trace("error");
  std::string text = "appl KDM\ntabl T\nname O.A\ncolu C\nname " + std::string(2000, 'x') + "\n";
  EXPECT_EQ(1u, Parse(text));
  EXPECT_EQ(nullptr, WSQL_CatalogPtr->GetTable("KDM.T"));
  EXPECT_NE(std::string::npos, trace.Text().find("line 5: line longer than 1023")) << trace.Text();
}

TEST_F(AttrParser, DirectoryScanTakesOnlyAttributeFiles) {
  dir_.Write("kdm.atr", "appl KDM\ntabl A\nname O.A\ncolu C\n");
  dir_.Write("KOS.ATR", "appl KOS\ntabl B\nname O.A\ncolu C\n");
  dir_.Write("readme.txt", "appl KXX\ntabl C\nname O.A\ncolu C\n");
  WSQL_AttrParser parser;
  EXPECT_EQ(0u, parser.parseDir(dir_.c_str()));
  EXPECT_NE(nullptr, WSQL_CatalogPtr->GetTable("KDM.A"));
  EXPECT_NE(nullptr, WSQL_CatalogPtr->GetTable("KOS.B"));
  EXPECT_EQ(nullptr, WSQL_CatalogPtr->GetTable("KXX.C"));
  EXPECT_NE(0u, parser.parseDir("/nonexistent/attribute/folder"));
}

TEST_F(AttrParser, DefaultDirectoryComesFromTheEnvironment) {
  AttrDirectory other;
  dir_.Write("kdm.atr", "appl KDM\ntabl FROMCT\nname O.A\ncolu C\n");
  other.Write("kdm.atr", "appl KDM\ntabl FROMATTR\nname O.A\ncolu C\n");
  BSS1_SetEnv("CT_ATTRLIB", dir_.c_str());
  BSS1_SetEnv("ATTRLIB", other.c_str());
  WSQL_AttrParser parser;
  EXPECT_STREQ("CT_ATTRLIB", parser.getDefaultEnv());
  EXPECT_STREQ(dir_.c_str(), parser.getDefaultDir());
  EXPECT_EQ(0u, parser.parseDir(nullptr));
  EXPECT_NE(nullptr, WSQL_CatalogPtr->GetTable("KDM.FROMCT"));
  BSS1_SetEnv("CT_ATTRLIB", nullptr);
  EXPECT_STREQ("ATTRLIB", parser.getDefaultEnv());
  EXPECT_EQ(0u, parser.parseDir(nullptr));
  EXPECT_NE(nullptr, WSQL_CatalogPtr->GetTable("KDM.FROMATTR"));
  BSS1_SetEnv("ATTRLIB", nullptr);
  EXPECT_STREQ(".", parser.getDefaultDir());
}

// The process-wide build: one catalog from CT_ATTRLIB, the same for every caller.
TEST_F(AttrParser, GetCatalogBuildsOnceFromTheAttributeFolder) {
  dir_.Write("kdm.atr", "appl KDM\ntabl ONCE\nname O.A\ncolu C\n");
  BSS1_SetEnv("CT_ATTRLIB", dir_.c_str());
  WSQL_Catalog* first = WSQL_GetCatalog();
  BSS1_SetEnv("CT_ATTRLIB", nullptr);
  ASSERT_NE(nullptr, first);
  EXPECT_NE(nullptr, first->GetTable("KDM.ONCE"));
  EXPECT_EQ(first, WSQL_GetCatalog());
}

// A derived parser sees unknown keywords through its hook.
TEST_F(AttrParser, UnknownKeywordsReachTheHook) {
  struct Counting : WSQL_AttrParser {
    STC1_ handleUnknownElement(char* line, char* value) override {
      seen += std::string(line, 4) + "=" + value + ";";
      return 0;
    }
    std::string seen;
  } parser;
  dir_.Write("k.atr", "appl KDM\nwhat ever\ncapt Shown text\n");
  EXPECT_EQ(0u, parser.parseFile(dir_.c_str(), "k.atr"));
  EXPECT_EQ("what=ever;capt=Shown text;", parser.seen);
}

}  // namespace
