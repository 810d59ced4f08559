/*
 * Checks a string-to-string map: Set overwrites, Get returns std::nullopt for absent keys, and
 * Snapshot gives an ordered std::map. Four threads write 500 distinct keys each, and all 2000 must
 * be present afterwards.
 */
#include "utils/maps/sync_maps.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace maps {
namespace {

TEST(SyncMaps, SetReplacesEarlierValue) {
  SyncMaps m;
  m.Set("k", "first");
  m.Set("k", "second");
  m.Set("other", "x");
  EXPECT_EQ(m.Get("k"), "second");
  EXPECT_EQ(m.Get("absent"), std::nullopt);
  EXPECT_EQ(m.Snapshot(), (std::map<std::string, std::string>{{"k", "second"}, {"other", "x"}}));
}

TEST(SyncMaps, ConcurrentSetsAllLand) {
  SyncMaps m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, t] {
      for (int i = 0; i < 500; ++i) {
        m.Set(std::to_string(t) + "-" + std::to_string(i), std::to_string(i));
        // Snapshot is taken between writes so that reads overlap other threads' Sets.
        m.Snapshot();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(m.Size(), 2000u);
  EXPECT_EQ(m.Get("3-499"), "499");
}

}  // namespace
}  // namespace maps
