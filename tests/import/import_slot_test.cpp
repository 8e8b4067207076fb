#include "import/import_slot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/runtime.hpp"
#include "shell/shell.hpp"

namespace sondrel::import {
namespace {

std::string call(bridge::CommandRegistry& registry, std::string command, std::string args) {
  shell::CommandRequest request;
  request.command = std::move(command);
  request.json_args = std::move(args);
  std::optional<shell::CommandRequest::Reply> reply;
  request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
  EXPECT_TRUE(registry.dispatch(request));
  return reply ? (reply->ok ? "ok " : "error ") + reply->json : std::string("no reply");
}

TEST(ImportSlot, FillClearAndBusyMeeting) {
  ActiveImport slot;
  EXPECT_FALSE(slot.import_in_progress());
  slot.clear_import_slot();  // an empty slot stays empty
  EXPECT_FALSE(slot.import_in_progress());
  CancelFlag flag;
  {
    auto held = slot.lock();
    EXPECT_FALSE(slot.holds_import(held));
    flag = slot.fill(held, "m-1");
    EXPECT_TRUE(slot.holds_import(held));
  }
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(slot.import_in_progress());
  EXPECT_TRUE(slot.import_has_meeting("m-1"));
  EXPECT_FALSE(slot.import_has_meeting("m-2"));
  slot.clear_import_slot();
  EXPECT_FALSE(slot.import_in_progress());
  EXPECT_FALSE(slot.import_has_meeting("m-1"));
  // A new import gets a new flag.
  auto held = slot.lock();
  EXPECT_NE(slot.fill(held, "m-1"), flag);
}

TEST(ImportSlot, CancelCommandRaisesOnlyTheRunningImportsFlag) {
  Runtime runtime;
  bridge::CommandRegistry registry{runtime};
  ActiveImport slot;
  register_import_cancel_command(registry, slot);

  // An empty slot: null, nothing changes.
  EXPECT_EQ(call(registry, "import_audio_cancel", R"({"meetingId":"m-1"})"), "ok null");
  EXPECT_FALSE(slot.import_in_progress());

  CancelFlag flag;
  {
    auto held = slot.lock();
    flag = slot.fill(held, "m-1");
  }
  struct Case {
    const char* id;
    bool raised;
  };
  for (auto [id, raised] : {Case{"m-2", false}, Case{"M-1", false}, Case{"m-1 ", false},
                            Case{"", false}, Case{"m-1", true}}) {
    EXPECT_EQ(call(registry, "import_audio_cancel", std::string(R"({"meetingId":")") + id + "\"}"),
              "ok null")
        << id;
    EXPECT_EQ(flag->load(), raised) << id;
  }
  // The slot stays taken until the job ends.
  EXPECT_TRUE(slot.import_in_progress());
}

}  // namespace
}  // namespace sondrel::import
