#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "meeting_sync/sync_engine.hpp"
#include "meeting_sync/sync_records.hpp"

// How a pass cuts its changes into requests and its fetches into groups.
namespace sondrel::meeting_sync {
namespace {

using Json = nlohmann::json;

// A change item whose compact text is exactly `bytes` long (at least 40), named `id`.
Json item_of(const std::string& id, size_t bytes) {
  Json item = {{"id", id}, {"pad", ""}, {"updated_ms", 1}};
  const size_t bare = compact_text(item).size();
  item["pad"] = std::string(bytes - bare, 'x');
  return item;
}

std::vector<Json> items(size_t count, size_t bytes, const std::string& prefix = "m") {
  std::vector<Json> list;
  for (size_t i = 0; i < count; ++i) list.push_back(item_of(prefix + std::to_string(i), bytes));
  return list;
}

std::vector<Json> join(std::vector<std::vector<Json>> parts) {
  std::vector<Json> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(BatchSyncChanges, FiftyItemsAndOneAndAHalfMillionBytesABatchInListOrder) {
  struct Case {
    const char* name;
    std::vector<Json> changes;
    std::vector<size_t> sizes;       // items per batch
    std::vector<std::string> lines;  // what the batching wrote
  };
  const std::vector<Case> cases = {
      {"none", {}, {}, {}},
      {"one", items(1, 100), {1}, {}},
      {"120 small ones", items(120, 100), {50, 50, 20}, {}},
      {"exactly 50", items(50, 100), {50}, {}},
      {"900,000 then 700,000 bytes", {item_of("a", 900000), item_of("b", 700000)}, {1, 1}, {}},
      {"two that fill 1,500,000 exactly", {item_of("a", 900000), item_of("b", 600000)}, {2}, {}},
      {"a third that no longer fits starts the next",
       {item_of("a", 700000), item_of("b", 700000), item_of("c", 100001), item_of("d", 50)},
       {2, 2},
       {}},
      {"1,500,000 bytes alone is sent", {item_of("a", 1500000)}, {1}, {}},
      {"1,500,001 bytes is dropped with its id and length",
       join({items(2, 100), {item_of("big", 1500001)}, items(1, 100, "n")}),
       {3},
       {R"([meetings] "big" is too large to sync (1500001 bytes))"}},
      {"a dropped item without an id names null",
       {Json{{"pad", std::string(1500001 - 10, 'x')}}},
       {},
       {"[meetings] null is too large to sync (1500001 bytes)"}},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    std::vector<std::vector<Json>> batches = batch_sync_changes(c.changes);
    std::vector<size_t> sizes;
    std::vector<Json> kept;
    for (const auto& batch : batches) {
      sizes.push_back(batch.size());
      size_t bytes = 0;
      for (const Json& item : batch) bytes += compact_text(item).size();
      EXPECT_LE(bytes, kBatchBytes) << c.name;
      kept.insert(kept.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.name;
    EXPECT_EQ(log.texts(), c.lines) << c.name;
    // The list order, less what was dropped.
    std::vector<Json> expected;
    for (const Json& item : c.changes) {
      if (compact_text(item).size() <= kBatchBytes) expected.push_back(item);
    }
    EXPECT_EQ(kept, expected) << c.name;
  }
}

TEST(FetchGroups, AscendingByteOrderInGroupsOfThree) {
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::vector<std::vector<std::string>> groups;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"seven give 3, 3, 1, sorted",
       {"g", "c", "a", "f", "b", "e", "d"},
       {{"a", "b", "c"}, {"d", "e", "f"}, {"g"}}},
      {"exactly three", {"3", "1", "2"}, {{"1", "2", "3"}}},
      // Byte order: digits before upper case before lower case.
      {"bytes, not letters", {"b", "B", "a", "0"}, {{"0", "B", "a"}, {"b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch_groups(c.ids), c.groups) << c.name;
}

}  // namespace
}  // namespace sondrel::meeting_sync
