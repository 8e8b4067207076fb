#include "platform/fake/fake_media_sessions.hpp"

namespace sondrel::platform::fake {

FakeMediaSession::FakeMediaSession(std::string source_app_id, bool playing)
    : source_app_id_(std::move(source_app_id)), playing_(playing) {}

Result<bool> FakeMediaSession::is_playing() {
  std::lock_guard lock(mutex_);
  if (status_error_) return make_error(*status_error_);
  return playing_;
}

Result<std::string> FakeMediaSession::source_app_id() {
  std::lock_guard lock(mutex_);
  if (source_error_) return make_error(*source_error_);
  return source_app_id_;
}

Result<bool> FakeMediaSession::pause() {
  std::lock_guard lock(mutex_);
  ++pause_calls_;
  if (pause_answer_ && *pause_answer_) playing_ = false;
  return pause_answer_;
}

Result<bool> FakeMediaSession::play() {
  std::lock_guard lock(mutex_);
  ++play_calls_;
  if (play_answer_ && *play_answer_) playing_ = true;
  return play_answer_;
}

void FakeMediaSession::set_playing(bool playing) {
  std::lock_guard lock(mutex_);
  playing_ = playing;
}

void FakeMediaSession::fail_status(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  status_error_ = std::move(error);
}

void FakeMediaSession::fail_source_app_id(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  source_error_ = std::move(error);
}

void FakeMediaSession::answer_pause(Result<bool> answer) {
  std::lock_guard lock(mutex_);
  pause_answer_ = std::move(answer);
}

void FakeMediaSession::answer_play(Result<bool> answer) {
  std::lock_guard lock(mutex_);
  play_answer_ = std::move(answer);
}

bool FakeMediaSession::playing() const {
  std::lock_guard lock(mutex_);
  return playing_;
}

int FakeMediaSession::pause_calls() const {
  std::lock_guard lock(mutex_);
  return pause_calls_;
}

int FakeMediaSession::play_calls() const {
  std::lock_guard lock(mutex_);
  return play_calls_;
}

Result<std::shared_ptr<MediaSession>> FakeMediaSessions::current_session() {
  std::lock_guard lock(mutex_);
  if (unavailable_) return make_error(*unavailable_);
  return std::shared_ptr<MediaSession>(current_);
}

bool FakeMediaSessions::available() {
  std::lock_guard lock(mutex_);
  return !unavailable_;
}

void FakeMediaSessions::set_current(std::shared_ptr<FakeMediaSession> session) {
  std::lock_guard lock(mutex_);
  current_ = std::move(session);
}

void FakeMediaSessions::set_unavailable(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  unavailable_ = std::move(error);
}

}  // namespace sondrel::platform::fake
