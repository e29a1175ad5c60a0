// Alias table: numbers map to their objects until released, and released numbers stay refused.
#include "platform/anc1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

TEST(AliasTable, ReservesConvertsAndReleases) {
  int a = 1, b = 2;
  unsigned ha = 0, hb = 0;
  ASSERT_EQ(0, ANC1_ReserveAlias(&ha, &a));
  ASSERT_EQ(0, ANC1_ReserveAlias(&hb, &b));
  EXPECT_NE(0u, ha);
  EXPECT_NE(ha, hb);
  void* object = nullptr;
  ASSERT_EQ(0, ANC1_ConvertAlias(hb, &object));
  EXPECT_EQ(&b, object);
  EXPECT_EQ(0, ANC1_ReleaseAlias(ha));
  EXPECT_EQ(5, ANC1_ConvertAlias(ha, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(5, ANC1_ReleaseAlias(ha));
  EXPECT_EQ(5, ANC1_ConvertAlias(0, &object));
  EXPECT_EQ(0, ANC1_ReleaseAlias(hb));
}

TEST(AliasTable, ReleasedNumbersAreNeverReused) {
  int x = 0;
  unsigned first = 0, again = 0;
  ASSERT_EQ(0, ANC1_ReserveAlias(&first, &x));
  ASSERT_EQ(0, ANC1_ReleaseAlias(first));
  ASSERT_EQ(0, ANC1_ReserveAlias(&again, &x));
  EXPECT_NE(first, again);
  ANC1_ReleaseAlias(again);
}

TEST(AliasTable, ConcurrentReservationsGetDistinctNumbers) {
  std::vector<std::vector<unsigned>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&got, t] {
      for (int i = 0; i < 500; ++i) {
        unsigned h = 0;
        ASSERT_EQ(0, ANC1_ReserveAlias(&h, &got));
        got[t].push_back(h);
      }
    });
  for (auto& th : threads) th.join();
  std::vector<unsigned> all;
  for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  for (unsigned h : all) ANC1_ReleaseAlias(h);
}
