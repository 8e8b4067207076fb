#pragma once

#include "platform/app_icons.hpp"
#include "platform/audio_devices.hpp"
#include "platform/clipboard.hpp"
#include "platform/desktop_windows.hpp"
#include "platform/foreground_window.hpp"
#include "platform/key_injection.hpp"
#include "platform/keyboard_hook.hpp"
#include "platform/media_sessions.hpp"
#include "platform/monitors.hpp"
#include "platform/ocr_engine.hpp"
#include "platform/process_spawner.hpp"
#include "platform/secret_store.hpp"
#include "platform/sound_player.hpp"
#include "platform/time_zone.hpp"

// The operating-system services the core uses, each behind a small interface. The backends are
// platform/fake (in memory, for tests) and platform/linux (X11, PulseAudio, D-Bus...).
namespace sondrel::platform {

// One of each service. The pointers are never null and the services outlive every user of the
// struct; whoever builds it (the backend's owner) keeps them alive.
struct Platform {
  KeyboardHook* keyboard_hook = nullptr;
  KeyInjector* key_injector = nullptr;
  Clipboard* clipboard = nullptr;
  ForegroundWindow* foreground_window = nullptr;
  Monitors* monitors = nullptr;
  AppIcons* app_icons = nullptr;
  AudioHost* audio_host = nullptr;
  SoundPlayer* sound_player = nullptr;
  MediaSessions* media_sessions = nullptr;
  SecretStore* secret_store = nullptr;
  OcrEngine* ocr_engine = nullptr;
  DesktopWindows* desktop_windows = nullptr;
  ProcessSpawner* process_spawner = nullptr;
  TimeZone* time_zone = nullptr;
};

}  // namespace sondrel::platform
