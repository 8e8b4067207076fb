#include "base/async/generation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace sondrel {
namespace {

TEST(Generation, TokensGoStaleWhenTheGenerationMovesOn) {
  Generation generation;
  Generation::Token first = generation.token();
  EXPECT_TRUE(first.is_current());
  EXPECT_EQ(generation.bump(), first.value() + 1);
  EXPECT_FALSE(first.is_current());

  Generation::Token second = generation.token();
  EXPECT_TRUE(second.is_current());
  EXPECT_NE(second.value(), first.value());
  generation.bump();
  EXPECT_FALSE(second.is_current());
  EXPECT_FALSE(first.is_current());
}

TEST(Generation, ConcurrentBumpsEachGetTheirOwnValue) {
  Generation generation;
  constexpr int kThreads = 8;
  constexpr int kBumps = 10000;
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBumps; ++i) got[t].push_back(generation.bump());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<uint64_t> all;
  for (auto& values : got) all.insert(all.end(), values.begin(), values.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_EQ(generation.current(), static_cast<uint64_t>(kThreads) * kBumps);
}

}  // namespace
}  // namespace sondrel
