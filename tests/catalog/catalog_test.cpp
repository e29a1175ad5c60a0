// tests/catalog/catalog_test.cpp: lookups, copies and enumerations of the catalog's tables.
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"

namespace {

// The tests build small catalogs and tables and check how names are matched, what a copy owns, and
// what readers see while another thread adds entries. The fixture fills its own catalog before
// each test that uses it, and the remaining tests build theirs locally. A table the catalog
// accepts is left to it, while a refused one still belongs to the test. Both columns are appended
// here, before the table reaches a catalog; the concurrent test depends on that order, since it
// treats a found table without NODELIST as an error.
WSQL_Table* makeTable(const char* name, const char* object, const char* file = "") {
  WSQL_Table* table = new WSQL_Table(name, object, file);
  (void)table->AppendColumn(new WSQL_Column("NODE", "Node", false));
  (void)table->AppendColumn(new WSQL_Column("NODELIST", "Node_List", false));
  return table;
}

class CatalogLookups : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, catalog_.AddTable(makeTable("O4SRV.TNODELST", "Managed_System_List")));
    ASSERT_EQ(0, catalog_.AddTable(makeTable("KDM.DEMOCPU", "Demo_CPU")));
    // This table has neither a qualifier nor an object name, so it serves both the unqualified
    // lookup and the test of the object name's fallback.
    ASSERT_EQ(0, catalog_.AddTable(makeTable("NOPOINT", "")));
  }
  WSQL_Catalog catalog_;
};

TEST_F(CatalogLookups, QualifiedLookupIsCaseSensitive) {
  static const struct {
    const char* name;
    bool found;
  } kCases[] = {{"O4SRV.TNODELST", true},
                {"o4srv.tnodelst", false},
                {"TNODELST", false},
                {"KDM.DEMOCPU", true},
                {"", false}};
  for (const auto& c : kCases) EXPECT_EQ(c.found, catalog_.GetTable(c.name) != nullptr) << c.name;
}

// Only the stored name is split at the point; the argument is compared as given. "O4SRV.TNODELST"
// is therefore held against "TNODELST" and misses, while a stored name without a point, such as
// NOPOINT, is matched whole. Case counts here, as it does in GetTable.
TEST_F(CatalogLookups, UnqualifiedLookupComparesThePartAfterThePoint) {
  static const struct {
    const char* name;
    const char* table;
  } kCases[] = {{"TNODELST", "O4SRV.TNODELST"},
                {"O4SRV.TNODELST", nullptr},
                {"tnodelst", nullptr},
                {"NOPOINT", "NOPOINT"},
                {"DEMOCPU", "KDM.DEMOCPU"}};
  for (const auto& c : kCases) {
    WSQL_Table* table = catalog_.GetUnqualifiedTable(c.name);
    if (c.table == nullptr) {
      EXPECT_EQ(nullptr, table) << c.name;
    } else {
      ASSERT_NE(nullptr, table) << c.name;
      EXPECT_STREQ(c.table, table->name) << c.name;
    }
  }
}

TEST_F(CatalogLookups, ObjectColumnAndAttributeLookupsIgnoreCase) {
  WSQL_Table* table = catalog_.GetTableByObject("managed_system_LIST");
  ASSERT_NE(nullptr, table);
  EXPECT_STREQ("O4SRV.TNODELST", table->name);
  // A leading part of an object name is not enough, although the stored name begins with exactly
  // these characters.
  EXPECT_EQ(nullptr, catalog_.GetTableByObject("Managed_System"));
  ASSERT_NE(nullptr, table->GetColumn("nodelist"));
  EXPECT_STREQ("NODELIST", table->GetColumn("nodelist")->name);
  ASSERT_NE(nullptr, table->GetAttr("NODE_LIST"));
  EXPECT_STREQ("NODELIST", table->GetAttr("NODE_LIST")->name);
  EXPECT_EQ(nullptr, table->GetColumn("NODELST"));
}

TEST_F(CatalogLookups, EmptyObjectNameBecomesTheQualifiedName) {
  EXPECT_STREQ("NOPOINT", catalog_.GetTable("NOPOINT")->objectName);
  EXPECT_EQ(catalog_.GetTable("NOPOINT"), catalog_.GetTableByObject("nopoint"));
}

TEST_F(CatalogLookups, DuplicateNamesAreRefusedAndRemovalDeletes) {
  // The object name differs from that of the stored table, so the refusal can only come from the
  // qualified name.
  WSQL_Table* twin = makeTable("KDM.DEMOCPU", "Other");
  EXPECT_NE(0, catalog_.AddTable(twin));
  // A refused table was not taken over by the catalog, so the caller has to delete it. After a
  // successful AddTable the same delete would free a table the catalog still holds.
  delete twin;
  EXPECT_EQ(3u, catalog_.Count());
  EXPECT_EQ(0, catalog_.RemoveTable("KDM.DEMOCPU"));
  EXPECT_EQ(nullptr, catalog_.GetTable("KDM.DEMOCPU"));
  EXPECT_NE(0, catalog_.RemoveTable("KDM.DEMOCPU"));
}

TEST(Catalog, RemoveAttributeFileRemovesEveryTableOfThatFileIgnoringCase) {
  WSQL_Catalog catalog;
  ASSERT_EQ(0, catalog.AddTable(makeTable("A.ONE", "", "kdm.atr")));
  ASSERT_EQ(0, catalog.AddTable(makeTable("B.TWO", "", "other.atr")));
  ASSERT_EQ(0, catalog.AddTable(makeTable("C.THREE", "", "KDM.ATR")));
  // A file that no table came from is not an error. The result is 0 whether or not something was
  // removed, so only the count tells the two apart.
  EXPECT_EQ(0, catalog.RemoveAttributeFile("none.atr"));
  EXPECT_EQ(3u, catalog.Count());
  EXPECT_EQ(0, catalog.RemoveAttributeFile("Kdm.Atr"));
  // "kdm.atr" and "KDM.ATR" both match "Kdm.Atr", which takes the count from 3 to 1 and leaves
  // B.TWO.
  EXPECT_EQ(1u, catalog.Count());
  EXPECT_NE(nullptr, catalog.GetTable("B.TWO"));
}

TEST(Table, LongNamesAreCutAndTerminated) {
  std::string longName(40, 'N');
  WSQL_Table table(longName.c_str(), longName.c_str(), "");
  // Of the 40 characters 19 are kept for a table name, and 15 for a column name below; strlen also
  // depends on the terminator being there.
  EXPECT_EQ(19u, strlen(table.name));
  WSQL_Column column(longName.c_str(), "Attr", false);
  EXPECT_EQ(15u, strlen(column.name));
}

TEST(Table, CopyIsDeepAndKeepsOrder) {
  WSQL_Table* source = makeTable("O4SRV.TNODELST", "Managed_System_List", "file.atr");
  source->dynamic = true;
  // The null attribute name is deliberate input: the copy has to carry it over as null, which the
  // last check of this test confirms.
  WSQL_Column* first = new WSQL_Column("FIRST", nullptr, false);
  ASSERT_EQ(0, source->InsertColumn(first));
  WSQL_Table copy(*source);
  delete source;  // the copy shares nothing with it
  EXPECT_STREQ("O4SRV.TNODELST", copy.name);
  EXPECT_STREQ("Managed_System_List", copy.objectName);
  EXPECT_TRUE(copy.dynamic);
  // FIRST was inserted after the other two had been appended, yet it leads the list, because
  // InsertColumn puts a column in front.
  const char* kOrder[] = {"FIRST", "NODE", "NODELIST"};
  LinkedListIter iter(copy.columns);
  for (const char* expected : kOrder) {
    WSQL_Column* column = static_cast<WSQL_Column*>(iter.Next());
    ASSERT_NE(nullptr, column) << expected;
    EXPECT_STREQ(expected, column->name);
  }
  EXPECT_EQ(nullptr, iter.Next());
  EXPECT_EQ(nullptr, copy.GetColumn("FIRST")->attrName);
}

// Lookups and walks read the columns without a lock; they must still see the list's order (the
// first of two equal names, a column put in front) however many columns the table gained.
TEST(Table, LookupsAndWalksFollowTheListOrderAsColumnsAreAdded) {
  WSQL_Table table("KDM.WIDE", "Wide", WSQL_DYNAMIC_OBJECT);
  std::vector<WSQL_Column*> added;
  for (int n = 0; n < 40; ++n) {
    std::string name = "C" + std::to_string(n);
    // The remainder gives each attribute name to two columns: n = 7 and n = 27 both get Attr_7. A
    // lookup by attribute must return the earlier one.
    added.push_back(
        new WSQL_Column(name.c_str(), ("Attr_" + std::to_string(n % 20)).c_str(), false));
    ASSERT_EQ(0, table.AppendColumn(added.back()));
    // After each append all columns so far are looked up again, in lower case, so a lookup that
    // breaks at some size fails at that very count.
    for (int seen = 0; seen <= n; ++seen)
      ASSERT_EQ(added[seen], table.GetColumn(("c" + std::to_string(seen)).c_str()))
          << n << " " << seen;
  }
  // This column repeats the name of added[5] and, apart from case, the attribute of added[7] and
  // added[27]. Being first in the list, it must now win both lookups over columns that were found
  // before.
  WSQL_Column* front = new WSQL_Column("C5", "attr_7", false);
  ASSERT_EQ(0, table.InsertColumn(front));
  static const struct {
    const char* name;
    bool attribute;
    int index;  // into added; -1 for the column put in front, -2 for none
  } kCases[] = {{"C5", false, -1},    {"c39", false, 39},    {"C40", false, -2},
                {"ATTR_7", true, -1}, {"Attr_19", true, 19}, {"Attr_20", true, -2},
                {"", false, -2},      {"", true, -2}};
  for (const auto& c : kCases) {
    WSQL_Column* found = c.attribute ? table.GetAttr(c.name) : table.GetColumn(c.name);
    WSQL_Column* expected = c.index == -1 ? front : c.index == -2 ? nullptr : added[c.index];
    EXPECT_EQ(expected, found) << c.name << " " << c.attribute;
  }
  std::vector<WSQL_Column*> walked;
  table.ForEachColumn(
      [](WSQL_Column* column, void* out) {
        static_cast<std::vector<WSQL_Column*>*>(out)->push_back(column);
      },
      &walked);
  std::vector<WSQL_Column*> listed;
  LinkedListIter iter(table.columns);
  while (void* column = iter.Next()) listed.push_back(static_cast<WSQL_Column*>(column));
  ASSERT_EQ(41u, listed.size());
  EXPECT_EQ(front, listed[0]);
  // ForEachColumn must visit the same 41 columns in the same order as the list iterator, with the
  // inserted one ahead of the 40 appended.
  EXPECT_EQ(listed, walked);
}

// A dynamic table gains columns while requests look theirs up: every lookup finds a column that
// was added before it started, whole.
TEST(Table, ColumnsAddedWhileOthersLookUpAreFoundWhole) {
  WSQL_Table table("DYN.GROWS", "", WSQL_DYNAMIC_OBJECT);
  // C0 is in place before the readers start, which matches the initial 1 in added and keeps the
  // index they compute from falling below 0.
  ASSERT_EQ(0, table.AppendColumn(new WSQL_Column("C0", "C0", false)));
  constexpr int kColumns = 300;
  std::atomic<int> added{1};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      int walked = 0;
      while (added.load() < kColumns) {
        // The counter has to be read before the lookup. The column with this index was appended
        // before the counter was raised, so not finding it is an error, whatever has been added
        // since.
        int known = added.load() - 1;
        std::string name = "C" + std::to_string(known);
        WSQL_Column* column = table.GetColumn(name.c_str());
        if (column == nullptr || strcmp(column->attrName, name.c_str()) != 0) ++wrong;
        int count = 0;
        table.ForEachColumn([](WSQL_Column*, void* n) { ++*static_cast<int*>(n); }, &count);
        // With known = 9 the columns C0 to C9 exist, so a walk must count at least 10; 9 or fewer
        // is wrong. A later walk by the same thread may not count fewer than its previous one
        // either.
        if (count < walked || count <= known) ++wrong;
        walked = count;
      }
    });
  }
  for (int n = 1; n < kColumns; ++n) {
    std::string name = "C" + std::to_string(n);
    ASSERT_EQ(0, table.AppendColumn(new WSQL_Column(name.c_str(), name.c_str(), false)));
    // Raising the counter comes after the append, because readers take it as a promise that the
    // column can be found. The last store, 300, also ends their loops.
    added.store(n + 1);
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(kColumns, table.columns->Count());
}

TEST(Column, EnumerationMapsStoredValuesAndOtherwiseReturnsTheArgument) {
  WSQL_Column column("STATUS", "Status", false);
  // The checks compare addresses, not text: an unmapped value must come back as the caller's own
  // pointer.
  char value[] = "Y";
  EXPECT_EQ(value, column.GetEnumeration(value));  // no enumerations: the very pointer
  column.enums = new LinkedList(destroy_WSQL_Enum);
  WSQL_Enum* online = new WSQL_Enum("Online", nullptr);
  ASSERT_EQ(0u, online->addVali("Y"));
  (void)column.enums->AppendEntry(online);
  // The copy is taken after the pair is in the list, so it has to bring its own pair along.
  WSQL_Column copy(column);
  char lower[] = "y";
  char other[] = "N";
  // The stored value is "Y" and the argument "y", so the match ignores case.
  EXPECT_STREQ("Online", copy.GetEnumeration(lower));
  EXPECT_EQ(other, copy.GetEnumeration(other));
  // Both calls yield the text "Online", but from different addresses; equal pointers would mean
  // that the two columns share one pair.
  EXPECT_NE(column.GetEnumeration(lower), copy.GetEnumeration(lower));  // copied pairs
}

TEST(Enum, HalvesCompleteEachOtherInEitherOrder) {
  WSQL_Enum valeFirst("Online", nullptr);
  EXPECT_EQ(0u, valeFirst.addVali("Y"));
  EXPECT_STREQ("Online", valeFirst.vale);
  EXPECT_STREQ("Y", valeFirst.vali);
  WSQL_Enum valiFirst(nullptr, "N");
  EXPECT_EQ(0u, valiFirst.addVale("Offline"));
  EXPECT_STREQ("Offline", valiFirst.vale);
  WSQL_Enum twice("A", nullptr);
  // A second vale is joined to the first, "A" and "B" giving "AB", and does not replace it. The 5
  // reports a pair that is still incomplete, where 0 means that both halves are there.
  EXPECT_EQ(5u, twice.addVale("B"));  // vali still missing
  EXPECT_STREQ("AB", twice.vale);
  WSQL_Enum empty(nullptr, "");
  EXPECT_STREQ("", empty.vale);
  EXPECT_STREQ("", empty.vali);
  std::string longText(200, 'x');
  WSQL_Enum cut(longText.c_str(), nullptr);
  EXPECT_EQ(5u, cut.addVale(longText.c_str()));
  // Two texts of 200 characters are joined, yet 79 remain: the limit holds for the joined text,
  // not for each part.
  EXPECT_EQ(79u, strlen(cut.vale));
}

// Readers walk and look up while another thread adds dynamic tables; every table a reader finds
// is complete (its columns are there).
TEST(Catalog, ConcurrentReadersSeeOnlyCompleteTables) {
  WSQL_Catalog catalog;
  ASSERT_EQ(0, catalog.AddTable(makeTable("O4SRV.TNODELST", "Managed_System_List")));
  std::atomic<bool> done{false};
  std::atomic<int> incomplete{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        for (int n = 0; n < 50; ++n) {
          std::string name = "DYN.T" + std::to_string(n);
          WSQL_Table* table = catalog.GetTable(name.c_str());
          // A null table is fine, as the writer may not have come that far. Only a table that is
          // found without its second column counts as incomplete.
          if (table != nullptr && table->GetColumn("NODELIST") == nullptr) ++incomplete;
        }
        if (catalog.GetUnqualifiedTable("T49") == nullptr) (void)catalog.GetTableByObject("x");
      }
    });
  }
  for (int n = 0; n < 50; ++n) {
    std::string name = "DYN.T" + std::to_string(n);
    WSQL_Table* table = makeTable(name.c_str(), "", WSQL_DYNAMIC_OBJECT);
    // The flag and the columns are set before AddTable, since a reader may find the table as soon
    // as it is in the catalog.
    table->dynamic = true;
    ASSERT_EQ(0, catalog.AddTable(table)) << name;
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(0, incomplete.load());
  // The table added at the start and the 50 dynamic ones make 51.
  EXPECT_EQ(51u, catalog.Count());
}

}  // namespace
