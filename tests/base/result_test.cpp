#include "base/result.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "async_test_util.hpp"
#include "base/runtime.hpp"

namespace sondrel {
namespace {

using testing::finishes;

Result<int> parse(bool ok) {
  if (ok) return 20;
  return make_error("bad number");
}

Result<void> check(bool ok) {
  if (ok) return {};
  return make_error("check failed");
}

Task<Result<int>> fetch(bool ok) { co_return parse(ok); }

// Counts how far it got, to show that a failure leaves at once.
Task<Result<int>> add_up(bool fetch_ok, bool check_ok, int& steps) {
  Result<int> fetched = co_await fetch(fetch_ok);
  int value = SONDREL_CO_TRY(std::move(fetched));
  ++steps;
  SONDREL_CO_TRY(check(check_ok));
  ++steps;
  co_return value + 1;
}

TEST(SondrelCoTry, PassesValuesOnAndReturnsTheFirstError) {
  struct Case {
    bool fetch_ok;
    bool check_ok;
    Result<int> expected;
    int steps;
  };
  Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  for (const Case& c : {Case{true, true, 21, 2}, Case{false, true, make_error("bad number"), 0},
                        Case{true, false, make_error("check failed"), 1}}) {
    int steps = 0;
    auto got = rt.spawn_future(add_up(c.fetch_ok, c.check_ok, steps));
    ASSERT_TRUE(finishes(got));
    EXPECT_EQ(got.get(), c.expected) << c.fetch_ok << c.check_ok;
    EXPECT_EQ(steps, c.steps) << c.fetch_ok << c.check_ok;
  }
}

}  // namespace
}  // namespace sondrel
