#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/media_sessions.hpp"

namespace sondrel::platform::fake {

// A scripted player. An accepted pause stops it playing and an accepted play starts it again;
// every call is counted.
class FakeMediaSession : public MediaSession {
 public:
  explicit FakeMediaSession(std::string source_app_id, bool playing = true);

  Result<bool> is_playing() override;
  Result<std::string> source_app_id() override;
  Result<bool> pause() override;
  Result<bool> play() override;

  void set_playing(bool playing);
  void fail_status(std::optional<std::string> error);
  void fail_source_app_id(std::optional<std::string> error);
  // What the player answers to pause and play: true accepts, false declines, an error fails.
  void answer_pause(Result<bool> answer);
  void answer_play(Result<bool> answer);

  bool playing() const;
  int pause_calls() const;
  int play_calls() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::string source_app_id_;
  bool playing_;
  std::optional<std::string> status_error_;
  std::optional<std::string> source_error_;
  Result<bool> pause_answer_ = true;
  Result<bool> play_answer_ = true;
  int pause_calls_ = 0;
  int play_calls_ = 0;
};

// The manager: holds at most one current session; reachable unless told otherwise.
class FakeMediaSessions : public MediaSessions {
 public:
  Result<std::shared_ptr<MediaSession>> current_session() override;
  bool available() override;

  void set_current(std::shared_ptr<FakeMediaSession> session);
  void set_unavailable(std::optional<std::string> error);

 private:
  // Guards the members that follow.
  std::mutex mutex_;
  std::shared_ptr<FakeMediaSession> current_;
  std::optional<std::string> unavailable_;
};

}  // namespace sondrel::platform::fake
