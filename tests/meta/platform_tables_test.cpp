// tests/meta/platform_tables_test.cpp: the affinity table and the warehouse client.
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "meta_test_support.h"
#include "platform/aff1.h"
#include "platform/khd.h"
#include "platform/sql1.h"

namespace {

// Checks lookups in the affinity table and the export of snapshot files into a warehouse hub. The
// lookups take no table argument and use what the last AFF1_Load left, so each table test loads
// first. The warehouse tests write a data file and its .hdr description into a fresh folder,
// export them to a local hub database there and read the rows back with SQL.
std::string affinityFile() {
  std::string path = FreshFolder("aff") + "/kshaff.txt";
  // The fields are static affinity, dynamic affinity, product, text and resid, with blanks around
  // them that the lookups must not see. Three rows are usable; the line without bars and the row
  // with no static affinity must be skipped.
  WriteFile(path,
            "# comment\n\n"
            "%IBM.KUX | %IBM.DYN.KUX | KUX | UNIX OS | kux.res\n"
            "%IBM.KUX2|              | KUX | UNIX logs |\n"
            "%IBM.KNT | | KNT | Windows OS | knt.res\n"
            "broken line without bars\n"
            " | | KLZ | no static affinity | \n");
  return path;
}

std::vector<std::string> staticOf(AFF1_EntryArray* array) {
  std::vector<std::string> out;
  for (int i = 0; i < array->count; ++i) out.push_back(array->entries[i].staticAffinity);
  return out;
}

}  // namespace

TEST(AffinityTable, SingleLookupsByKind) {
  ASSERT_EQ(0, AFF1_Load(affinityFile().c_str()));
  // A key must match a whole field: "%IBM.KU" and "UNIX" find nothing and give 5. Text and product
  // ignore case, resid does not, and an id may be the static or the dynamic affinity. The unknown
  // kind 7 gives 1.
  static const struct {
    int kind;
    const char* key;
    int rc;
    const char* staticAffinity;
  } kCases[] = {{AFF1_BY_ID, "%IBM.KUX", 0, "%IBM.KUX"},
                {AFF1_BY_ID, "%IBM.DYN.KUX", 0, "%IBM.KUX"},
                {AFF1_BY_ID, "%IBM.KU", 5, ""},
                {AFF1_BY_TEXT, "windows os", 0, "%IBM.KNT"},
                {AFF1_BY_TEXT, "UNIX", 5, ""},
                {AFF1_BY_RESID, "kux.res", 0, "%IBM.KUX"},
                {AFF1_BY_RESID, "KUX.RES", 5, ""},
                {AFF1_BY_PRODUCT, "knt", 0, "%IBM.KNT"},
                {AFF1_BY_TEXT, "no static affinity", 5, ""},
                {7, "x", 1, ""}};
  for (const auto& c : kCases) {
    AFF1_Entry entry;
    // Zeroed so that the cases that find nothing can compare staticAffinity with an empty string.
    memset(&entry, 0, sizeof entry);
    EXPECT_EQ(c.rc, AFF1_GetEntry(c.kind, c.key, int(strlen(c.key)), &entry)) << c.key;
    EXPECT_STREQ(c.staticAffinity, entry.staticAffinity) << c.key;
  }
  AFF1_Entry entry;
  ASSERT_EQ(0, AFF1_GetEntry(AFF1_BY_ID, "%IBM.KUX", 8, &entry));
  EXPECT_STREQ("%IBM.DYN.KUX", entry.dynamicAffinity);
  EXPECT_STREQ("KUX", entry.product);
  EXPECT_STREQ("UNIX OS", entry.text);
  EXPECT_STREQ("kux.res", entry.resid);
  // The key length counts, not the terminator: "%IBM.KUXxyz" cut at 8 is "%IBM.KUX".
  EXPECT_EQ(0, AFF1_GetEntry(AFF1_BY_ID, "%IBM.KUXxyz", 8, &entry));
}

TEST(AffinityTable, ArraysByProductAndSubset) {
  ASSERT_EQ(0, AFF1_Load(affinityFile().c_str()));
  // Here an id key matches as a prefix, unlike in AFF1_GetEntry: "%IBM.K" finds all three rows,
  // and "%IBM.DYN" finds the first through its dynamic affinity. No match is still a success, with
  // an empty array, and the rows come in file order.
  static const struct {
    int kind;
    const char* key;
    std::vector<std::string> found;
  } kCases[] = {{AFF1_BY_PRODUCT, "KUX", {"%IBM.KUX", "%IBM.KUX2"}},
                {AFF1_BY_ID, "%IBM.K", {"%IBM.KUX", "%IBM.KUX2", "%IBM.KNT"}},
                {AFF1_BY_ID, "%IBM.DYN", {"%IBM.KUX"}},
                {AFF1_BY_PRODUCT, "KZZ", {}}};
  for (const auto& c : kCases) {
    AFF1_EntryArray* array = nullptr;
    ASSERT_EQ(0, AFF1_GetEntries(c.kind, c.key, int(strlen(c.key)), &array)) << c.key;
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(c.found, staticOf(array)) << c.key;
    AFF1_FreeEntryArray(array);
  }
  // Freeing a null array must be accepted.
  AFF1_FreeEntryArray(nullptr);
}

TEST(AffinityTable, DemoFileCoversTheDemoProductTypes) {
  ASSERT_EQ(0, AFF1_Load((DemoFolder() + "/HTML/kshaff.txt").c_str()));
  for (const char* type : {"UX", "NT", "LZ", "DM"}) {
    std::string product = std::string("K") + type, affinity = "%IBM." + product;
    AFF1_EntryArray* array = nullptr;
    ASSERT_EQ(0, AFF1_GetEntries(AFF1_BY_PRODUCT, product.c_str(), 3, &array));
    ASSERT_EQ(1, array->count) << product;
    EXPECT_EQ(affinity, array->entries[0].staticAffinity) << product;
    AFF1_FreeEntryArray(array);
    // The seed's policies carry exactly these affinities.
    std::string seed = ReadFile(DemoFolder() + "/seed.sql");
    // The quotes make it a match of the whole SQL literal, so a longer name such as '%IBM.KUX2'
    // would not pass for '%IBM.KUX'.
    EXPECT_NE(std::string::npos, seed.find("'" + affinity + "'")) << affinity;
  }
}

TEST(AffinityTable, MissingFileLeavesAnEmptyTable) {
  // A failed load must not leave the rows of an earlier test's table in place.
  EXPECT_EQ(AFF1_FILE_ERROR, AFF1_Load("/nonexistent/kshaff.txt"));
  AFF1_Entry entry;
  EXPECT_EQ(AFF1_NOT_FOUND, AFF1_GetEntry(AFF1_BY_PRODUCT, "KUX", 3, &entry));
}

namespace {

// Runs a SELECT on the hub and returns its rows, columns joined by "|".
std::vector<std::string> selectRows(const char* sql) {
  SQL1_Handle path{}, statement{}, request{}, cursor{};
  sqlda* output = nullptr;
  std::vector<std::string> rows;
  // EXPECT is used since the ASSERT macros work only in functions that return void.
  EXPECT_EQ(0, sql1cpth("CT/DS:{SERVER=WHSE_TEST USER=KSH}", sql1cpli(), &path));
  EXPECT_EQ(0, SQL1_Prepare(path, sql, &statement)) << SQL1_LastError();
  EXPECT_EQ(0, SQL1_CreateRequest(path, statement, 0, nullptr, 1, &request, &cursor));
  EXPECT_EQ(0, SQL1_DescribeOutput(cursor, &output));
  EXPECT_EQ(0, SQL1_Open(request, nullptr));
  while (SQL1_Fetch(cursor, output) == 0) {
    std::string row;
    for (int i = 0; i < output->sqld; ++i) {
      // Column data is taken by its length, not up to a terminator.
      std::string value(output->sqlvar[i].sqldata, size_t(output->sqlvar[i].sqllen));
      // Removes trailing blanks. For a value of blanks only, find_last_not_of returns npos, npos +
      // 1 wraps to 0 and the whole value is erased.
      value.erase(value.find_last_not_of(' ') + 1);
      row += (i ? "|" : "") + value;
    }
    rows.push_back(row);
  }
  SQL1_Free(&request);
  SQL1_Free(&statement);
  SQL1_Free(&path);
  return rows;
}

class Warehouse : public testing::Test {
 protected:
  void SetUp() override {
    // A new folder for each test means a new hub.db, so no rows carry over from one test to the
    // next.
    folder_ = FreshFolder("whse");
    ASSERT_EQ(0, SQL1_RegisterHub("WHSE_TEST", "WHSE_TEST", (folder_ + "/hub.db").c_str(), nullptr,
                                  SQL1_HUB_LOCAL));
    ASSERT_EQ(0, SQL1_SeedDemoHub("WHSE_TEST", DemoFolder().c_str(), "test-password"));
    // Each column gives its type, offset and length, parted by tabs. The lengths 16 + 16 + 32000
    // make the 32032 bytes that record() builds, so the two must change together.
    WriteFile(folder_ + "/snap.hdr",
              "SNAPSHOT.USERID(char,0,16)\tWRITETIME(char,16,16)\tSNAPSHOT.XMLDATA(char,32,32000)");
  }
  void TearDown() override { SQL1_UnregisterHub("WHSE_TEST"); }
  // Builds one fixed-length record. The user is padded with zero bytes to 16 and the data with
  // blanks; time must have exactly 16 characters and data at most 32000, or the record changes its
  // length.
  std::string record(const char* user, const char* time, const std::string& data) {
    std::string r(32032, ' ');
    std::string id(16, '\0');
    memcpy(&id[0], user, strlen(user));
    r.replace(0, 16, id);
    r.replace(16, 16, time);
    r.replace(32, data.size(), data);
    return r;
  }
  // The path is given without an extension; the column description is the file of the same name
  // with .hdr added.
  int exportSnapshot() {
    return KHD_ExportHistory(0x80000000u, (folder_ + "/snap").c_str(), 0, 0, 0, 0, 0, 0,
                             "WHSE_TEST", 0, 0, 0, "WHSE_TEST\0\0", 0, 0);
  }
  std::string folder_;
};

}  // namespace

TEST_F(Warehouse, EveryRecordBecomesARowReadableBack) {
  // Two records follow each other with nothing between them. The second takes the extremes: a user
  // of zero bytes only, read back as empty, and data that fills its whole field.
  WriteFile(folder_ + "/snap", record("sysadmin", "1250101120000000", "<DATA>one</DATA>") +
                                   record("", "1250101120500000", std::string(32000, 'y')));
  ASSERT_EQ(0, exportSnapshot());
  auto rows = selectRows("SELECT USERID, WRITETIME, XMLDATA FROM KSH.SNAPSHOT");
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("sysadmin|1250101120000000|<DATA>one</DATA>", rows[0]);
  EXPECT_EQ("|1250101120500000|" + std::string(32000, 'y'), rows[1]);
}

TEST_F(Warehouse, RefusesMissingOrMalformedFiles) {
  EXPECT_EQ(KHD_FILE_ERROR, exportSnapshot());  // no data file yet
  WriteFile(folder_ + "/snap", record("u", "1250101120000000", "x"));
  // In turn: an empty description, a type other than char, a missing closing parenthesis, and a
  // semicolon in a column name.
  static const char* kMetafiles[] = {"", "USERID(int,0,4)", "SNAPSHOT.USERID(char,0,16",
                                     "X;Y(char,0,1)"};
  for (const char* metafile : kMetafiles) {
    WriteFile(folder_ + "/snap.hdr", metafile);
    EXPECT_EQ(KHD_FILE_ERROR, exportSnapshot()) << metafile;
  }
  EXPECT_EQ(KHD_BAD_ARGUMENT,
            KHD_ExportHistory(0, "snap", 0, 0, 0, 0, 0, 0, "x", 0, 0, 0, 0, 0, 0));
  // None of the refused exports may leave a row behind.
  EXPECT_TRUE(selectRows("SELECT USERID FROM KSH.SNAPSHOT").empty());
}
