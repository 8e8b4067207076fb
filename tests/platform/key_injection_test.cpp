#include "platform/key_injection.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake/fake_platform.hpp"

namespace sondrel::platform {
namespace {

constexpr uint16_t kCtrl = 17, kV = 86, kC = 67;
constexpr uint16_t kLeftShift = 160, kRightAlt = 165, kCapsLock = 20;

KeyInput down(uint16_t key) { return {key, false}; }
KeyInput up(uint16_t key) { return {key, true}; }

TEST(SendCtrlShortcut, ReleasesHeldKeysAroundTheShortcutAndPressesThemAgain) {
  struct Case {
    std::vector<uint16_t> held;
    uint16_t key;
    std::vector<KeyInput> expected;
    bool restores_caps_lock = true;
  };
  const std::vector<Case> cases = {
      {{}, kV, {down(kCtrl), down(kV), up(kV), up(kCtrl)}},
      // Held list in table order is [right Alt, left Shift]; released last-found first.
      {{kLeftShift, kRightAlt},
       kV,
       {up(kLeftShift), up(kRightAlt), down(kCtrl), down(kV), up(kV), up(kCtrl), down(kRightAlt),
        down(kLeftShift)}},
      {{kCapsLock}, kC, {up(kCapsLock), down(kCtrl), down(kC), up(kC), up(kCtrl), down(kCapsLock)}},
      // Where pressing Caps Lock again would flip the lock it is only released; the others are
      // still restored.
      {{kCapsLock, kLeftShift},
       kV,
       {up(kCapsLock), up(kLeftShift), down(kCtrl), down(kV), up(kV), up(kCtrl), down(kLeftShift)},
       false},
  };
  for (const Case& c : cases) {
    fake::FakeKeyInjector injector;
    for (uint16_t key : c.held) injector.set_key_down(key, true);
    injector.set_restores_held_caps_lock(c.restores_caps_lock);

    auto method = send_ctrl_shortcut(injector, c.key);

    ASSERT_TRUE(method) << method.error().message;
    EXPECT_EQ(*method, "SendInput");
    const auto batches = injector.batches();
    ASSERT_EQ(batches.size(), 1u) << "the whole sequence goes in one batch";
    EXPECT_EQ(batches[0], c.expected) << c.held.size() << " held";
    for (const KeyInput& input : batches[0]) EXPECT_EQ(input.extra_info, kInjectionTag);
  }
}

TEST(SendCtrlShortcut, EveryHeldKeyOfTheTableIsRestored) {
  fake::FakeKeyInjector injector;
  for (uint16_t key : kHeldKeyTable) injector.set_key_down(key, true);

  ASSERT_TRUE(send_ctrl_shortcut(injector, kV));

  const auto sent = injector.batches().at(0);
  ASSERT_EQ(sent.size(), 2 * kHeldKeyTable.size() + 4);
  for (size_t i = 0; i < kHeldKeyTable.size(); ++i) {
    EXPECT_EQ(sent[i], up(kHeldKeyTable[kHeldKeyTable.size() - 1 - i]));
    EXPECT_EQ(sent[kHeldKeyTable.size() + 4 + i], down(kHeldKeyTable[i]));
  }
}

TEST(SendCtrlShortcut, ReportsHowManyInputsTheSystemTook) {
  fake::FakeKeyInjector injector;
  injector.set_key_down(kLeftShift, true);
  injector.accept_at_most(3);

  auto method = send_ctrl_shortcut(injector, kV);

  ASSERT_FALSE(method);
  EXPECT_EQ(method.error().message, "SendInput delivered 3 of 6 keyboard events");
  EXPECT_EQ(injector.batches().size(), 1u) << "nothing is retried";
}

// The hook-side filter of later work depends on this: the system's own keystrokes come back
// through the hook, flagged, carrying the tag, and only the inputs the system accepted.
TEST(FakePlatform, InjectedKeysComeBackThroughTheHookFlagged) {
  fake::FakePlatform fakes;
  std::vector<KeyEvent> seen;
  std::mutex mutex;
  ASSERT_TRUE(fakes.keyboard_hook.start([&](const KeyEvent& event) {
    std::lock_guard lock(mutex);
    seen.push_back(event);
  }));
  fakes.key_injector.accept_at_most(2);

  EXPECT_FALSE(send_ctrl_shortcut(*fakes.platform().key_injector, kC));
  fakes.keyboard_hook.drain();

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].virtual_key, kCtrl);
  EXPECT_TRUE(seen[0].key_down);
  EXPECT_EQ(seen[1].virtual_key, kC);
  for (const KeyEvent& event : seen) {
    EXPECT_TRUE(event.injected);
    EXPECT_EQ(event.extra_info, kInjectionTag);
  }
}

}  // namespace
}  // namespace sondrel::platform
