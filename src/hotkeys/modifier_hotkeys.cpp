#include "hotkeys/modifier_hotkeys.hpp"

#include "base/log.hpp"
#include "platform/key_injection.hpp"

namespace sondrel::hotkeys {
namespace {

constexpr uint16_t kEscapeKey = 27;
constexpr char kEventThreadName[] = "hotkey-events";

std::string_view tag() { return "Hotkey"; }

}  // namespace

std::optional<ModifierRequirement> held_entry_for(uint16_t virtual_key) {
  using MK = ModifierKind;
  switch (virtual_key) {
    case 20:
      return ModifierRequirement{MK::kCapsLock, std::nullopt};
    case 91:
      return ModifierRequirement{MK::kCommand, Side::kLeft};
    case 92:
      return ModifierRequirement{MK::kCommand, Side::kRight};
    case 160:
      return ModifierRequirement{MK::kShift, Side::kLeft};
    case 161:
      return ModifierRequirement{MK::kShift, Side::kRight};
    case 162:
      return ModifierRequirement{MK::kControl, Side::kLeft};
    case 163:
      return ModifierRequirement{MK::kControl, Side::kRight};
    case 164:
      return ModifierRequirement{MK::kOption, Side::kLeft};
    case 165:
      return ModifierRequirement{MK::kOption, Side::kRight};
    default:
      return std::nullopt;
  }
}

bool is_ignored_key_event(const platform::KeyEvent& event) {
  return event.injected || event.extra_info == platform::kInjectionTag;
}

bool modifiers_satisfied(const ParsedHotkey& hotkey, const HeldModifiers& held) {
  for (const ModifierRequirement& requirement : hotkey.modifiers) {
    const bool either_side = !requirement.side && requirement.kind != ModifierKind::kFn &&
                             requirement.kind != ModifierKind::kCapsLock;
    bool satisfied = false;
    if (either_side) {
      for (const ModifierRequirement& entry : held) {
        if (entry.kind == requirement.kind) satisfied = true;
      }
    } else {
      satisfied = held.count(requirement) > 0;
    }
    if (!satisfied) return false;
  }
  return true;
}

std::vector<ModifierEdge> evaluate_modifier_edges(
    const std::map<HotkeyRole, ParsedHotkey>& bindings, const HeldModifiers& held,
    std::map<HotkeyRole, bool>& active) {
  std::vector<ModifierEdge> edges;
  for (const auto& [role, hotkey] : bindings) {
    bool& flag = active[role];
    if (!hotkey.modifier_only()) continue;
    const bool satisfied = modifiers_satisfied(hotkey, held);
    if (satisfied && !flag) {
      flag = true;
      edges.push_back({role, true});
    } else if (!satisfied && flag) {
      flag = false;
      edges.push_back({role, false});
    }
  }
  return edges;
}

std::string_view modifier_edge_event(ModifierEdge edge) {
  switch (edge.role) {
    case HotkeyRole::kDictation:
      return edge.pressed ? "modifier-hotkey-pressed" : "modifier-hotkey-released";
    case HotkeyRole::kCommand:
      return edge.pressed ? "command-modifier-hotkey-pressed" : "command-modifier-hotkey-released";
    case HotkeyRole::kTranslate:
      return edge.pressed ? "translate-modifier-hotkey-pressed"
                          : "translate-modifier-hotkey-released";
  }
  return "modifier-hotkey-released";
}

ModifierHotkeys::ModifierHotkeys(platform::KeyboardHook& hook, Emit emit,
                                 std::function<void()> on_escape)
    : hook_(hook), emit_(std::move(emit)), on_escape_(std::move(on_escape)) {}

ModifierHotkeys::~ModifierHotkeys() {
  if (hook_started_.exchange(false)) hook_.stop();
  std::unique_ptr<Sequence> events;
  {
    std::lock_guard lock(events_mutex_);
    events = std::move(events_);
  }
  events.reset();  // off the lock: a task still running may post
}

void ModifierHotkeys::set_modifier_binding(HotkeyRole role, std::optional<ParsedHotkey> hotkey) {
  {
    std::lock_guard bindings_lock(bindings_mutex_);
    std::lock_guard active_lock(active_mutex_);
    const std::string role_name(hotkey_role_variant(role));
    if (!hotkey) {
      bindings_.erase(role);
      active_.erase(role);
      log_info(tag(), "Cleared " + role_name + " role binding");
    } else {
      log_info(tag(), "Binding " + role_name + " role to " + debug_form(*hotkey));
      bindings_[role] = std::move(*hotkey);
      active_[role] = false;
    }
  }
  start_keyboard_hook();
}

void ModifierHotkeys::clear_dictation_modifier_binding() {
  {
    std::lock_guard lock(bindings_mutex_);
    bindings_.erase(HotkeyRole::kDictation);
  }
  {
    std::lock_guard lock(active_mutex_);
    active_.erase(HotkeyRole::kDictation);
  }
  bool empty = false;
  {
    std::lock_guard lock(bindings_mutex_);
    empty = bindings_.empty();
  }
  if (empty) reset_modifier_tracking();
}

void ModifierHotkeys::reset_modifier_tracking() {
  // One lock at a time, so that no order between the two locks is needed.
  {
    std::lock_guard lock(held_mutex_);
    held_.clear();
  }
  std::lock_guard lock(active_mutex_);
  for (auto& [role, flag] : active_) flag = false;
}

bool ModifierHotkeys::modifiers_satisfied(const ParsedHotkey& hotkey) const {
  std::lock_guard lock(held_mutex_);
  return hotkeys::modifiers_satisfied(hotkey, held_);
}

void ModifierHotkeys::set_escape_armed(bool armed) {
  escape_armed_.store(armed);
  if (armed) start_keyboard_hook();
}

void ModifierHotkeys::start_keyboard_hook() {
  bool needed = escape_armed_.load();
  if (!needed) {
    std::lock_guard lock(bindings_mutex_);
    needed = !bindings_.empty();
  }
  if (!needed || hook_started_.exchange(true)) return;
  {
    std::lock_guard lock(held_mutex_);
    held_.clear();
  }
  {
    std::lock_guard lock(events_mutex_);
    if (!events_) events_ = std::make_unique<Sequence>(kEventThreadName);
  }
  Result<void> started = hook_.start([this](const platform::KeyEvent& e) { on_key_event(e); });
  if (!started) {
    log_failure(tag(), "Failed to install keyboard hook: " + started.error().message);
    hook_started_.store(false);
    return;
  }
  log_info(tag(), "Low-level keyboard hook running.");
}

void ModifierHotkeys::on_key_event(const platform::KeyEvent& event) {
  if (is_ignored_key_event(event)) return;
  if (event.key_down && event.virtual_key == kEscapeKey && escape_armed_.exchange(false)) {
    post({HookEvent::Kind::kEscape, {}});
  }
  std::optional<ModifierRequirement> entry = held_entry_for(event.virtual_key);
  if (!entry) return;
  HookEvent changed;
  {
    std::lock_guard lock(held_mutex_);
    if (event.key_down) {
      held_.insert(*entry);
    } else {
      held_.erase(*entry);
    }
    changed.held = held_;
  }
  post(std::move(changed));
}

void ModifierHotkeys::post(HookEvent event) {
  std::lock_guard lock(events_mutex_);
  if (!events_) return;
  events_->post([this, event = std::move(event)] {
    if (event.kind == HookEvent::Kind::kEscape) {
      on_escape_();
    } else {
      evaluate(event.held);
    }
  });
}

void ModifierHotkeys::evaluate(const HeldModifiers& held) {
  std::map<HotkeyRole, ParsedHotkey> bindings;
  {
    std::lock_guard lock(bindings_mutex_);
    bindings = bindings_;
  }
  std::vector<ModifierEdge> edges;
  {
    std::lock_guard lock(active_mutex_);
    edges = evaluate_modifier_edges(bindings, held, active_);
  }
  // Emitted after the locks are let go: the listeners start or end a dictation.
  for (const ModifierEdge& edge : edges) {
    emit_(modifier_edge_event(edge));
    log_info(tag(), std::string(hotkey_role_variant(edge.role)) + " modifier combo " +
                        (edge.pressed ? "pressed: " : "released: ") +
                        debug_form(bindings.at(edge.role)));
  }
}

void ModifierHotkeys::drain() {
  Sequence* events = nullptr;
  {
    std::lock_guard lock(events_mutex_);
    events = events_.get();
  }
  // Only the destructor drops the sequence, and no test drains while it runs.
  if (events) events->flush();
}

HeldModifiers ModifierHotkeys::held_modifiers() const {
  std::lock_guard lock(held_mutex_);
  return held_;
}

}  // namespace sondrel::hotkeys
