#include "app/hotkey_services.hpp"

#include "base/json_fields.hpp"
#include "base/json_writer.hpp"
#include "base/log.hpp"

namespace sondrel::app {

HotkeyServices::HotkeyServices(Core& core, platform::KeyboardHook& hook)
    : modifiers(
          hook,
          [this](std::string_view event) {
            if (shell::Shell* shell = shell_.load()) (void)shell->emit(event, "null");
          },
          [this] { panic_reset_overlay(); }),
      roles(modifiers,
            {[this](HotkeyRole role) { core_.modules.dictation->handle_hotkey_press(role); },
             [this] { core_.modules.dictation->on_hotkey_released(); }}),
      core_(core) {}

void HotkeyServices::attach(shell::Shell& shell, shell::GlobalShortcuts* shortcuts) {
  shell_.store(&shell);
  roles.attach(shortcuts);
}

void HotkeyServices::set_panic_reset(std::function<void()> reset) {
  std::lock_guard lock(panic_mutex_);
  panic_reset_ = std::move(reset);
}

void HotkeyServices::panic_reset_overlay() {
  std::function<void()> reset;
  {
    std::lock_guard lock(panic_mutex_);
    reset = panic_reset_;
  }
  if (reset) reset();
}

bool HotkeyServices::visualizer_frame(const dictation::LevelBlock& block) {
  std::optional<audio_visualizer::VisualizerFrame> frame =
      visualizer.frame(block.samples, block.channels, block.sample_rate, block.session_id,
                       block.last_frame, core_.clock().steady_now());
  if (!frame) return false;
  if (shell::Shell* shell = shell_.load()) {
    (void)shell->emit("audio-visualizer-frame", write_json_text(*frame));
  }
  return true;
}

void HotkeyServices::on_global_shortcut(const std::string& shortcut, shell::ShortcutState state) {
  roles.on_global_shortcut(shortcut, state);
}

void HotkeyServices::attach_global_shortcuts(shell::Shell& shell,
                                             shell::GlobalShortcuts* shortcuts) {
  attach(shell, shortcuts);
}

bool HotkeyServices::register_hotkey_with_fallback(const std::string& hotkey,
                                                   std::string_view reason) {
  return roles.register_hotkey_with_fallback(hotkey, reason);
}

bool HotkeyServices::register_dictation_hotkeys(HotkeyRole role, const std::string& hotkey,
                                                std::string_view reason) {
  return roles.register_dictation_hotkeys(role, hotkey, reason);
}

void HotkeyServices::reregister_dictation_hotkeys() { roles.reregister_dictation_hotkeys(); }

void HotkeyServices::set_escape_armed(bool interactive) { modifiers.set_escape_armed(interactive); }

void HotkeyNeighbours::plug_into(dictation::DictationNeighbours& neighbours) {
  neighbours.session_apps = this;
  neighbours.hotkey_state = this;
}

std::string HotkeyNeighbours::foreground_app_name() {
  return ::sondrel::hotkeys::foreground_app_name(foreground_).target_name;
}

void HotkeyNeighbours::set_session_app_name(uint64_t session_id, const std::string& name) {
  hotkeys_.session_app_name.set_session_app_name(session_id, name);
}

std::optional<std::string> HotkeyNeighbours::session_app_name(uint64_t session_id) {
  return hotkeys_.session_app_name.session_app_name(session_id);
}

void HotkeyNeighbours::reset_modifier_tracking() { hotkeys_.modifiers.reset_modifier_tracking(); }

void HotkeyNeighbours::reset_visualizer() { hotkeys_.visualizer.reset(); }

void HotkeyNeighbours::panic_reset_overlay() { hotkeys_.panic_reset_overlay(); }

namespace {

struct PanicResetPayload {
  uint64_t epoch = 0;
};
template <typename V>
void visit_fields(V& v, PanicResetPayload& payload) {
  v("epoch", payload.epoch);
}

}  // namespace

void connect_dictation_session(HotkeyServices& hotkeys, dictation::DictationSession& session,
                               shell::Shell& shell, std::function<void()> clear_follow_up) {
  hotkeys.set_panic_reset([&session, &shell, clear_follow_up = std::move(clear_follow_up)] {
    const uint64_t epoch = session.advance_reset_epoch();
    log_info("PanicReset", "RESET_EPOCH bumped to " + std::to_string(epoch));
    if (clear_follow_up) clear_follow_up();
    session.clear_session_caches();
    (void)shell.emit("overlay-panic-reset", write_json_text(PanicResetPayload{epoch}));
  });
}

void register_hotkey_commands(bridge::CommandRegistry& registry, HotkeyServices& hotkeys) {
  registry.add("detect_hotkey_conflicts",
               [](bridge::CommandContext&, std::vector<std::string> texts)
                   -> Result<std::vector<std::optional<bridge::HotkeyConflict>>> {
                 return ::sondrel::hotkeys::detect_hotkey_conflicts(texts);
               });
  registry.add(
      "handle_focused_window_hotkey",
      [&hotkeys](bridge::CommandContext& context, std::string role, bool pressed) -> Result<void> {
        return hotkeys.roles.handle_focused_window_hotkey(context.window_label, role, pressed);
      });
  registry.add("panic_reset_overlay", [&hotkeys](bridge::CommandContext&) -> Result<void> {
    hotkeys.panic_reset_overlay();
    return {};
  });
}

}  // namespace sondrel::app
