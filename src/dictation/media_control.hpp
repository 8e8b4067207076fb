#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/media_sessions.hpp"

namespace sondrel::dictation {

// A media session that pause_media_session paused. Dropping it leaves the media paused.
struct PausedMediaSession {
  // The owning application's id as the system reports it, or kUnknownMediaSource.
  std::string source_id;
  // Never null in a record returned by pause_media_session.
  std::shared_ptr<platform::MediaSession> session;
};

inline constexpr const char* kUnknownMediaSource = "unknown-media-session";

// `PausedMediaSession { source_id: "id" }`, the form log lines show a remembered session in.
std::string debug_form(const PausedMediaSession& paused);

// Pauses the current media session when it is playing and returns it; anything paused or stopped
// is never touched. Never fails: a manager that cannot be reached or a failed pause is logged, a
// session that is not playing or declines to pause returns nothing quietly. Blocks the calling
// thread for as long as the backend takes to answer.
std::optional<PausedMediaSession> pause_media_session(platform::MediaSessions& sessions);

// Asks the session to play again, whatever its state and whether or not it is still the current
// one, logs the outcome and releases it.
void resume_media_session(PausedMediaSession paused);

// Whether the media-session manager can be reached. Logs nothing.
bool media_control_available(platform::MediaSessions& sessions);

}  // namespace sondrel::dictation
