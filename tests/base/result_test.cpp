#include "base/result.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <tl/expected.hpp>
#include <vector>

#include "async_test_util.hpp"
#include "base/exception_error.hpp"
#include "base/files.hpp"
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

// Two error types of other libraries: one that knows how to become an Error, found by lookup,
// and one that converts by itself.
struct PortFault {
  int port;
};
Error to_error(PortFault fault) {
  return Error{"port " + std::to_string(fault.port) + " refused", ErrorCode::refused};
}
struct Timeout {
  operator Error() const { return Error{"deadline passed", ErrorCode::timed_out}; }
};

tl::expected<int, PortFault> open_port(int port) {
  if (port > 0) return port;
  return tl::unexpected(PortFault{port});
}
tl::expected<void, Timeout> wait(bool in_time) {
  if (in_time) return {};
  return tl::unexpected(Timeout{});
}

Result<int> connect(int port, bool in_time) {
  int opened = SONDREL_TRY(open_port(port));
  SONDREL_TRY(wait(in_time));
  return opened * 10;
}

TEST(SondrelTry, TakesAnyResultWhoseErrorBecomesAnError) {
  struct Case {
    int port;
    bool in_time;
    Result<int> expected;
  };
  for (const Case& c :
       {Case{8, true, 80}, Case{-1, true, make_error("port -1 refused", ErrorCode::refused)},
        Case{8, false, make_error("deadline passed", ErrorCode::timed_out)}}) {
    EXPECT_EQ(connect(c.port, c.in_time), c.expected) << c.port << c.in_time;
  }
}

TEST(ErrorCodes, SystemErrorsCarryTheirKind) {
  struct Case {
    int err;
    ErrorCode code;
  };
  for (auto [err, code] : {Case{ENOENT, ErrorCode::not_found}, Case{EFBIG, ErrorCode::too_large},
                           Case{ETIMEDOUT, ErrorCode::timed_out},
                           Case{ECONNREFUSED, ErrorCode::network}, Case{EACCES, ErrorCode::io}}) {
    EXPECT_EQ(os_error(err).code, code) << err;
    Error described = Error::from_errno("open x", err);
    EXPECT_EQ(described.code, code) << err;
    EXPECT_EQ(described.message, "open x: " + os_error(err).message) << err;
  }
}

TEST(CurrentExceptionError, AStoppedWaitIsCancelledAndOthersKeepTheirText) {
  struct Case {
    std::function<void()> raise;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {[] { throw boost::system::system_error(boost::asio::error::operation_aborted); },
       ErrorCode::cancelled},
      {[] { throw boost::system::system_error(boost::asio::error::connection_reset); },
       ErrorCode::failed},
      {[] { throw std::runtime_error("disk on fire"); }, ErrorCode::failed},
  };
  for (const Case& c : cases) {
    std::string what;
    Error error;
    try {
      c.raise();
    } catch (const std::exception& e) {
      what = e.what();
      error = current_exception_error();
    }
    EXPECT_EQ(error.code, c.code) << what;
    EXPECT_EQ(error.message, what);
  }
}

}  // namespace
}  // namespace sondrel
