#include "dictation/media_control.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "platform/fake/fake_media_sessions.hpp"

namespace sondrel::dictation {
namespace {

using platform::fake::FakeMediaSession;
using platform::fake::FakeMediaSessions;

constexpr int kStdout = 1;
constexpr int kStderr = 2;

// The captured lines with the time stripped, as (stream, text) pairs.
std::vector<std::pair<int, std::string>> lines_of(const ScopedLogCapture& log) {
  std::vector<std::pair<int, std::string>> out;
  auto lines = log.lines();
  auto texts = log.texts();
  for (size_t i = 0; i < lines.size(); ++i) out.emplace_back(lines[i].stream, texts[i]);
  return out;
}

TEST(PauseMediaSession, LeavesAnythingNotPlayingAloneAndSilent) {
  struct Case {
    const char* name;
    bool has_session;
    bool playing;
    std::optional<std::string> status_error;
  };
  for (const auto& c : std::vector<Case>{{"no current session", false, false, std::nullopt},
                                         {"paused or stopped", true, false, std::nullopt},
                                         {"status unreadable", true, true, "status gone"}}) {
    FakeMediaSessions sessions;
    auto player = std::make_shared<FakeMediaSession>("spotify.exe", c.playing);
    player->fail_status(c.status_error);
    if (c.has_session) sessions.set_current(player);
    ScopedLogCapture log;

    EXPECT_FALSE(pause_media_session(sessions).has_value()) << c.name;
    EXPECT_EQ(player->pause_calls(), 0) << c.name;
    EXPECT_TRUE(log.lines().empty()) << c.name;
  }
}

TEST(PauseMediaSession, PausesAPlayingSessionAndReturnsIt) {
  FakeMediaSessions sessions;
  auto player = std::make_shared<FakeMediaSession>("Spotify.exe");
  sessions.set_current(player);
  ScopedLogCapture log;

  auto paused = pause_media_session(sessions);

  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->source_id, "Spotify.exe");
  EXPECT_EQ(paused->session, player);
  EXPECT_EQ(player->pause_calls(), 1);
  EXPECT_FALSE(player->playing());
  EXPECT_EQ(lines_of(log),
            (std::vector<std::pair<int, std::string>>{
                {kStdout, "[Media] Paused current Windows media session: Spotify.exe"}}));
  // The full line carries the time in front.
  std::string line = log.lines()[0].text;
  EXPECT_EQ(line.substr(0, 1), "[");
  EXPECT_EQ(line.substr(13, 10), "] [Media] ");
}

TEST(PauseMediaSession, RemembersAnUnreadableOwnerAsUnknown) {
  FakeMediaSessions sessions;
  auto player = std::make_shared<FakeMediaSession>("ignored");
  player->fail_source_app_id("no id");
  sessions.set_current(player);
  ScopedLogCapture log;

  auto paused = pause_media_session(sessions);

  ASSERT_TRUE(paused.has_value());
  EXPECT_EQ(paused->source_id, "unknown-media-session");
  EXPECT_EQ(log.texts(),
            std::vector<std::string>{
                "[Media] Paused current Windows media session: unknown-media-session"});
}

TEST(PauseMediaSession, ReturnsNothingWhenThePauseDoesNotHappen) {
  struct Case {
    const char* name;
    std::optional<std::string> manager_error;
    Result<bool> pause_answer;
    std::vector<std::pair<int, std::string>> lines;
  };
  const std::vector<Case> cases = {
      {"manager unavailable",
       "RPC server unavailable",
       true,
       {{kStderr, "[Media] Session manager unavailable: RPC server unavailable"}}},
      {"pause declined", std::nullopt, false, {}},
      {"pause failed",
       std::nullopt,
       make_error("Timeout was reached"),
       {{kStderr, "[Media] Failed to pause current session: Timeout was reached"}}},
  };
  for (const auto& c : cases) {
    FakeMediaSessions sessions;
    auto player = std::make_shared<FakeMediaSession>("vlc");
    player->answer_pause(c.pause_answer);
    sessions.set_current(player);
    sessions.set_unavailable(c.manager_error);
    ScopedLogCapture log;

    EXPECT_FALSE(pause_media_session(sessions).has_value()) << c.name;
    EXPECT_EQ(lines_of(log), c.lines) << c.name;
  }
}

TEST(ResumeMediaSession, LogsTheAnswerAndReleasesTheSession) {
  struct Case {
    const char* name;
    Result<bool> play_answer;
    std::pair<int, std::string> line;
  };
  const std::vector<Case> cases = {
      {"accepted", true, {kStdout, "[Media] Resumed Windows media session: vlc"}},
      {"declined", false, {kStderr, "[Media] Session declined resume: vlc"}},
      {"failed",
       make_error("player closed"),
       {kStderr, "[Media] Failed to resume vlc: player closed"}},
  };
  for (const auto& c : cases) {
    auto player = std::make_shared<FakeMediaSession>("other-id", /*playing=*/false);
    player->answer_play(c.play_answer);
    std::weak_ptr<FakeMediaSession> watch = player;
    PausedMediaSession paused{"vlc", player};
    player.reset();
    ScopedLogCapture log;

    resume_media_session(std::move(paused));

    EXPECT_EQ(lines_of(log), (std::vector<std::pair<int, std::string>>{c.line})) << c.name;
    EXPECT_TRUE(watch.expired()) << c.name;
  }
}

TEST(ResumeMediaSession, PlaysWithoutLookingAtTheStatus) {
  // The status read fails and the player already plays: the play request goes out regardless.
  auto player = std::make_shared<FakeMediaSession>("vlc", /*playing=*/true);
  player->fail_status("status gone");
  ScopedLogCapture log;
  resume_media_session(PausedMediaSession{"vlc", player});
  EXPECT_EQ(player->play_calls(), 1);
}

TEST(MediaControl, TwoDictationsInARowPauseResumeAndPauseAgain) {
  FakeMediaSessions sessions;
  auto player = std::make_shared<FakeMediaSession>("spotify");
  sessions.set_current(player);
  ScopedLogCapture log;

  auto first = pause_media_session(sessions);
  ASSERT_TRUE(first.has_value());
  resume_media_session(std::move(*first));
  EXPECT_TRUE(player->playing());
  auto second = pause_media_session(sessions);
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(player->playing());
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"[Media] Paused current Windows media session: spotify",
                                      "[Media] Resumed Windows media session: spotify",
                                      "[Media] Paused current Windows media session: spotify"}));
}

TEST(MediaControl, AvailabilityFollowsTheManagerQuietly) {
  FakeMediaSessions sessions;
  ScopedLogCapture log;
  EXPECT_TRUE(media_control_available(sessions));
  sessions.set_unavailable("RPC server unavailable");
  EXPECT_FALSE(media_control_available(sessions));
  EXPECT_TRUE(log.lines().empty());
}

TEST(PausedMediaSession, DebugFormQuotesTheSourceId) {
  EXPECT_EQ(debug_form({"Spotify.exe", nullptr}),
            "PausedMediaSession { source_id: \"Spotify.exe\" }");
  EXPECT_EQ(debug_form({"a\"b\\c\nd", nullptr}),
            "PausedMediaSession { source_id: \"a\\\"b\\\\c\\nd\" }");
}

}  // namespace
}  // namespace sondrel::dictation
