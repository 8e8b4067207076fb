#include "hotkeys/role_hotkeys.hpp"

#include "base/log.hpp"

namespace sondrel::hotkeys {
namespace {

using Mode = HotkeyRegistration::Mode;

std::string key_name(HotkeyRole role) {
  return role == HotkeyRole::kCommand ? "commandHotkey" : "translateHotkey";
}

// What a registration of `text` would be, or the log line that says why there is none.
struct Planned {
  std::optional<HotkeyRegistration> registration;
  std::string failure;
};

enum class Wording { kDictation, kRole };

Planned plan_registration(const std::string& text, const ParsedHotkey& hotkey, Wording wording,
                          const std::string& name) {
  HotkeyRegistration registration;
  registration.text = text;
  registration.hotkey = hotkey;
  if (hotkey.modifier_only()) {
    registration.mode = Mode::kModifierOnly;
    return {registration, {}};
  }
  if (hotkey.generic()) {
    Result<shell::Shortcut> shortcut = shell::parse_shortcut(text);
    if (!shortcut) {
      return {std::nullopt, wording == Wording::kDictation
                                ? "Failed to parse shortcut for standard registration: " + text
                                : "Failed to parse " + name + " shortcut: " + text};
    }
    registration.mode = Mode::kStandard;
    registration.shortcut = *shortcut;
    return {registration, {}};
  }
  std::optional<shell::Shortcut> generic = format_hotkey(hotkey);
  if (!generic) {
    return {std::nullopt,
            wording == Wording::kDictation
                ? "Failed to derive generic shortcut for side-specific hotkey: " + text
                : "Failed to derive generic shortcut for side-specific " + name + ": " + text};
  }
  registration.mode = Mode::kHybrid;
  registration.shortcut = *generic;
  return {registration, {}};
}

}  // namespace

RoleHotkeys::RoleHotkeys(ModifierHotkeys& modifiers, HotkeyActions actions)
    : modifiers_(modifiers), actions_(std::move(actions)) {
  HotkeyRegistration placeholder;
  placeholder.mode = Mode::kStandard;
  placeholder.text = "Alt+Space";
  placeholder.shortcut = *shell::parse_shortcut("Alt+Space");
  dictation_.value = placeholder;
}

void RoleHotkeys::attach(shell::GlobalShortcuts* facility) { facility_.store(facility); }

RoleHotkeys::Slot& RoleHotkeys::slot(HotkeyRole role) {
  return role == HotkeyRole::kDictation ? dictation_
         : role == HotkeyRole::kCommand ? command_
                                        : translate_;
}

const RoleHotkeys::Slot& RoleHotkeys::slot(HotkeyRole role) const {
  return const_cast<RoleHotkeys*>(this)->slot(role);
}

Result<void> RoleHotkeys::activate(HotkeyRole role, const HotkeyRegistration& registration) {
  if (registration.mode == Mode::kModifierOnly) {
    modifiers_.set_modifier_binding(role, registration.hotkey);
    return {};
  }
  if (registration.mode == Mode::kHybrid)
    modifiers_.set_modifier_binding(role, registration.hotkey);
  shell::GlobalShortcuts* facility = facility_.load();
  Result<void> registered =
      facility != nullptr ? facility->register_shortcut(shell::shortcut_text(registration.shortcut))
                          : make_error("global shortcuts are not available");
  if (!registered && registration.mode == Mode::kHybrid) {
    if (role == HotkeyRole::kDictation) {
      modifiers_.clear_dictation_modifier_binding();
    } else {
      modifiers_.set_modifier_binding(role, std::nullopt);
    }
  }
  return registered;
}

void RoleHotkeys::release(HotkeyRole role, const HotkeyRegistration& registration) {
  shell::GlobalShortcuts* facility = facility_.load();
  if (registration.mode != Mode::kModifierOnly && facility != nullptr) {
    (void)facility->unregister_shortcut(shell::shortcut_text(registration.shortcut));
  }
  if (registration.mode != Mode::kStandard) {
    if (role == HotkeyRole::kDictation) {
      modifiers_.clear_dictation_modifier_binding();
    } else {
      modifiers_.set_modifier_binding(role, std::nullopt);
    }
  }
}

bool RoleHotkeys::collides(const ParsedHotkey& hotkey, HotkeyRole other) const {
  const Slot& stored = slot(other);
  std::lock_guard lock(stored.mutex);
  if (!stored.value) return false;
  if (stored.value->mode == Mode::kStandard) {
    std::optional<shell::Shortcut> generic = format_hotkey(hotkey);
    return generic && *generic == stored.value->shortcut;
  }
  return stored.value->hotkey == hotkey;
}

void RoleHotkeys::keep_previous_dictation(std::string_view label) {
  HotkeyRegistration previous;
  {
    std::lock_guard lock(dictation_.mutex);
    if (dictation_live_ || dictation_placeholder_) return;
    previous = *dictation_.value;
  }
  previous.held = false;
  if (Result<void> again = activate(HotkeyRole::kDictation, previous); !again) {
    log_info(label, "Failed to keep hotkey " + previous.text + ": " + again.error().message);
    return;
  }
  std::lock_guard lock(dictation_.mutex);
  dictation_.value = previous;
  dictation_live_ = true;
  log_info(label, "Keeping hotkey " + previous.text);
}

bool RoleHotkeys::register_hotkey_with_fallback(const std::string& text, std::string_view label) {
  std::optional<ParsedHotkey> hotkey = parse_hotkey(text);
  if (!hotkey) {
    log_info(label, "Failed to parse hotkey string: " + text);
    keep_previous_dictation(label);
    return false;
  }
  if (collides(*hotkey, HotkeyRole::kCommand) || collides(*hotkey, HotkeyRole::kTranslate)) {
    log_info(label, "Hotkey collides with an existing hotkey (" + text + "); ignoring.");
    keep_previous_dictation(label);
    return false;
  }
  Planned planned = plan_registration(text, *hotkey, Wording::kDictation, {});
  if (!planned.registration) {
    log_info(label, planned.failure);
    keep_previous_dictation(label);
    return false;
  }

  // The registration in place goes first, so that the same shortcut can be registered again.
  std::optional<HotkeyRegistration> live;
  {
    std::lock_guard lock(dictation_.mutex);
    if (dictation_live_) live = *dictation_.value;
    dictation_live_ = false;
  }
  if (live) release(HotkeyRole::kDictation, *live);

  const HotkeyRegistration& fresh = *planned.registration;
  if (Result<void> registered = activate(HotkeyRole::kDictation, fresh); !registered) {
    log_info(label, std::string(fresh.mode == Mode::kHybrid ? "Failed to register hybrid hotkey "
                                                            : "Failed to register hotkey ") +
                        text + ": " + registered.error().message);
    keep_previous_dictation(label);
    return false;
  }
  {
    std::lock_guard lock(dictation_.mutex);
    dictation_.value = fresh;
    dictation_live_ = true;
    dictation_placeholder_ = false;
  }
  switch (fresh.mode) {
    case Mode::kModifierOnly:
      log_info(label, "Using CGEventTap modifier mode for: " + text);
      break;
    case Mode::kStandard:
      log_info(label, "Using standard shortcut mode for: " + text);
      break;
    case Mode::kHybrid:
      log_info(label, "Using hybrid hotkey mode for: " + text);
      break;
  }
  return true;
}

bool RoleHotkeys::register_dictation_hotkeys(HotkeyRole role, const std::string& text,
                                             std::string_view label) {
  if (role == HotkeyRole::kDictation) return register_hotkey_with_fallback(text, label);
  const std::string name = key_name(role);
  const HotkeyRole other =
      role == HotkeyRole::kCommand ? HotkeyRole::kTranslate : HotkeyRole::kCommand;
  Slot& own = slot(role);
  std::optional<HotkeyRegistration> previous;
  {
    std::lock_guard lock(own.mutex);
    previous = std::move(own.value);
    own.value.reset();
  }
  if (previous) release(role, *previous);

  std::optional<ParsedHotkey> hotkey = parse_hotkey(text);
  if (!hotkey) {
    log_info(label, "Failed to parse " + name + " string: " + text);
    return false;
  }
  if (collides(*hotkey, HotkeyRole::kDictation) || collides(*hotkey, other)) {
    log_info(label, name + " collides with an existing hotkey (" + text + "); ignoring.");
    return false;
  }
  Planned planned = plan_registration(text, *hotkey, Wording::kRole, name);
  if (!planned.registration) {
    log_info(label, planned.failure);
    return false;
  }
  const HotkeyRegistration& fresh = *planned.registration;
  if (Result<void> registered = activate(role, fresh); !registered) {
    log_info(label, std::string(fresh.mode == Mode::kHybrid ? "Failed to register hybrid "
                                                            : "Failed to register ") +
                        name + " " + text + ": " + registered.error().message);
    return false;
  }
  {
    std::lock_guard lock(own.mutex);
    own.value = fresh;
  }
  switch (fresh.mode) {
    case Mode::kModifierOnly:
      log_info(label, "Using CGEventTap modifier mode for " + name + ": " + text);
      break;
    case Mode::kStandard:
      log_info(label, "Registered " + name + ": " + text);
      break;
    case Mode::kHybrid:
      log_info(label, "Using hybrid hotkey mode for " + name + ": " + text);
      break;
  }
  return true;
}

void RoleHotkeys::reregister_dictation_hotkeys() {
  std::optional<HotkeyRegistration> live;
  {
    std::lock_guard lock(dictation_.mutex);
    if (dictation_live_) live = *dictation_.value;
    dictation_live_ = false;
  }
  if (live) release(HotkeyRole::kDictation, *live);
}

bool RoleHotkeys::match(HotkeyRole role, const shell::Shortcut& shortcut,
                        shell::ShortcutState state) {
  Slot& stored = slot(role);
  std::lock_guard lock(stored.mutex);
  if (!stored.value || stored.value->mode == Mode::kModifierOnly ||
      stored.value->shortcut != shortcut) {
    return false;
  }
  if (role == HotkeyRole::kDictation && !dictation_live_) return false;
  if (stored.value->mode == Mode::kStandard) return true;
  if (state == shell::ShortcutState::kPressed) {
    if (!modifiers_.modifiers_satisfied(stored.value->hotkey)) return false;
    stored.value->held = true;
    return true;
  }
  if (!stored.value->held) return false;
  stored.value->held = false;
  return true;
}

void RoleHotkeys::on_global_shortcut(const std::string& shortcut_text, shell::ShortcutState state) {
  Result<shell::Shortcut> shortcut = shell::parse_shortcut(shortcut_text);
  if (!shortcut) return;
  for (HotkeyRole role : {HotkeyRole::kTranslate, HotkeyRole::kCommand, HotkeyRole::kDictation}) {
    if (!match(role, *shortcut, state)) continue;
    if (state == shell::ShortcutState::kPressed) {
      actions_.press(role);
    } else {
      actions_.release();
    }
    return;
  }
}

Result<void> RoleHotkeys::handle_focused_window_hotkey(std::string_view window_label,
                                                       std::string_view role, bool pressed) {
  if (window_label != "main") return make_error(std::string(kFocusedHotkeyWindowError));
  std::optional<HotkeyRole> parsed;
  if (role == "dictation") parsed = HotkeyRole::kDictation;
  if (role == "command") parsed = HotkeyRole::kCommand;
  if (role == "translate") parsed = HotkeyRole::kTranslate;
  if (!parsed) return make_error("unknown focused hotkey role: " + std::string(role));
  if (pressed) {
    actions_.press(*parsed);
  } else {
    actions_.release();
  }
  return {};
}

HotkeyRegistration RoleHotkeys::dictation_registration() const {
  std::lock_guard lock(dictation_.mutex);
  return *dictation_.value;
}

std::optional<HotkeyRegistration> RoleHotkeys::role_registration(HotkeyRole role) const {
  const Slot& stored = slot(role);
  std::lock_guard lock(stored.mutex);
  return stored.value;
}

}  // namespace sondrel::hotkeys
