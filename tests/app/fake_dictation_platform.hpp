#pragma once

#include "app/dictation_services.hpp"
#include "platform/fake/fake_platform.hpp"

namespace sondrel::app::testing {

// The dictation's platform made of the fake one; `microphones` stands in for its audio host when
// a test records from another (a real PulseAudio, say).
inline DictationPlatform fake_dictation_platform(platform::fake::FakePlatform& p,
                                                 platform::AudioHost* microphones = nullptr) {
  return {
      .clipboard = p.clipboard,
      .key_injector = p.key_injector,
      .foreground_window = p.foreground_window,
      .terminal_selection = p.selection_reader,
      .audio_host = microphones ? *microphones : p.audio_host,
      .sound_player = p.sound_player,
      .media_sessions = p.media_sessions,
  };
}

}  // namespace sondrel::app::testing
