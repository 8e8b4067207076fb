#pragma once

#include "platform/fake/fake_app_icons.hpp"
#include "platform/fake/fake_audio.hpp"
#include "platform/fake/fake_clipboard.hpp"
#include "platform/fake/fake_desktop_windows.hpp"
#include "platform/fake/fake_foreground_window.hpp"
#include "platform/fake/fake_key_injector.hpp"
#include "platform/fake/fake_keyboard_hook.hpp"
#include "platform/fake/fake_media_sessions.hpp"
#include "platform/fake/fake_monitors.hpp"
#include "platform/fake/fake_ocr_engine.hpp"
#include "platform/fake/fake_process_spawner.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_selection_reader.hpp"
#include "platform/fake/fake_sound_player.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "platform/platform.hpp"

// The in-memory platform for tests: every service is a fake the test scripts and inspects.
namespace sondrel::platform::fake {

// One fake of each service. Keys the injector accepts come back through the keyboard hook
// flagged as injected, as they would on a real desktop. Not movable: `platform()` points into it.
struct FakePlatform {
  FakePlatform() { key_injector.echo_to(&keyboard_hook); }
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  Platform platform() {
    return Platform{
        .keyboard_hook = &keyboard_hook,
        .key_injector = &key_injector,
        .clipboard = &clipboard,
        .foreground_window = &foreground_window,
        .monitors = &monitors,
        .app_icons = &app_icons,
        .audio_host = &audio_host,
        .sound_player = &sound_player,
        .media_sessions = &media_sessions,
        .secret_store = &secret_store,
        .ocr_engine = &ocr_engine,
        .desktop_windows = &desktop_windows,
        .process_spawner = &process_spawner,
        .time_zone = &time_zone,
    };
  }

  // The hook is declared before the injector, so it outlives the injector's echo into it.
  FakeKeyboardHook keyboard_hook;
  FakeKeyInjector key_injector;
  FakeClipboard clipboard;
  FakeForegroundWindow foreground_window;
  FakeMonitors monitors;
  FakeAppIcons app_icons;
  FakeAudioHost audio_host;
  FakeSoundPlayer sound_player;
  FakeMediaSessions media_sessions;
  FakeSecretStore secret_store;
  FakeOcrEngine ocr_engine;
  FakeDesktopWindows desktop_windows;
  FakeProcessSpawner process_spawner;
  FakeTimeZone time_zone;
  // Not in Platform: only the selection capture reads it.
  FakeSelectionReader selection_reader;
};

}  // namespace sondrel::platform::fake
