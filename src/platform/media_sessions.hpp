#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"

namespace sondrel::platform {

// One media player's session (a music player, a browser tab playing video). Each operation
// blocks until the player answers or the backend gives up on it; errors carry the system's text.
class MediaSession {
 public:
  virtual ~MediaSession() = default;

  virtual Result<bool> is_playing() = 0;
  // The id of the application that owns the session (an app user model id, an MPRIS bus name).
  virtual Result<std::string> source_app_id() = 0;
  // True when the player accepted, false when it declined.
  virtual Result<bool> pause() = 0;
  virtual Result<bool> play() = 0;
};

// The system's media-session manager (the media keys' target). Blocking, callable from any
// thread; nothing is cached between calls.
class MediaSessions {
 public:
  virtual ~MediaSessions() = default;

  // The current session, or null when there is none or it cannot be read. Error: the manager
  // cannot be reached (its text).
  virtual Result<std::shared_ptr<MediaSession>> current_session() = 0;

  // Whether the manager can be reached.
  virtual bool available() = 0;
};

}  // namespace sondrel::platform
