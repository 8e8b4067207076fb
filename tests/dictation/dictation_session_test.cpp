#include "dictation/dictation_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_fixture.hpp"
#include "dictation/session_payloads.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_media_sessions.hpp"
#include "platform/fake/fake_sound_player.hpp"
#include "support/run_task.hpp"

namespace sondrel::dictation {
namespace {

using testing::kGenerous;
using testing::session_payload;

using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A saved clipboard that held the text "mine".
rich_clipboard::ClipboardSnapshot mine_snapshot() {
  return {platform::SavedClipboard{{{"CF_UNICODETEXT", "", "mine"}}}};
}

class RecordingCapture : public CaptureHandle {
 public:
  explicit RecordingCapture(std::atomic<int>& stops) : stops_(stops) {}
  void stop() override { ++stops_; }

 private:
  std::atomic<int>& stops_;
};

// A session on the fake platform, with neighbouring modules that answer as scripted here and
// record what they were asked.
struct Harness {
  app::testing::AppFixture app;
  platform::fake::FakeMediaSessions media;
  platform::fake::FakeSoundPlayer sound;
  platform::fake::FakeClipboard clipboard;
  CuePlayer cues{app.core->sound_effects, sound};

  // Script (read on the pressing thread only).
  // Successive answers of offline_dictation_active and offline_is_ready; the last one repeats.
  std::deque<bool> local_answers{false};
  std::deque<bool> ready_answers{true};
  bool follow_up = false;
  std::optional<TranslationTarget> target;
  std::optional<CapturedSelection> selection;
  std::string app_name = "Notes";

  // Record, written from any thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> calls;
  std::vector<std::string> notices;
  std::vector<FinishingJob> jobs;
  std::vector<CaptureRequest> captures;
  std::vector<rich_clipboard::ClipboardSnapshot> restored;
  std::vector<RecentDictation> history;
  std::atomic<int> capture_stops{0};

  std::unique_ptr<DictationSession> session;

  Harness() {
    DictationHooks h = stand_in_dictation_hooks(*app.shell, clipboard);
    h.offline_dictation_active = [this] { return next(local_answers); };
    h.offline_is_ready = [this] { return next(ready_answers); };
    h.emit_offline_notice = [this](const std::string& m) { record(notices, m); };
    h.show_visualizer_for_notice = [this] { note("show_visualizer_for_notice"); };
    h.load_translation_target = [this] { return target; };
    h.capture_selection = [this] {
      note("capture_selection");
      return selection;
    };
    h.follow_up_armed = [this] { return follow_up; };
    h.clear_follow_up = [this] { note("clear_follow_up"); };
    h.write_clipboard_snapshot = [this](const rich_clipboard::ClipboardSnapshot& c) {
      record(restored, c);
    };
    h.foreground_app_name = [this] { return app_name; };
    h.reset_visualizer = [this] { note("reset_visualizer"); };
    h.rebuild_visualizer_window = [this] { note("rebuild_visualizer_window"); };
    h.reset_visualizer_interaction = [this] { note("reset_visualizer_interaction"); };
    h.reset_modifier_tracking = [this] { note("reset_modifier_tracking"); };
    h.panic_reset_overlay = [this] { note("panic_reset_overlay"); };
    h.start_capture = [this](CaptureRequest request) -> std::unique_ptr<CaptureHandle> {
      record(captures, std::move(request));
      return std::make_unique<RecordingCapture>(capture_stops);
    };
    h.finalize_and_paste = [this](FinishingJob job) { record(jobs, job); };
    h.record_recent_dictation = [this](RecentDictation r) { record(history, std::move(r)); };
    session = std::make_unique<DictationSession>(*app.core, *app.shell,
                                                 DictationDevices{media, cues}, std::move(h));
  }

  static bool next(std::deque<bool>& answers) {
    bool answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }

  template <typename T, typename V>
  void record(std::vector<T>& list, V value) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(value));
    changed.notify_all();
  }
  void note(std::string call) { record(calls, std::move(call)); }

  template <typename T>
  std::vector<T> copy(const std::vector<T>& list) {
    std::lock_guard lock(mutex);
    return list;
  }

  bool wait_for_jobs(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kGenerous, [&] { return jobs.size() >= count; });
  }

  // Ends the session, waiting for the threads it started.
  void finish() { session.reset(); }

  void local_mode(bool on) { local_answers = {on}; }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& e : app.shell->emitted()) names.push_back(e.event);
    return names;
  }
  std::vector<std::string> payloads(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& e : app.shell->emitted(event)) out.push_back(e.payload);
    return out;
  }
  // The dev-log lines that begin with "[DictationTiming]".
  std::vector<std::string> timing_lines() const {
    std::vector<std::string> out;
    for (const std::string& p : payloads("dev-log")) {
      if (p.find("[DictationTiming]") != std::string::npos) out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> cues_played() const {
    std::vector<std::string> out;
    for (const auto& call : sound.calls()) {
      if (call.stop) continue;
      for (const char* name : {"start", "stop", "success"}) {
        if (call.wav == build_cue_wav(cue_tones(name))) out.push_back(name);
      }
    }
    return out;
  }
};

TEST(HandleHotkeyPress, GuardTable) {
  auto lose_microphone = [](Harness& h) {
    h.session->handle_hotkey_press(HotkeyRole::kDictation);
    h.copy(h.captures).at(0).on_device_lost();
    ASSERT_TRUE(h.wait_for_jobs(1));
  };
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    HotkeyRole role;
    bool starts;
    bool advances_epoch;
    std::optional<std::string_view> notice;
    bool restores_clipboard;
  };
  const CapturedSelection selected{"fix this", mine_snapshot()};
  const CapturedSelection blank{" \n", mine_snapshot()};
  std::vector<Case> cases = {
      {"plain dictation", [](Harness&) {}, HotkeyRole::kDictation, true, true, {}, false},
      {"microphone lost 29 999 ms ago, key still down",
       [&](Harness& h) {
         lose_microphone(h);
         h.app.clock->advance(milliseconds(29'999));
       },
       HotkeyRole::kDictation,
       false,
       false,
       {},
       false},
      {"microphone lost 30 000 ms ago",
       [&](Harness& h) {
         lose_microphone(h);
         h.app.clock->advance(milliseconds(30'000));
       },
       HotkeyRole::kDictation,
       true,
       true,
       {},
       false},
      {"microphone lost, clock now before 1970",
       [&](Harness& h) {
         lose_microphone(h);
         h.app.clock->set(std::chrono::system_clock::time_point(-std::chrono::hours(1)));
       },
       HotkeyRole::kDictation,
       false,
       false,
       {},
       false},
      {"microphone lost, then the key went up",
       [&](Harness& h) {
         lose_microphone(h);
         h.session->on_hotkey_released();
       },
       HotkeyRole::kDictation,
       true,
       true,
       {},
       false},
      {"local translate without a target", [](Harness& h) { h.local_mode(true); },
       HotkeyRole::kTranslate, false, false, "Choose a translation language in Settings first.",
       false},
      {"local engine not ready",
       [](Harness& h) {
         h.local_mode(true);
         h.ready_answers = {false};
       },
       HotkeyRole::kDictation, false, false,
       "Vantor is not ready. Open Vantor settings to finish setup or turn it off.", false},
      {"local command without a selection", [](Harness& h) { h.local_mode(true); },
       HotkeyRole::kCommand, false, true,
       "Select text first, then hold the command shortcut to edit, format, or translate it. "
       "General questions need online mode.",
       false},
      {"local command with a blank selection",
       [&](Harness& h) {
         h.local_mode(true);
         h.selection = blank;
       },
       HotkeyRole::kCommand, false, true,
       "Select text first, then hold the command shortcut to edit, format, or translate it. "
       "General questions need online mode.",
       true},
      {"local mode switched off during the press",
       [&](Harness& h) {
         h.local_answers = {true, false};
         h.selection = selected;
       },
       HotkeyRole::kCommand,
       false,
       true,
       {},
       true},
      {"local engine stopped being ready during the press",
       [&](Harness& h) {
         h.local_mode(true);
         h.ready_answers = {true, false};
         h.selection = selected;
       },
       HotkeyRole::kCommand,
       false,
       true,
       {},
       true},
      {"a recording already runs",
       [&](Harness& h) {
         h.session->handle_hotkey_press(HotkeyRole::kDictation);
         h.selection = selected;
       },
       HotkeyRole::kCommand,
       false,
       true,
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.arrange(h);
    uint64_t epoch = h.session->reset_epoch();
    uint64_t id = h.session->session_id();
    size_t notices = h.copy(h.notices).size();
    size_t starts = h.payloads("start-recording").size();
    bool was_recording = h.session->is_dictation_recording();

    h.session->handle_hotkey_press(c.role);

    EXPECT_EQ(h.session->session_id(), id + (c.starts ? 1 : 0));
    EXPECT_EQ(h.payloads("start-recording").size(), starts + (c.starts ? 1 : 0));
    EXPECT_EQ(h.session->reset_epoch(), epoch + (c.advances_epoch ? 1 : 0));
    EXPECT_EQ(h.session->is_dictation_recording(), c.starts || was_recording);
    if (c.advances_epoch) {
      EXPECT_TRUE(h.session->dictation_mic_active());
    }
    std::vector<std::string> new_notices = h.copy(h.notices);
    new_notices.erase(new_notices.begin(), new_notices.begin() + notices);
    if (c.notice) {
      EXPECT_THAT(new_notices, ElementsAre(std::string(*c.notice)));
    } else {
      EXPECT_TRUE(new_notices.empty());
    }
    std::vector<rich_clipboard::ClipboardSnapshot> restored = h.copy(h.restored);
    if (c.restores_clipboard) {
      ASSERT_EQ(restored.size(), 1u);
      EXPECT_EQ(restored[0], mine_snapshot());
    } else {
      EXPECT_TRUE(restored.empty());
    }
  }
}

TEST(HandleHotkeyPress, LocalCommandWithoutSelectionClearsTheFollowUp) {
  Harness h;
  h.local_mode(true);
  h.follow_up = true;
  h.session->handle_hotkey_press(HotkeyRole::kCommand);
  EXPECT_THAT(h.copy(h.calls), ElementsAre("capture_selection", "clear_follow_up"));
}

TEST(HandleHotkeyPress, StartRecordingPayloadByRoleAndSelection) {
  struct Case {
    const char* name;
    HotkeyRole role;
    std::function<void(Harness&)> arrange;
    const char* payload;
    bool captures_selection;
    const char* command_mode;
  };
  const CapturedSelection selected{"fix this", mine_snapshot()};
  std::vector<Case> cases = {
      {"dictation", HotkeyRole::kDictation, [](Harness&) {},
       R"({"session_id":1,"command":false,"follow_up":false,"translate_to":null})", false, "false"},
      {"translate to es", HotkeyRole::kTranslate,
       [](Harness& h) {
         h.target = TranslationTarget{"es", "Spanish"};
       },
       R"({"session_id":1,"command":false,"follow_up":false,"translate_to":"Spanish"})", false,
       "false"},
      {"translate without a target", HotkeyRole::kTranslate, [](Harness&) {},
       R"({"session_id":1,"command":false,"follow_up":false,"translate_to":null})", false, "false"},
      {"command with a follow-up armed", HotkeyRole::kCommand,
       [&](Harness& h) {
         h.follow_up = true;
         h.selection = selected;
       },
       R"({"session_id":1,"command":true,"follow_up":true,"translate_to":null})", false, "true"},
      {"command", HotkeyRole::kCommand, [&](Harness& h) { h.selection = selected; },
       R"({"session_id":1,"command":true,"follow_up":false,"translate_to":null})", true, "true"},
      {"dictation promoted by a selection", HotkeyRole::kDictation,
       [&](Harness& h) {
         h.app.settings().set("dictationPromotesWithSelection", true);
         h.selection = selected;
       },
       R"({"session_id":1,"command":true,"follow_up":false,"translate_to":null})", true, "true"},
      {"dictation with a selection, promotion off", HotkeyRole::kDictation,
       [&](Harness& h) { h.selection = selected; },
       R"({"session_id":1,"command":false,"follow_up":false,"translate_to":null})", false, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.arrange(h);
    h.session->handle_hotkey_press(c.role);
    EXPECT_THAT(h.payloads("start-recording"), ElementsAre(c.payload));
    std::vector<std::string> calls = h.copy(h.calls);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture_selection"),
              c.captures_selection ? 1 : 0);
    EXPECT_EQ(h.session->session_is_command(), std::string(c.command_mode) == "true");
    EXPECT_EQ(h.session->session_is_translate(), c.role == HotkeyRole::kTranslate);
    SessionInputs inputs = h.session->take_session_inputs(1);
    EXPECT_EQ(inputs.command, std::string(c.command_mode) == "true");
    EXPECT_EQ(inputs.translate, c.role == HotkeyRole::kTranslate);
    EXPECT_EQ(inputs.selection,
              c.captures_selection ? std::optional<std::string>("fix this") : std::nullopt);
    EXPECT_EQ(inputs.saved_clipboard,
              c.captures_selection ? std::optional(mine_snapshot()) : std::nullopt);
    h.session->finish_dictation_timing(1);
    std::vector<std::string> lines = h.timing_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr(" mode=" + std::string(app::hotkey_role_name(c.role)) +
                                    " command_mode=" + c.command_mode + " "));
  }
}

TEST(TakeSessionInputs, EachPressKeepsItsOwnUntilItsPipelineTakesThem) {
  Harness h;
  h.selection = CapturedSelection{"fix this", mine_snapshot()};
  h.session->handle_hotkey_press(HotkeyRole::kCommand);
  h.session->on_hotkey_released();
  h.selection.reset();
  h.session->handle_hotkey_press(HotkeyRole::kTranslate);

  SessionInputs newer = h.session->take_session_inputs(2);
  EXPECT_FALSE(newer.command);
  EXPECT_TRUE(newer.translate);
  EXPECT_EQ(newer.selection, std::nullopt);
  EXPECT_EQ(newer.saved_clipboard, std::nullopt);

  SessionInputs older = h.session->take_session_inputs(1);
  EXPECT_TRUE(older.command);
  EXPECT_FALSE(older.translate);
  EXPECT_EQ(older.selection, "fix this");
  EXPECT_EQ(older.saved_clipboard, mine_snapshot());

  SessionInputs again = h.session->take_session_inputs(1);
  EXPECT_FALSE(again.command);
  EXPECT_EQ(again.saved_clipboard, std::nullopt);
}

TEST(HandleHotkeyPress, AcceptedPressArmsTheSessionAndPostsTheOverlay) {
  Harness h;
  auto player = std::make_shared<platform::fake::FakeMediaSession>("spotify");
  h.media.set_current(player);
  h.app.settings().set("muteMusic", true);
  auto overlay = h.app.shell->fake_window("visualizer");
  shell::fake::WindowState hidden = overlay->state();
  hidden.visible = false;
  hidden.minimized = true;
  overlay->set_state(hidden);

  h.session->handle_hotkey_press(HotkeyRole::kDictation);

  EXPECT_TRUE(h.session->is_dictation_recording());
  EXPECT_EQ(h.session->session_id(), 1u);
  EXPECT_EQ(h.session->reset_epoch(), 1u);
  EXPECT_THAT(h.event_names(), ElementsAre("start-recording", "stream-reset"));
  EXPECT_THAT(h.payloads("stream-reset"), ElementsAre(session_payload(1)));
  EXPECT_THAT(h.cues_played(), ElementsAre("start"));
  EXPECT_FALSE(player->playing());
  std::vector<CaptureRequest> captures = h.copy(h.captures);
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].session, h.session.get());
  EXPECT_EQ(captures[0].session_id, 1u);
  EXPECT_FALSE(captures[0].local);

  // The window is only asked for on the UI thread.
  EXPECT_FALSE(overlay->state().visible);
  EXPECT_FALSE(h.app.called("position_visualizer_window"));
  h.app.shell->run_until_idle();
  EXPECT_TRUE(overlay->state().visible);
  EXPECT_FALSE(overlay->state().minimized);
  EXPECT_TRUE(overlay->state().always_on_top);
  EXPECT_TRUE(h.app.called("position_visualizer_window"));

  h.app.clock->advance(milliseconds(1200));
  h.session->on_hotkey_released();
  EXPECT_TRUE(player->playing());
  h.session->finish_dictation_timing(1);
  std::vector<std::string> lines = h.timing_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" mode=dictation command_mode=false hotkey_received_ms=0 "
                                  "visual_show_requested_ms=0 capture_thread_spawned_ms=0 "
                                  "visual_show_issued_ms=0 release_received_ms=1200"));
}

TEST(HandleHotkeyPress, LocalModeSessionsStayRecognisableUntilANewerOneStarts) {
  Harness h;
  for (bool local : {true, true, true, true, false}) {
    h.local_mode(local);
    h.session->handle_hotkey_press(HotkeyRole::kDictation);
    EXPECT_EQ(h.copy(h.captures).back().local, local);
    h.session->on_hotkey_released();
  }
  EXPECT_TRUE(h.session->is_local_session(4));
  EXPECT_FALSE(h.session->is_local_session(3));
  EXPECT_FALSE(h.session->is_local_session(5));
  EXPECT_FALSE(h.session->is_local_session(0));
  h.finish();
  std::vector<FinishingJob> jobs = h.copy(h.jobs);
  std::sort(jobs.begin(), jobs.end(), [](const FinishingJob& a, const FinishingJob& b) {
    return a.session_id < b.session_id;
  });
  ASSERT_EQ(jobs.size(), 5u);
  EXPECT_TRUE(jobs[3].local);
  EXPECT_FALSE(jobs[4].local);
}

TEST(HandleHotkeyRelease, DoubleReleaseStartsOneFinishingJob) {
  Harness h;
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.app.shell->clear_emitted();
  h.session->on_hotkey_released();
  h.session->on_hotkey_released();
  EXPECT_FALSE(h.session->is_dictation_recording());
  EXPECT_FALSE(h.session->dictation_mic_active());
  EXPECT_THAT(h.event_names(), ElementsAre("stop-and-process", "stream-reset"));
  EXPECT_THAT(h.payloads("stop-and-process"), ElementsAre(session_payload(1)));
  EXPECT_THAT(h.cues_played(), ElementsAre("start", "stop"));
  EXPECT_EQ(h.capture_stops.load(), 1);
  h.finish();
  std::vector<FinishingJob> jobs = h.copy(h.jobs);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].session_id, 1u);
  EXPECT_EQ(jobs[0].epoch, 1u);
  EXPECT_FALSE(jobs[0].local);
}

TEST(HandleHotkeyRelease, ReleaseCarriesTheEpochOfTheMomentAndAnOlderIdDoesNothing) {
  Harness h;
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  // A busy press advances the epoch; the release hands on the new value.
  h.session->handle_hotkey_press(HotkeyRole::kTranslate);
  h.session->handle_hotkey_release(true, 7);
  EXPECT_TRUE(h.session->is_dictation_recording());
  h.session->handle_hotkey_release(true, 1);
  EXPECT_FALSE(h.session->is_dictation_recording());
  h.finish();
  std::vector<FinishingJob> jobs = h.copy(h.jobs);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].epoch, 2u);
}

// Drains the receiving end; the count of blocks received before the channel closed.
Task<size_t> count_blocks(UnboundedChannel<PcmBlock>::Receiver receiver) {
  size_t count = 0;
  while (std::optional<PcmBlock> block = co_await receiver.receive()) ++count;
  co_return count;
}

TEST(AudioSink, InstalledOnlyForTheRecordingSessionAndClosedByRelease) {
  Harness h;
  auto [early_sender, early_receiver] = UnboundedChannel<PcmBlock>::make();
  EXPECT_FALSE(h.session->install_audio_sink({1, std::move(early_sender)}));
  EXPECT_EQ(
      sondrel::testing::run_task(h.app.core->runtime, count_blocks(std::move(early_receiver))), 0u);

  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  auto [stale_sender, stale_receiver] = UnboundedChannel<PcmBlock>::make();
  EXPECT_FALSE(h.session->install_audio_sink({2, std::move(stale_sender)}));

  auto [sender, receiver] = UnboundedChannel<PcmBlock>::make();
  EXPECT_TRUE(h.session->install_audio_sink({1, std::move(sender)}));
  EXPECT_TRUE(h.session->session_still_recording(1));
  EXPECT_TRUE(h.session->send_audio_block(1, PcmBlock{1, 2, 3}));
  EXPECT_FALSE(h.session->send_audio_block(2, PcmBlock{4}));
  EXPECT_TRUE(h.session->send_audio_block(1, PcmBlock{5}));

  h.session->on_hotkey_released();
  EXPECT_FALSE(h.session->session_still_recording(1));
  EXPECT_FALSE(h.session->send_audio_block(1, PcmBlock{6}));
  EXPECT_EQ(sondrel::testing::run_task(h.app.core->runtime, count_blocks(std::move(receiver))), 2u);
}

TEST(CancelActiveDictation, EndsOnlyARecordingLocalSessionWithoutPasting) {
  {
    SCOPED_TRACE("cloud session");
    Harness h;
    h.session->handle_hotkey_press(HotkeyRole::kDictation);
    h.app.shell->clear_emitted();
    h.session->cancel_active_dictation();
    EXPECT_TRUE(h.session->is_dictation_recording());
    EXPECT_TRUE(h.event_names().empty());
  }
  {
    SCOPED_TRACE("local session");
    Harness h;
    h.local_mode(true);
    h.session->handle_hotkey_press(HotkeyRole::kDictation);
    auto [sender, receiver] = UnboundedChannel<PcmBlock>::make();
    ASSERT_TRUE(h.session->install_audio_sink({1, std::move(sender)}));
    h.session->push_transcript_segment(1, "never pasted");
    h.app.shell->clear_emitted();

    h.session->cancel_active_dictation();
    EXPECT_FALSE(h.session->is_dictation_recording());
    EXPECT_THAT(h.event_names(), ElementsAre("stream-reset", "paste-complete"));
    EXPECT_THAT(h.payloads("paste-complete"), ElementsAre(session_payload(1)));
    EXPECT_THAT(h.cues_played(), ElementsAre("start"));
    EXPECT_EQ(h.capture_stops.load(), 1);
    EXPECT_EQ(sondrel::testing::run_task(h.app.core->runtime, count_blocks(std::move(receiver))),
              0u);
    // Statistics tracking ended with the session.
    EXPECT_EQ(h.session->take_session_stats(1, "anything"), std::nullopt);

    h.session->cancel_active_dictation();
    h.session->on_hotkey_released();
    h.finish();
    EXPECT_TRUE(h.copy(h.jobs).empty());
  }
}

TEST(HandleSystemWake, AbandonsARecordingSessionAndResetsTheHotkeyAndOverlayState) {
  Harness h;
  h.session->handle_hotkey_press(HotkeyRole::kCommand);
  auto [sender, receiver] = UnboundedChannel<PcmBlock>::make();
  ASSERT_TRUE(h.session->install_audio_sink({1, std::move(sender)}));
  h.app.shell->run_until_idle();
  h.app.shell->clear_emitted();
  {
    std::lock_guard lock(h.mutex);
    h.calls.clear();
  }

  h.session->handle_system_wake();

  EXPECT_FALSE(h.session->is_dictation_recording());
  EXPECT_FALSE(h.session->dictation_mic_active());
  EXPECT_FALSE(h.session->session_is_command());
  EXPECT_EQ(h.session->finalized_session(), 1u);
  EXPECT_EQ(h.capture_stops.load(), 1);
  EXPECT_EQ(sondrel::testing::run_task(h.app.core->runtime, count_blocks(std::move(receiver))), 0u);
  EXPECT_THAT(h.payloads("system-did-wake"), ElementsAre(R"({"source":"windows"})"));
  std::vector<std::string> lines = h.timing_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" outcome=abandoned_on_wake "));
  EXPECT_EQ(h.session->timing().current_timing_session(), 0u);
  EXPECT_THAT(h.copy(h.calls), ElementsAre("reset_modifier_tracking", "panic_reset_overlay",
                                           "reset_visualizer_interaction"));
  h.app.shell->run_until_idle();
  EXPECT_EQ(h.copy(h.calls).back(), "rebuild_visualizer_window");

  // Nothing is pasted for it, and the next press is a fresh session.
  h.session->on_hotkey_released();
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  EXPECT_THAT(
      h.payloads("start-recording"),
      ElementsAre(R"({"session_id":2,"command":false,"follow_up":false,"translate_to":null})"));
  h.finish();
  EXPECT_TRUE(h.copy(h.jobs).empty());
}

TEST(HandleSystemWake, WhileIdleOnlyResets) {
  Harness h;
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.session->on_hotkey_released();
  ASSERT_TRUE(h.wait_for_jobs(1));
  h.session->finish_dictation_timing(1);
  h.app.shell->clear_emitted();
  h.session->handle_system_wake();
  EXPECT_THAT(h.event_names(), ElementsAre("system-did-wake"));
  EXPECT_EQ(h.session->finalized_session(), 0u);
}

TEST(HandleInputLost, ReleasesTheSessionWithANoticeAndGuardsPressesUntilTheKeyGoesUp) {
  Harness h;
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  std::function<void()> lost = h.copy(h.captures).at(0).on_device_lost;
  lost();
  ASSERT_TRUE(h.wait_for_jobs(1));
  EXPECT_FALSE(h.session->is_dictation_recording());
  EXPECT_EQ(h.session->input_lost_session(), 1u);
  EXPECT_THAT(h.copy(h.notices),
              ElementsAre("Microphone disconnected. Kept what you said so far."));
  EXPECT_THAT(h.payloads("dev-log"),
              ElementsAre(R"("[Audio] Input lost during session 1; releasing.")"));
  EXPECT_THAT(h.payloads("stop-and-process"), ElementsAre(session_payload(1)));

  // Presses are ignored while the key that lost its microphone is still held.
  h.app.clock->advance(milliseconds(10'000));
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  EXPECT_EQ(h.session->session_id(), 1u);

  // A loss reported again for the ended session changes nothing.
  lost();
  h.session->handle_input_lost(1);

  h.session->on_hotkey_released();
  EXPECT_EQ(h.session->input_lost_at_ms(), 0u);
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  EXPECT_EQ(h.session->session_id(), 2u);
  h.finish();
  EXPECT_EQ(h.copy(h.jobs).size(), 1u);
  EXPECT_EQ(h.copy(h.notices).size(), 1u);
}

TEST(HandleInputLost, TimingRecordNotesTheLoss) {
  Harness h;
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.session->handle_input_lost(1);
  h.session->finish_dictation_timing(1);
  std::vector<std::string> lines = h.timing_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" input_lost=device_unavailable "));
}

TEST(TranscriptSegments, BelongToTheirSessionAcrossOverlappingDictations) {
  Harness h;
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.session->push_transcript_segment(1, "Hello");
  h.session->on_hotkey_released();
  // The next dictation starts before the first one's late commit arrives.
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.session->push_transcript_segment(1, ", world.");
  h.session->push_transcript_segment(2, "Second");
  h.session->push_transcript_segment(99, "nobody's");

  EXPECT_THAT(h.session->transcript_segments(2), ElementsAre("Second"));
  EXPECT_EQ(join_transcript_segments(h.session->take_transcript_segments(1)), "Hello, world.");
  // Taken: later pushes for it go nowhere.
  h.session->push_transcript_segment(1, "later");
  EXPECT_TRUE(h.session->transcript_segments(1).empty());
  EXPECT_TRUE(h.session->transcript_segments(99).empty());
}

TEST(JoinTranscriptSegments, Table) {
  struct Case {
    std::vector<std::string> segments;
    std::string joined;
  };
  for (const auto& [segments, joined] : std::vector<Case>{
           {{"Hello", "world"}, "Hello world"},
           {{"Hello", ", world."}, "Hello, world."},
           {{"  a ", "", " ", "b"}, "a b"},
           {{}, ""},
           {{"Really", "?", "(yes", ")", "[x", "]", "{y", "}", "a", "!", "b", ":", "c", ";"},
            "Really? (yes) [x] {y} a! b: c;"},
           {{"\u00a0x\u3000", "y"}, "x y"},
       }) {
    EXPECT_EQ(join_transcript_segments(segments), joined);
  }
}

TEST(FinalizedSession, OnlyGrows) {
  Harness h;
  h.session->raise_finalized_session(5);
  h.session->raise_finalized_session(3);
  EXPECT_EQ(h.session->finalized_session(), 5u);
}

struct StatsCase {
  const char* name;
  bool stream_ready;
  const char* text;
  std::optional<const char*> payload;
};

TEST(SessionStats, FromTheTrackerOfTheSession) {
  for (const StatsCase& c : std::vector<StatsCase>{
           {"stream ready", true, "Hello there, world",
            R"({"session_id":1,"ts":4400,"words":3,"duration_ms":3000,)"
            R"("app_name":"Notes","schema_version":2})"},
           {"no stream-ready mark", false, "Hello there, world",
            R"({"session_id":1,"ts":4400,"words":3,"duration_ms":3400,)"
            R"("app_name":"Notes","schema_version":2})"},
           {"only spaces", true, "   ", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.app.clock->set(std::chrono::system_clock::time_point(milliseconds(1000)));
    h.session->handle_hotkey_press(HotkeyRole::kDictation);
    h.app.clock->advance(milliseconds(400));
    if (c.stream_ready) {
      h.session->mark_stream_ready(1);
      h.app.clock->advance(milliseconds(100));
      h.session->mark_stream_ready(1);  // the first mark stays
      h.app.clock->advance(milliseconds(2900));
    } else {
      h.app.clock->advance(milliseconds(3000));
    }
    h.session->mark_release_time(1);
    h.session->end_stream_ready_tracking(2);  // another session's: no effect
    ASSERT_EQ(h.session->session_id(), 1u);

    std::optional<bridge::SessionStats> stats = h.session->take_session_stats(1, c.text);
    if (!c.payload) {
      EXPECT_EQ(stats, std::nullopt);
    } else {
      ASSERT_TRUE(stats);
      h.session->emit_session_stats(*stats);
      EXPECT_THAT(h.payloads("usage-session-complete"), ElementsAre(*c.payload));
    }
    // The tracker is gone either way.
    EXPECT_EQ(h.session->take_session_stats(1, c.text), std::nullopt);
  }
}

TEST(SessionStats, ReleaseMarkOverwritesAndTheCallTimeStandsInForNone) {
  Harness h;
  h.app.clock->set(std::chrono::system_clock::time_point(milliseconds(1000)));
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.app.clock->advance(milliseconds(500));
  h.session->mark_release_time(1);
  h.app.clock->advance(milliseconds(500));
  h.session->mark_release_time(1);
  EXPECT_EQ(h.session->take_session_stats(1, "one two")->ts, 2000u);

  // Without a release mark the time of the call is the end.
  h.session->on_hotkey_released();
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.app.clock->advance(milliseconds(700));
  std::optional<bridge::SessionStats> stats = h.session->take_session_stats(2, "one");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->ts, 2700u);
  EXPECT_EQ(stats->duration_ms, 700u);
  // A newer press's tracker is not an older session's, and asking takes it all the same.
  h.session->on_hotkey_released();
  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  EXPECT_EQ(h.session->take_session_stats(2, "one"), std::nullopt);
  EXPECT_EQ(h.session->take_session_stats(3, "one"), std::nullopt);
}

struct CommandReply {
  bool ok = false;
  std::string json;
};

CommandReply call_command(Harness& h, std::string command, std::string args) {
  shell::CommandRequest request;
  request.command = std::move(command);
  request.json_args = std::move(args);
  request.shell = h.app.shell.get();
  CommandReply out;
  request.respond = [&](shell::CommandRequest::Reply r) {
    out.ok = r.ok;
    out.json = r.json;
  };
  EXPECT_TRUE(h.app.core->commands.dispatch(request));
  return out;
}

TEST(SpeechRecovery, KeepsTheTextForCopyingUntilTheNextPress) {
  Harness h;
  register_dictation_commands(h.app.core->commands, *h.session);
  h.session->handle_hotkey_press(HotkeyRole::kTranslate);
  h.session->on_hotkey_released();

  h.session->save_speech_recovery(0, "stale", "Copy original", "old text", "translate", "x");
  h.session->save_speech_recovery(1, "Translation failed badly", "Copy original",
                                  "  hola amigos \n", "translate", "Translation failed");
  EXPECT_THAT(
      h.payloads("speech-recovery"),
      ElementsAre(
          R"({"sessionId":1,"message":"Translation failed badly","action":"Copy original"})"));
  std::vector<RecentDictation> history = h.copy(h.history);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "hola amigos");
  EXPECT_EQ(history[0].mode, "translate");
  EXPECT_EQ(history[0].reason, "Translation failed");
  EXPECT_FALSE(history[0].pasted);
  EXPECT_THAT(h.copy(h.calls), ::testing::Contains("show_visualizer_for_notice"));

  // A blank text only shows the message and keeps the earlier text.
  h.session->save_speech_recovery(1, "Nothing to keep", "Copy request", " ", "assistant", "y");
  EXPECT_THAT(h.copy(h.notices), ElementsAre("Nothing to keep"));
  EXPECT_EQ(h.copy(h.history).size(), 1u);

  for (int round = 0; round < 2; ++round) {
    CommandReply reply = call_command(h, "copy_speech_recovery", R"({"sessionId":1})");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json, "null");
    EXPECT_EQ(h.clipboard.contents().text, "hola amigos");
  }
  CommandReply other = call_command(h, "copy_speech_recovery", R"({"sessionId":2})");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.json, R"("That text is no longer available.")");

  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  CommandReply gone = call_command(h, "copy_speech_recovery", R"({"sessionId":1})");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.json, R"("That text is no longer available.")");
}

TEST(RecordDictationMark, MarksTheCurrentRecordOrNothing) {
  Harness h;
  register_dictation_commands(h.app.core->commands, *h.session);
  CommandReply idle = call_command(h, "record_dictation_mark", R"({"name":"ui_rendered"})");
  EXPECT_TRUE(idle.ok);
  EXPECT_EQ(idle.json, "null");

  h.session->handle_hotkey_press(HotkeyRole::kDictation);
  h.app.clock->advance(milliseconds(25));
  EXPECT_TRUE(call_command(h, "record_dictation_mark", R"({"name":" UI Show Received "})").ok);
  h.session->finish_dictation_timing(1);
  std::vector<std::string> lines = h.timing_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr(" ui_show_received_ms=25"));
  EXPECT_THAT(lines[0], ::testing::Not(HasSubstr("ui_rendered")));
}

TEST(InstallDictationServices, ReplacesTheStandIns) {
  Harness h;
  install_dictation_services(h.app.core->services, *h.session);
  h.app.core->services.handle_hotkey_press(HotkeyRole::kDictation);
  EXPECT_TRUE(h.session->is_dictation_recording());
  h.app.core->services.on_hotkey_released();
  EXPECT_FALSE(h.session->is_dictation_recording());
  h.app.core->services.handle_system_wake();
  EXPECT_THAT(h.payloads("system-did-wake"), ElementsAre(R"({"source":"windows"})"));
  EXPECT_TRUE(h.app.journal->calls().empty());
}

}  // namespace
}  // namespace sondrel::dictation
