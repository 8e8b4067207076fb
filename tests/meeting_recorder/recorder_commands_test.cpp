#include "meeting_recorder/recorder_commands.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include "meetings/meeting_changes.hpp"
#include "recorder_fixture.hpp"

namespace sondrel::meeting_recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;
using testing::TestRecorderHooks;

// The store asks the slot whether a meeting is live, as the program wires it.
class SlotStoreHooks : public meetings::StandInMeetingStoreHooks {
 public:
  explicit SlotStoreHooks(LiveMeetingSlot& slot) : slot_(slot) {}
  bool recorder_has_meeting(std::string_view id) override { return slot_.recorder_has_meeting(id); }

 private:
  LiveMeetingSlot& slot_;
};

class FixedTimeZone : public platform::TimeZone {
 public:
  std::optional<std::string> local_time_zone_name() override { return "Europe/Berlin"; }
};

// A recorder thread that answers as the test scripts it and then runs until its stop flag.
class ScriptedThreads : public RecorderThreads {
 public:
  enum class Answer { ready, ready_without_loopback, failed, never, end_silently };

  Result<std::thread> start_recorder(RecorderInputs inputs) override {
    {
      std::lock_guard lock(mutex);
      started.push_back(
          {inputs.meeting_id, inputs.wav_path, inputs.microphone, inputs.system_audio});
    }
    if (before_answer) before_answer();
    auto shared = std::make_shared<RecorderInputs>(std::move(inputs));
    return std::thread([this, shared, answer = answer] {
      RecorderInputs& in = *shared;
      switch (answer) {
        case Answer::ready:
        case Answer::ready_without_loopback:
          in.start_reply.send({.ready = true, .system_audio = answer == Answer::ready});
          break;
        case Answer::failed:
          in.start_reply.send(
              {.ready = false, .message = "This microphone's format isn't supported."});
          return;
        case Answer::end_silently:
          return;
        case Answer::never:
          break;
      }
      while (!in.stop_flag->load()) std::this_thread::sleep_for(1ms);
      ++ended;
    });
  }

  struct Started {
    std::string meeting_id;
    fs::path wav_path;
    bool microphone;
    bool system_audio;
  };
  std::mutex mutex;
  std::vector<Started> started;
  Answer answer = Answer::ready;
  std::function<void()> before_answer;
  std::atomic<int> ended{0};
};

struct CommandsFixture {
  TempFolder data;
  ManualClock clock;
  platform::fake::FaultyFileSystem files{data.path};
  LiveMeetingSlot slot;
  SlotStoreHooks store_hooks{slot};
  meetings::MeetingStore store{
      {.paths =
           Paths([home = data.path.string()](std::string_view name) -> std::optional<std::string> {
             if (name == "XDG_DATA_HOME") return home;
             return std::nullopt;
           }),
       .files = &files,
       .clock = &clock,
       .hooks = &store_hooks}};
  TestRecorderHooks hooks;
  ScriptedThreads threads;
  FixedTimeZone zone;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  RecorderCommands commands{{.store = &store,
                             .slot = &slot,
                             .hooks = &hooks,
                             .threads = &threads,
                             .clock = &clock,
                             .time_zone = &zone}};

  ~CommandsFixture() { end_live_tasks(); }

  Result<RecordStartReply> start(bool system_audio = true, std::string mode = "cloud",
                                 std::optional<bool> microphone = true) {
    return commands.meeting_record_start(&shell, system_audio, mode, microphone);
  }
  std::optional<meetings::Meeting> stored(const std::string& id) {
    return store.read_meeting(*store.meeting_dir("user-1", id));
  }
  fs::path folder(const std::string& id) { return *store.meeting_dir("user-1", id); }
  std::vector<std::string> events(std::string_view name) {
    std::vector<std::string> payloads;
    for (const auto& e : shell.emitted(name)) payloads.push_back(e.payload);
    return payloads;
  }
  // Stops what is live and joins the recorder threads the live tasks were given.
  void end_live_tasks() {
    commands.meeting_record_stop(&shell);
    std::lock_guard lock(hooks.mutex);
    for (LiveTranscriptStart& task : hooks.live_tasks) {
      if (task.recorder_thread.joinable()) task.recorder_thread.join();
    }
  }
  bool meeting_folders_empty() {
    Result<fs::path> root = store.meetings_root("user-1");
    return !root || !fs::exists(*root) || fs::is_empty(*root);
  }
};

TEST(MeetingRecordStart, ChecksInOrder) {
  struct Case {
    std::string name;
    int failing_from;  // this check and every later one fail
    std::string mode;
    std::string reply;
  };
  const std::vector<Case> cases{
      {"signed out", 0, "x", "Sign in to use Meetings."},
      {"bad mode", 1, "Local", "Choose how to transcribe this meeting."},
      {"local engine off, local", 2, "local", "vantor-off"},
      {"local engine off, hybrid", 2, "hybrid", "vantor-off"},
      {"import running", 3, "cloud", "Wait for the recording you're importing to finish."},
      {"slot live", 4, "cloud", "A meeting is already recording."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandsFixture f;
    if (c.failing_from <= 0) f.hooks.user_id = std::nullopt;
    if (c.failing_from <= 2) f.hooks.offline_ready = false;
    if (c.failing_from <= 3) f.hooks.importing = true;
    if (c.failing_from <= 4) ASSERT_TRUE(f.slot.reserve());
    Result<RecordStartReply> reply = f.start(true, c.mode);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.reply);
    EXPECT_TRUE(f.threads.started.empty());
    EXPECT_TRUE(f.meeting_folders_empty());
  }
  CommandsFixture blank;
  blank.hooks.user_id = "";
  EXPECT_EQ(blank.start().error().message, "Sign in to use Meetings.");
}

TEST(MeetingRecordStart, RefusesWhileTheLastMeetingIsStoppingOrAnotherIsStarting) {
  CommandsFixture f;
  Result<RecordStartReply> first = f.start();
  ASSERT_TRUE(first) << first.error().message;
  f.commands.meeting_record_stop(&f.shell);
  EXPECT_EQ(f.start().error().message, kAlreadyRecording);

  // A start waiting for its recorder holds the slot, and the store already sees its meeting.
  CommandsFixture g;
  g.threads.answer = ScriptedThreads::Answer::never;
  auto waiting = std::async(std::launch::async, [&] { return g.start(); });
  ASSERT_TRUE(g.clock.wait_for_sleepers(1));
  EXPECT_EQ(g.start().error().message, kAlreadyRecording);
  std::string id = g.threads.started.at(0).meeting_id;
  EXPECT_TRUE(g.store.recorder_has_meeting(id));
  EXPECT_TRUE(g.slot.is_meeting_recording());
  EXPECT_EQ(g.commands.meeting_recorder_active(), std::nullopt);
  g.commands.meeting_record_pause(&g.shell, true);
  EXPECT_TRUE(g.events(kPausedEvent).empty());
  g.clock.advance(10s);
  EXPECT_FALSE(waiting.get());
  EXPECT_FALSE(g.slot.is_meeting_recording());
}

TEST(MeetingRecordStart, FillsTheSlotAndHandsOnTheRecording) {
  CommandsFixture f;
  Result<RecordStartReply> reply = f.start(true, "local");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(write_json_text(*reply),
            R"({"meetingId":")" + reply->meeting_id + R"(","notice":null})");

  ASSERT_EQ(f.threads.started.size(), 1u);
  const auto& started = f.threads.started[0];
  EXPECT_EQ(started.meeting_id, reply->meeting_id);
  EXPECT_EQ(started.wav_path, f.folder(reply->meeting_id) / "audio.wav");
  EXPECT_TRUE(started.microphone);
  EXPECT_TRUE(started.system_audio);

  std::optional<meetings::Meeting> meeting = f.stored(reply->meeting_id);
  ASSERT_TRUE(meeting);
  EXPECT_EQ(meeting->status, "recording");
  // 2025-01-01 00:00 UTC is 1 AM in Berlin.
  EXPECT_EQ(meeting->title, "Meeting, Jan 1 at 1:00 AM");
  EXPECT_EQ(meeting->source, "recording");
  EXPECT_EQ(meeting->speakers, (std::vector<meetings::Speaker>{{"s1", "You"}, {"s2", "Others"}}));

  EXPECT_EQ(
      f.commands.meeting_recorder_active(),
      (RecorderActive{.meeting_id = reply->meeting_id, .paused = false, .system_audio = true}));
  EXPECT_TRUE(f.store.recorder_has_meeting(reply->meeting_id));
  {
    std::lock_guard lock(f.hooks.mutex);
    ASSERT_EQ(f.hooks.live_tasks.size(), 1u);
    const LiveTranscriptStart& task = f.hooks.live_tasks[0];
    EXPECT_EQ(task.meeting_id, reply->meeting_id);
    EXPECT_EQ(task.user_id, "user-1");
    EXPECT_TRUE(task.system_audio);
    EXPECT_FALSE(task.cloud);
    EXPECT_TRUE(task.guard);
    EXPECT_TRUE(task.recorder_thread.joinable());
  }
  EXPECT_EQ(f.hooks.guards.load(), 1);
  EXPECT_EQ(f.hooks.watchers_started.load(), 0) << "screen hints are off";
  EXPECT_EQ(f.hooks.windows_opened.load(), 0) << "posted to the UI thread";
  f.shell.run_until_idle();
  EXPECT_EQ(f.hooks.windows_opened.load(), 1);

  // Cloud mode takes no guard and needs no local engine.
  CommandsFixture cloud;
  cloud.hooks.offline_ready = false;
  ASSERT_TRUE(cloud.start(true, "cloud"));
  EXPECT_EQ(cloud.hooks.guards.load(), 0);
  std::lock_guard lock(cloud.hooks.mutex);
  EXPECT_TRUE(cloud.hooks.live_tasks.at(0).cloud);
  EXPECT_FALSE(cloud.hooks.live_tasks.at(0).guard);
}

TEST(MeetingRecordStart, NoticeAndSourcesFollowTheRecordersAnswer) {
  struct Case {
    bool system_audio;
    std::optional<bool> microphone;
    ScriptedThreads::Answer answer;
    bool recorder_system_audio;
    std::optional<std::string> notice;
    std::string title_prefix;
    std::vector<meetings::Speaker> speakers;
  };
  using A = ScriptedThreads::Answer;
  const std::string notice(kMicrophoneOnlyNotice);
  const std::vector<Case> cases{
      {true, true, A::ready_without_loopback, true, notice, "Meeting, ", {{"s1", std::nullopt}}},
      {false,
       true,
       A::ready_without_loopback,
       false,
       std::nullopt,
       "Meeting, ",
       {{"s1", std::nullopt}}},
      {true,
       std::nullopt,
       A::ready_without_loopback,
       true,
       notice,
       "Meeting, ",
       {{"s1", std::nullopt}}},
      {false, false, A::ready, true, std::nullopt, "Computer audio, ", {{"s2", std::nullopt}}},
      {true, false, A::ready_without_loopback, true, std::nullopt, "Computer audio, ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title_prefix + std::to_string(c.system_audio));
    CommandsFixture f;
    f.shell.settings_store()->set(kScreenHintsSetting, true);
    f.threads.answer = c.answer;
    Result<RecordStartReply> reply = f.start(c.system_audio, "cloud", c.microphone);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->notice, c.notice);
    EXPECT_EQ(f.threads.started.at(0).system_audio, c.recorder_system_audio);
    std::optional<meetings::Meeting> meeting = f.stored(reply->meeting_id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->title.rfind(c.title_prefix, 0), 0u) << meeting->title;
    EXPECT_EQ(meeting->speakers, c.speakers);
    EXPECT_EQ(f.hooks.watchers_started.load(), c.microphone.value_or(true) ? 1 : 0);
  }
}

TEST(MeetingRecordStart, AFailedStartIsUndone) {
  struct Case {
    std::string name;
    ScriptedThreads::Answer answer;
    bool fail_marking;
    std::string reply;
    Clock::Duration waited;
  };
  using A = ScriptedThreads::Answer;
  const std::vector<Case> cases{
      {"recorder failed", A::failed, false, "This microphone's format isn't supported.", 0s},
      {"recorder ended without a reply", A::end_silently, false, std::string(kMicrophoneDidntStart),
       0s},
      {"no reply in 10 s", A::never, false, std::string(kMicrophoneDidntStart), 10s},
      {"marking as recording failed", A::ready, true, "No space left on device", 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandsFixture f;
    f.threads.answer = c.answer;
    if (c.fail_marking) {
      f.threads.before_answer = [&] { f.files.fail_nth({platform::FileOp::write}, 1, ENOSPC); };
    }
    const Clock::SteadyTime before = f.clock.steady_now();
    auto start = std::async(std::launch::async, [&] { return f.start(); });
    if (c.answer == A::never) {
      ASSERT_TRUE(f.clock.wait_for_sleepers(1));
      f.clock.advance(9999ms);
      EXPECT_EQ(start.wait_for(50ms), std::future_status::timeout) << "still waiting";
      f.clock.advance(1ms);
    }
    Result<RecordStartReply> reply = start.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.reply);
    EXPECT_EQ(f.clock.steady_now() - before, c.waited);
    const std::string id = f.threads.started.at(0).meeting_id;
    EXPECT_FALSE(fs::exists(f.folder(id))) << "the meeting folder is removed";
    ASSERT_FALSE(f.events("meeting-updated").empty());
    EXPECT_EQ(f.events("meeting-updated").back(), R"({"id":")" + id + R"("})");
    EXPECT_FALSE(f.slot.is_meeting_recording());
    if (c.answer == A::never || c.answer == A::ready) {
      EXPECT_EQ(f.threads.ended.load(), 1) << "the recorder was stopped and joined";
    }
    EXPECT_TRUE(f.hooks.live_tasks.empty());
    f.threads.answer = A::ready;
    f.threads.before_answer = nullptr;
    EXPECT_TRUE(f.start()) << "the slot is free again";
  }
}

TEST(MeetingRecordStop, StopsOnceMarksStoppingAndAlwaysClosesTheWindow) {
  CommandsFixture f;
  f.commands.meeting_record_stop(&f.shell);
  EXPECT_EQ(f.hooks.windows_closed.load(), 1) << "nothing live: only the window";

  f.shell.settings_store()->set(kScreenHintsSetting, true);
  Result<RecordStartReply> reply = f.start();
  ASSERT_TRUE(reply);
  std::shared_ptr<std::atomic<bool>> watcher = f.hooks.watcher_flags.at(0);
  f.commands.meeting_record_stop(&f.shell);
  EXPECT_TRUE(watcher->load()) << "the watcher is stopped";
  EXPECT_EQ(f.hooks.windows_closed.load(), 2);
  f.commands.meeting_record_stop(&f.shell);
  EXPECT_EQ(f.hooks.windows_closed.load(), 3);

  // Stopping: the live check, pause and the switch ignore it; the busy questions still see it.
  EXPECT_EQ(f.commands.meeting_recorder_active(), std::nullopt);
  f.commands.meeting_record_pause(&f.shell, true);
  EXPECT_TRUE(f.events(kPausedEvent).empty());
  f.commands.meeting_screen_hints_set(&f.shell, true);
  EXPECT_EQ(f.hooks.watchers_started.load(), 1);
  EXPECT_TRUE(f.slot.is_meeting_recording());
  EXPECT_TRUE(f.store.recorder_has_meeting(reply->meeting_id));
  f.end_live_tasks();
  EXPECT_EQ(f.threads.ended.load(), 1);
}

TEST(MeetingRecordPause, SetsTheFlagAndTellsThePage) {
  CommandsFixture f;
  f.commands.meeting_record_pause(&f.shell, true);
  EXPECT_TRUE(f.events(kPausedEvent).empty()) << "nothing live";
  ASSERT_TRUE(f.start());
  f.commands.meeting_record_pause(&f.shell, true);
  EXPECT_TRUE(f.commands.meeting_recorder_active()->paused);
  f.commands.meeting_record_pause(&f.shell, false);
  EXPECT_FALSE(f.commands.meeting_recorder_active()->paused);
  EXPECT_EQ(f.events(kPausedEvent), (std::vector<std::string>{"true", "false"}));
}

TEST(MeetingScreenHintsSet, StoresTheSettingAndStartsOneWatcher) {
  CommandsFixture f;
  f.commands.meeting_screen_hints_set(&f.shell, true);
  EXPECT_EQ(f.shell.settings_store()->get(kScreenHintsSetting), shell::Json(true));
  EXPECT_EQ(f.hooks.watchers_started.load(), 0) << "nothing live";
  f.commands.meeting_screen_hints_set(&f.shell, false);
  ASSERT_TRUE(f.start(true, "cloud", false));  // without the microphone: no watcher at start
  EXPECT_EQ(f.hooks.watchers_started.load(), 0);
  f.commands.meeting_screen_hints_set(&f.shell, true);
  f.commands.meeting_screen_hints_set(&f.shell, true);
  EXPECT_EQ(f.hooks.watchers_started.load(), 1);
  EXPECT_FALSE(f.hooks.watcher_flags.at(0)->load());
  f.commands.meeting_screen_hints_set(&f.shell, false);
  EXPECT_TRUE(f.hooks.watcher_flags.at(0)->load());
  EXPECT_EQ(f.shell.settings_store()->get(kScreenHintsSetting), shell::Json(false));
  f.shell.fail_store_open(true);
  f.commands.meeting_screen_hints_set(&f.shell, true);  // the setting is skipped, the watcher not
  EXPECT_EQ(f.hooks.watchers_started.load(), 2);
}

TEST(ScreenHintsEnabled, OnlyForJsonTrue) {
  CommandsFixture f;
  EXPECT_FALSE(screen_hints_enabled(&f.shell));
  for (auto [value, enabled] : std::vector<std::pair<shell::Json, bool>>{
           {true, true}, {false, false}, {"true", false}, {1, false}, {nullptr, false}}) {
    f.shell.settings_store()->set(kScreenHintsSetting, value);
    EXPECT_EQ(screen_hints_enabled(&f.shell), enabled) << value.dump();
  }
  f.shell.settings_store()->set(kScreenHintsSetting, true);
  f.shell.fail_store_open(true);
  EXPECT_FALSE(screen_hints_enabled(&f.shell));
  EXPECT_FALSE(screen_hints_enabled(nullptr));
}

TEST(MeetingNameLatestOthers, NamesTheLastRunOfOthers) {
  CommandsFixture f;
  EXPECT_EQ(f.commands.meeting_name_latest_others(&f.shell, "  ").error().message, kNoMeetingLive);
  EXPECT_EQ(f.commands.meeting_name_latest_others(&f.shell, "Ana").error().message, kNoMeetingLive);

  Result<RecordStartReply> reply = f.start();
  ASSERT_TRUE(reply);
  const std::string id = reply->meeting_id;
  ASSERT_TRUE(f.store.update_meeting(&f.shell, "user-1", id, [](meetings::Meeting& m) {
    for (std::string s : {"s1", "s2", "s2", "s1", "s2", "s2", "s2"}) {
      m.turns.push_back(meetings::Turn{.speaker_id = s, .start = 0, .end = 1, .text = "hi"});
    }
  }));
  const std::string before = *read_file(f.folder(id) / "meeting.json");
  EXPECT_TRUE(f.commands.meeting_name_latest_others(&f.shell, " \t "));
  EXPECT_EQ(*read_file(f.folder(id) / "meeting.json"), before) << "a blank name changes nothing";

  f.commands.meeting_record_stop(&f.shell);  // a stopping meeting is still live here
  const std::string long_name = "  " + std::string(40, 'a') + std::string(60, 'b') + "  ";
  ASSERT_TRUE(f.commands.meeting_name_latest_others(&f.shell, long_name));
  std::optional<meetings::Meeting> meeting = f.stored(id);
  ASSERT_TRUE(meeting);
  const std::string expected_name = std::string(40, 'a') + std::string(20, 'b');
  std::string named_id;
  for (const meetings::Speaker& s : meeting->speakers) {
    if (s.name == expected_name) named_id = s.id;
  }
  ASSERT_FALSE(named_id.empty());
  std::vector<size_t> named;
  for (size_t i = 0; i < meeting->turns.size(); ++i) {
    if (meeting->turns[i].speaker_id == named_id) named.push_back(i);
  }
  EXPECT_EQ(named, (std::vector<size_t>{4, 5, 6}));

  f.hooks.user_id = std::nullopt;
  EXPECT_EQ(f.commands.meeting_name_latest_others(&f.shell, "Ana").error().message,
            meetings::kSignInToUseMeetings);
}

TEST(DefaultMeetingTitle, EnglishMonthAndTwelveHourClock) {
  using namespace std::chrono;
  auto at = [](int y, unsigned mo, unsigned d, int h, int mi) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi};
  };
  struct Case {
    Clock::SystemTime when;
    bool microphone;
    std::string zone;
    std::string title;
  };
  for (const auto& [when, microphone, zone, title] : std::vector<Case>{
           {at(2026, 3, 5, 15, 7), true, "UTC", "Meeting, Mar 5 at 3:07 PM"},
           {at(2026, 3, 5, 0, 30), false, "UTC", "Computer audio, Mar 5 at 12:30 AM"},
           {at(2026, 12, 31, 12, 0), true, "UTC", "Meeting, Dec 31 at 12:00 PM"},
           {at(2026, 12, 31, 23, 59), true, "Europe/Berlin", "Meeting, Jan 1 at 12:59 AM"},
           {at(2026, 7, 1, 9, 5), true, "America/New_York", "Meeting, Jul 1 at 5:05 AM"},
       }) {
    EXPECT_EQ(default_meeting_title(microphone, when, zone), title);
  }
}

TEST(RecorderCommandTable, RepliesThroughTheBridge) {
  CommandsFixture f;
  Runtime runtime;
  bridge::CommandRegistry registry(runtime);
  register_recorder_commands(registry, f.commands);
  auto call = [&](std::string command, std::string args) {
    shell::CommandRequest::Reply reply{false, "<no reply>"};
    shell::CommandRequest request{
        .command = std::move(command),
        .json_args = std::move(args),
        .window_label = "main",
        .shell = &f.shell,
        .respond = [&reply](shell::CommandRequest::Reply r) { reply = r; }};
    EXPECT_TRUE(registry.dispatch(request));
    return reply;
  };
  EXPECT_EQ(call("meeting_recorder_active", "{}").json, "null");
  EXPECT_EQ(call("meeting_name_latest_others", R"({"name":"Ana"})").json,
            R"("No meeting is live.")");
  shell::CommandRequest::Reply bad =
      call("meeting_record_start", R"({"systemAudio":true,"mode":"x"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, R"("Choose how to transcribe this meeting.")");
  shell::CommandRequest::Reply started =
      call("meeting_record_start", R"({"systemAudio":false,"mode":"cloud","microphone":null})");
  ASSERT_TRUE(started.ok) << started.json;
  const std::string id = f.threads.started.at(0).meeting_id;
  EXPECT_TRUE(f.threads.started.at(0).microphone) << "null counts as true";
  EXPECT_EQ(started.json, R"({"meetingId":")" + id + R"(","notice":null})");
  EXPECT_EQ(call("meeting_record_pause", R"({"paused":true})").json, "null");
  EXPECT_EQ(call("meeting_recorder_active", "{}").json,
            R"({"meetingId":")" + id + R"(","paused":true,"systemAudio":true})");
  EXPECT_EQ(call("meeting_screen_hints_set", R"({"enabled":true})").json, "null");
  EXPECT_EQ(call("meeting_record_stop", "{}").json, "null");
  EXPECT_TRUE(registry.has_body("meeting_request_system_audio"));
  std::promise<shell::CommandRequest::Reply> async_reply;
  shell::CommandRequest request{
      .command = "meeting_request_system_audio",
      .json_args = "{}",
      .window_label = "main",
      .shell = &f.shell,
      .respond = [&](shell::CommandRequest::Reply r) { async_reply.set_value(r); }};
  ASSERT_TRUE(registry.dispatch(request));
  EXPECT_EQ(async_reply.get_future().get().json, R"("granted")");
}

}  // namespace
}  // namespace sondrel::meeting_recorder
