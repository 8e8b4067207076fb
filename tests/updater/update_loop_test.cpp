#include <gtest/gtest.h>

#include "self_update_fixture.hpp"
#include "support/subprocess.hpp"
#include "updater/self_update.hpp"

namespace sondrel::updater {
namespace {

using namespace std::chrono_literals;
using sondrel::testing::wait_until;

class UpdateLoopTest : public testing::SelfUpdateFixture {
 public:
  // Waits until the loop has ended a run (the peer saw `gets` manifest requests) and sleeps
  // again.
  bool run_done(int gets) {
    return wait_until([&] { return manifest_gets() == gets && clock_.sleeper_count() == 1; }, 10s);
  }
};

TEST_F(UpdateLoopTest, RunsAt20sThenFourHoursAfterEachRunEnds) {
  ASSERT_NO_FATAL_FAILURE(
      start({{{"path", "/updates/linux.json"}, {"replies", {{{"status", 500}}}}}}));
  ScopedLogCapture capture;
  self_update_->start_update_loop(*shell_);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));

  clock_.advance(19'999ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(manifest_gets(), 0) << "nothing before 20 s";

  clock_.advance(1ms);
  ASSERT_TRUE(run_done(1));
  EXPECT_EQ(
      updater_lines(capture),
      (std::vector<std::string>{
          "err [Updater] check failed: Could not fetch a valid release JSON from the remote"}));

  // A failed run is not retried sooner.
  clock_.advance(14'399'999ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(manifest_gets(), 1);
  clock_.advance(1ms);
  ASSERT_TRUE(run_done(2));
  EXPECT_EQ(updater_lines(capture).size(), 2u);
}

TEST_F(UpdateLoopTest, AManualCheckAt20sMakesTheRunWaitAndItDownloadsNothing) {
  file_delays_ = {{package_path("1.0.16"), 500}};
  ASSERT_NO_FATAL_FAILURE(start());
  offer("1.0.16");
  ScopedLogCapture capture;
  self_update_->start_update_loop(*shell_);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));

  std::future<std::string> manual = invoke_async("update_check");
  // The manual check is downloading when the loop's first run comes due.
  ASSERT_TRUE(wait_until([&] { return gets_of(package_path("1.0.16")) == 1; }, 10s));
  clock_.advance(20s);
  EXPECT_EQ(manual.get(), R"(ok:{"version":"1.0.16","notes":null})");
  ASSERT_TRUE(run_done(2));

  EXPECT_EQ(gets_of(package_path("1.0.16")), 1);
  EXPECT_EQ(updater_lines(capture), (std::vector<std::string>{"out [Updater] downloading 1.0.16"}));
  EXPECT_EQ(update_ready_payloads().size(), 1u);
  EXPECT_EQ(hooks_->badges, 1);
}

TEST_F(UpdateLoopTest, TheFirstRunFindsAndAnnouncesANewVersionUnasked) {
  ASSERT_NO_FATAL_FAILURE(start());
  offer("1.0.16", "Notes");
  ScopedLogCapture capture;
  self_update_->start_update_loop(*shell_);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(20s);
  ASSERT_TRUE(run_done(1));
  EXPECT_EQ(update_ready_payloads(),
            (std::vector<std::string>{R"({"version":"1.0.16","notes":"Notes"})"}));
  EXPECT_EQ(hooks_->badges, 1);
  EXPECT_EQ(updater_lines(capture), (std::vector<std::string>{"out [Updater] downloading 1.0.16"}));

  // Offered the pending version again: no download, event, badge or line.
  clock_.advance(kCheckInterval);
  ASSERT_TRUE(run_done(2));
  EXPECT_EQ(gets_of(package_path("1.0.16")), 1);
  EXPECT_EQ(update_ready_payloads().size(), 1u);
  EXPECT_EQ(hooks_->badges, 1);
  EXPECT_EQ(updater_lines(capture).size(), 1u);
}

TEST_F(UpdateLoopTest, StoppingEndsTheLoop) {
  ASSERT_NO_FATAL_FAILURE(start());
  self_update_->start_update_loop(*shell_);
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  self_update_->stop_update_loop();
  EXPECT_TRUE(wait_until([&] { return clock_.sleeper_count() == 0; }, 10s));
  clock_.advance(20s);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(manifest_gets(), 0);
}

// The peer's faults reach update_check as failures that end the run (and release the lock).
class UpdatePeerFaultTest : public testing::SelfUpdateFixture {
 public:
  static LinuxUpdaterOptions short_timeouts() {
    LinuxUpdaterOptions options;
    options.timeouts.package_idle = 1s;
    options.timeouts.manifest_total = 5s;
    options.max_package_bytes = 64 * 1024;
    return options;
  }
};

TEST_F(UpdatePeerFaultTest, AStallAfterTheHeadFailsAndTheNextCheckRunsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start(
      {{{"path", "/p/sondrel-1.0.16.tgz"},
        {"replies",
         {{{"status", 200}, {"headers", {{"Content-Length", "5000"}}}}, {{"fault", "pass"}}}}}},
      short_timeouts()));
  offer("1.0.16");
  std::string stalled = invoke("update_check");
  EXPECT_EQ(stalled.rfind("error:\"Download request failed: ", 0), 0u) << stalled;
  EXPECT_EQ(invoke("update_ready"), "ok:null");
  EXPECT_EQ(invoke("update_check"), R"(ok:{"version":"1.0.16","notes":null})");
}

TEST_F(UpdatePeerFaultTest, ADropMidBodyFailsAndKeepsThePendingUpdate) {
  ASSERT_NO_FATAL_FAILURE(
      start({{{"path", "/p/sondrel-1.0.17.tgz"},
              {"replies",
               {{{"status", 200},
                 {"headers", {{"Content-Length", "5000"}, {"Connection", "close"}}},
                 {"body", std::string(1000, 'x')}}}}}},
            short_timeouts()));
  offer("1.0.16");
  ASSERT_EQ(invoke("update_check"), R"(ok:{"version":"1.0.16","notes":null})");
  offer("1.0.17");
  std::string dropped = invoke("update_check");
  EXPECT_EQ(dropped.rfind("error:\"Download request failed: ", 0), 0u) << dropped;
  EXPECT_EQ(invoke("update_ready"), R"(ok:{"version":"1.0.16","notes":null})");
}

TEST_F(UpdatePeerFaultTest, APackageOverTheCapIsRefused) {
  // One announced far beyond the cap, one really larger than it.
  ASSERT_NO_FATAL_FAILURE(
      start({{{"path", "/p/sondrel-1.0.16.tgz"},
              {"replies",
               {{{"status", 200},
                 {"headers", {{"Content-Length", "1000000000"}, {"Connection", "close"}}},
                 {"body", "x"}}}}}},
            short_timeouts()));
  offer("1.0.16");
  const std::string refused = R"(error:"The update package is larger than 65536 bytes")";
  EXPECT_EQ(invoke("update_check"), refused);

  std::string big(200'000, '\0');
  std::mt19937 fill(7);
  for (char& c : big) c = static_cast<char>(fill());
  std::string package = testing::make_package("1.0.17", big);
  ASSERT_GT(package.size(), 65536u);
  testing::write_whole_file(folder_ / "sondrel-1.0.17.tgz", package);
  signatures_["1.0.17"] = *testing::sign_file(key_, folder_ / "sondrel-1.0.17.tgz", "big");
  offer("1.0.17");
  EXPECT_EQ(invoke("update_check"), refused);
  EXPECT_EQ(invoke("update_ready"), "ok:null");
}

}  // namespace
}  // namespace sondrel::updater
