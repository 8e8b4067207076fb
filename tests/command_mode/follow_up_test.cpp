#include "command_mode/follow_up.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/runtime.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::command_mode::follow_up_test {
namespace {

using Turns = std::vector<ConversationTurn>;

struct CommandHarness {
  shell::fake::FakeShell shell{{}, {}, {}, nullptr, nullptr, nullptr, nullptr};
  Runtime runtime;
  bridge::CommandRegistry registry{runtime};
  FollowUpSlot slot;
  ScopedLogCapture log;

  CommandHarness() { register_follow_up_commands(registry, slot); }

  std::string call(std::string command, std::string args) {
    shell::CommandRequest request;
    request.command = std::move(command);
    request.json_args = std::move(args);
    request.shell = &shell;
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    EXPECT_TRUE(registry.dispatch(request));
    return reply ? (reply->ok ? "ok " : "error ") + reply->json : std::string("no reply");
  }
};

TEST(FollowUpCommands, ArmReplacesClearEmptiesAndEachWritesItsLine) {
  CommandHarness h;
  EXPECT_FALSE(h.slot.armed());
  EXPECT_EQ(h.slot.armed_turns(), std::nullopt);

  // Objects and pairs; an extra key is not kept.
  EXPECT_EQ(h.call("arm_follow_up",
                   R"({"turns":[{"role":"user","text":"q1","id":7},["assistant","a1"]]})"),
            "ok null");
  EXPECT_TRUE(h.slot.armed());
  EXPECT_EQ(h.slot.armed_turns(), (Turns{{"user", "q1"}, {"assistant", "a1"}}));

  // A second arming replaces the turns entirely.
  EXPECT_EQ(h.call("arm_follow_up", R"({"turns":[{"role":"assistant","text":"a2"}]})"), "ok null");
  EXPECT_EQ(h.slot.armed_turns(), (Turns{{"assistant", "a2"}}));

  // No turns still arms: the next command is a follow-up with an empty history.
  EXPECT_EQ(h.call("arm_follow_up", R"({"turns":[]})"), "ok null");
  EXPECT_TRUE(h.slot.armed());
  EXPECT_EQ(h.slot.armed_turns(), Turns{});

  EXPECT_EQ(h.call("clear_follow_up", "{}"), "ok null");
  EXPECT_FALSE(h.slot.armed());
  EXPECT_EQ(h.slot.armed_turns(), std::nullopt);
  // Clearing nothing changes nothing and still writes its line.
  EXPECT_EQ(h.call("clear_follow_up", "{}"), "ok null");

  EXPECT_EQ(h.log.texts(), (std::vector<std::string>{"[FollowUp] Armed with 2 prior turns",
                                                     "[FollowUp] Armed with 1 prior turns",
                                                     "[FollowUp] Armed with 0 prior turns",
                                                     "[FollowUp] Cleared", "[FollowUp] Cleared"}));
  for (const ScopedLogCapture::Line& line : h.log.lines()) EXPECT_EQ(line.stream, 1);
}

// (A key given twice never reaches the slot: the page's JSON parser, like the dispatcher's, keeps
// the last one; the turn reader refuses it in text, see the bridge's payload tests.)
TEST(FollowUpCommands, AMalformedTurnListLeavesTheSlotAsItWas) {
  const std::vector<std::string> refused = {
      R"({"turns":[{"role":"user"}]})",
      R"({"turns":[{"role":"user","text":"a"},{"role":1,"text":"b"}]})",
      R"({"turns":[["user","a","b"]]})",
      R"({"turns":[["user"]]})",
      R"({"turns":{"role":"user","text":"a"}})",
      R"({"turns":null})",
      R"({})",
  };
  for (const std::string& args : refused) {
    CommandHarness h;
    h.slot.arm({{"user", "kept"}});
    std::string reply = h.call("arm_follow_up", args);
    EXPECT_TRUE(reply.starts_with("error \"invalid args `turns` for command `arm_follow_up`: "))
        << args << " -> " << reply;
    EXPECT_EQ(h.slot.armed_turns(), (Turns{{"user", "kept"}})) << args;
    EXPECT_TRUE(h.log.texts().empty()) << args;
  }
}

// Arming and clearing from several threads at once: whenever the flag is seen set, the turns
// read with it are exactly one arming's list, never empty, never another's or half of one.
TEST(FollowUpSlot, ConcurrentArmAndClearNeverLeaveTheFlagWithoutItsTurns) {
  FollowUpSlot slot;
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};

  // Arming number n stores n+1 turns, each naming n.
  auto arming = [](int n) {
    return Turns(static_cast<size_t>(n % 5 + 1), ConversationTurn{"user", std::to_string(n)});
  };
  auto consistent = [&](const Turns& turns) {
    if (turns.empty()) return false;
    int n = std::stoi(turns.front().text);
    return turns == arming(n);
  };

  std::thread reader([&] {
    while (!stop.load()) {
      if (std::optional<Turns> turns = slot.armed_turns(); turns && !consistent(*turns)) ++bad;
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    std::thread armer([&, round] { slot.arm(arming(round)); });
    std::thread clearer([&] { slot.clear(); });
    armer.join();
    clearer.join();
    // Either the clear came last (disarmed) or the arming did (armed with its own turns).
    std::optional<Turns> turns = slot.armed_turns();
    if (slot.armed() != turns.has_value() || (turns && *turns != arming(round))) ++bad;
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace sondrel::command_mode::follow_up_test
