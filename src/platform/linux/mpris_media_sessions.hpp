#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/media_sessions.hpp"

namespace sondrel::platform::linux_desktop {

// The media sessions of MPRIS players on the D-Bus session bus.
//
// The current session is the first player, taking the "org.mpris.MediaPlayer2.*" bus names in
// byte order (the bus lists them in no meaningful order), whose PlaybackStatus is "Playing". Its
// source id is the bus name without that prefix ("spotify", "firefox.instance_1_42"). The session
// talks to the player's unique connection name, so a player that quit and restarted in between is
// a different session. A player without CanPause (CanPlay) declines a pause (play).
//
// Every D-Bus exchange, connecting to the bus included, gives up after `call_timeout`, so a hung
// player or bus costs a dictation at most that much per call; the players' playback states are
// read in parallel. Each operation connects anew and runs on the calling thread with a main
// context of its own, never on the UI thread's loop. Callable from any thread.
class MprisMediaSessions : public MediaSessions {
 public:
  static constexpr std::chrono::milliseconds kCallTimeout{500};

  // `bus_address` is a D-Bus address; empty means the session bus the environment names
  // (DBUS_SESSION_BUS_ADDRESS, else the user's runtime folder).
  explicit MprisMediaSessions(std::string bus_address = {},
                              std::chrono::milliseconds call_timeout = kCallTimeout);

  Result<std::shared_ptr<MediaSession>> current_session() override;
  bool available() override;

 private:
  const std::string bus_address_;
  const std::chrono::milliseconds call_timeout_;
};

}  // namespace sondrel::platform::linux_desktop
