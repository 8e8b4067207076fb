// Build-time tool: writes the web UI's TypeScript declarations of the core's commands (names and
// argument keys, from the command table), of the records it exchanges with the page (from their
// field lists) and of the replies and event payloads made of those records, so that the page
// types each payload from the one definition the core reads and writes it by.
//
//   sondrel-web-types <out.ts>
//
// The file is left alone when its text would not change, so the web build does not rerun.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "base/json_fields.hpp"
#include "bridge/command_table.hpp"
#include "bridge/payloads.hpp"
#include "desktop/platform_permissions.hpp"
#include "meeting_recorder/meeting_recorder.hpp"
#include "meeting_recorder/recorder_commands.hpp"
#include "native_auth/records.hpp"

namespace {

using namespace sondrel;

template <typename T>
inline constexpr bool is_vector = false;
template <typename T, typename A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

bool is_identifier(std::string_view key) {
  if (key.empty() || (key[0] >= '0' && key[0] <= '9')) return false;
  for (char c : key) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '$';
    if (!word) return false;
  }
  return true;
}

std::string ts_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

std::string property_name(std::string_view key) {
  return is_identifier(key) ? std::string(key) : ts_string(key);
}

std::string element_of(const std::string& type) {
  return type.find(' ') == std::string::npos ? type + "[]" : "(" + type + ")[]";
}

// The TypeScript names of the records written so far; a record's fields may only name records
// already declared, which keeps the file in dependency order.
class TsTypes {
 public:
  template <typename T>
  std::string of() {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
      return "boolean";
    } else if constexpr (std::is_arithmetic_v<U>) {
      return "number";
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      return "string";
    } else if constexpr (std::is_same_v<U, nlohmann::json>) {
      return "unknown";
    } else if constexpr (detail::is_optional_v<U>) {
      return of<typename U::value_type>() + " | null";
    } else if constexpr (is_vector<U>) {
      return element_of(of<typename U::value_type>());
    } else {
      auto found = names_.find(std::type_index(typeid(U)));
      if (found == names_.end()) {
        failed_ = true;
        std::fprintf(stderr, "sondrel-web-types: a field names a record not declared before it\n");
        return "never";
      }
      return found->second;
    }
  }

  template <typename T>
  void name(std::string ts_name) {
    names_[std::type_index(typeid(T))] = std::move(ts_name);
  }

  bool failed() const { return failed_; }

 private:
  std::map<std::type_index, std::string> names_;
  bool failed_ = false;
};

// Lists a record's fields as the members of a TypeScript interface, as the core writes them.
class TsFieldLister {
 public:
  explicit TsFieldLister(TsTypes& types) : types_(types) {}

  template <typename T>
  void operator()(std::string_view key, const T& value, FieldRule rule = FieldRule::required) {
    if (rule == FieldRule::constant) return member(key, false, literal(value));
    if constexpr (detail::is_optional_v<T>) {
      bool may_be_left_out = rule == FieldRule::omitted_when_absent;
      member(key, may_be_left_out,
             may_be_left_out ? types_.of<typename T::value_type>() : types_.of<T>());
    } else {
      member(key, false, types_.of<T>());
    }
  }

  template <typename T>
  void operator()(std::string_view key, const T&, OneOf one_of) {
    std::string type;
    for (std::string_view value : one_of.values) {
      type += (type.empty() ? "" : " | ") + ts_string(value);
    }
    member(key, false, type);
  }

  const std::string& members() const { return members_; }

 private:
  void member(std::string_view key, bool may_be_left_out, const std::string& type) {
    members_ += "  " + property_name(key) + (may_be_left_out ? "?: " : ": ") + type + ";\n";
  }

  template <typename T>
  static std::string literal(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      return value ? "true" : "false";
    } else if constexpr (std::is_arithmetic_v<T>) {
      return nlohmann::json(value).dump();
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
      return ts_string(value);
    } else {
      // A constant is a number or a text; anything else is listed as no value at all.
      return "never";
    }
  }

  TsTypes& types_;
  std::string members_;
};

class Declarations {
 public:
  template <typename Record>
  void record(std::string ts_name) {
    Record record{};
    TsFieldLister lister(types_);
    visit_fields(lister, record);
    out_ << "export interface " << ts_name << " {\n" << lister.members() << "}\n\n";
    types_.name<Record>(std::move(ts_name));
  }

  void alias(std::string_view ts_name, std::string_view type) {
    out_ << "export type " << ts_name << " = " << type << ";\n\n";
  }

  template <typename T>
  void reply(std::string_view command) {
    reply_text(command, types_.of<T>());
  }

  void reply_text(std::string_view command, std::string type) {
    if (bridge::find_command(command) == nullptr) fail("no command", command);
    replies_[std::string(command)] = std::move(type);
  }

  template <typename T>
  void event(std::string_view name) {
    events_[std::string(name)] = types_.of<T>();
  }

  // The type of a record argument, by command and key.
  void record_argument(std::string_view command, std::string_view key, std::string type) {
    record_arguments_[{std::string(command), std::string(key)}] = std::move(type);
  }

  void commands() {
    std::string args;
    std::string table;
    std::string calls;
    for (const bridge::CommandSpec& spec : bridge::command_table()) {
      std::string name = property_name(spec.name);
      std::string members;
      std::string keys;
      for (const bridge::ArgSpec& arg : spec.args) {
        members += (members.empty() ? "" : "; ") + argument_member(spec, arg);
        keys += (keys.empty() ? "" : ", ") + ts_string(arg.key);
      }
      std::string arg_type = spec.raw_body     ? "Uint8Array"
                             : members.empty() ? "Record<string, never>"
                                               : "{ " + members + " }";
      args += "  " + name + ": " + arg_type + ";\n";
      table += "  " + name + ": { keys: [" + keys +
               "], raw: " + (spec.raw_body ? "true" : "false") + " },\n";
      if (spec.raw_body) continue;
      auto reply = replies_.find(std::string(spec.name));
      std::string parameter = members.empty() ? "" : ", args: " + arg_type;
      std::string command = ts_string(spec.name);
      if (reply == replies_.end()) {
        calls += "  <T>(command: " + command + parameter + "): Promise<T>;\n";
      } else {
        calls += "  (command: " + command + parameter + "): Promise<" + reply->second + ">;\n";
      }
    }
    out_ << "// The argument object of each command; a raw-body command takes its bytes instead.\n"
         << "export interface CoreCommandArgs {\n"
         << args << "}\n\n"
         << "// The argument keys each command reads, in reading order.\n"
         << "export const coreCommands = {\n"
         << table << "} as const;\n\n"
         << "// Calls a command by name with its arguments. The reply is typed here when the core\n"
         << "// writes it from a record, and by the caller otherwise.\n"
         << "export interface CoreCall {\n"
         << calls << "}\n\n";
    out_ << "// The payload of each event the core writes from a record.\n"
         << "export interface CoreEvents {\n";
    for (const auto& [name, type] : events_) {
      out_ << "  " << ts_string(name) << ": " << type << ";\n";
    }
    out_ << "}\n";
  }

  bool failed() const { return failed_ || types_.failed(); }
  std::string text() const { return out_.str(); }

  void heading() {
    out_ << "// Generated by tools/web_types from the core's command table and record field "
            "lists;\n"
         << "// the C++ build rewrites it. Do not edit.\n\n";
  }

 private:
  std::string argument_member(const bridge::CommandSpec& spec, const bridge::ArgSpec& arg) {
    std::string key = property_name(arg.key);
    auto record = [&] {
      auto found = record_arguments_.find({std::string(spec.name), std::string(arg.key)});
      if (found != record_arguments_.end()) return found->second;
      fail("no record type for an argument of", spec.name);
      return std::string("never");
    };
    switch (arg.kind) {
      case bridge::ArgKind::kText:
        return key + ": string";
      case bridge::ArgKind::kBoolean:
        return key + ": boolean";
      case bridge::ArgKind::kNumber:
      case bridge::ArgKind::kUnsigned:
        return key + ": number";
      case bridge::ArgKind::kOptionalBoolean:
        return key + "?: boolean | null";
      case bridge::ArgKind::kOptionalRecord:
        return key + "?: " + record() + " | null";
      case bridge::ArgKind::kRecord:
        return key + ": " + record();
      case bridge::ArgKind::kTextList:
        return key + ": string[]";
      case bridge::ArgKind::kUnsignedList:
        return key + ": number[]";
      case bridge::ArgKind::kRecordList:
        return key + ": " + element_of(record());
      case bridge::ArgKind::kAnyJson:
        return key + ": unknown";
    }
    return key + ": never";
  }

  void fail(std::string_view what, std::string_view name) {
    failed_ = true;
    std::fprintf(stderr, "sondrel-web-types: %.*s `%.*s`\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(name.size()), name.data());
  }

  TsTypes types_;
  std::ostringstream out_;
  std::map<std::string, std::string> replies_;
  std::map<std::string, std::string> events_;
  std::map<std::pair<std::string, std::string>, std::string> record_arguments_;
  bool failed_ = false;
};

void declare(Declarations& d) {
  d.heading();

  d.record<native_auth::User>("User");
  d.record<native_auth::Session>("Session");
  d.record<native_auth::Capability>("Capability");
  d.record<native_auth::AccountSummary>("AccountSummary");
  d.record<native_auth::LoginAttempt>("LoginAttempt");
  d.record<native_auth::BeginLoginReply>("BeginLoginReply");

  d.record<desktop::DefaultHotkeys>("DefaultHotkeys");
  d.record<desktop::PlatformCapabilities>("PlatformCapabilities");
  d.record<desktop::PlatformInfo>("PlatformInfo");

  d.record<bridge::TranscriptEvent>("TranscriptEvent");
  d.record<bridge::AccountGateMessage>("AccountGateMessage");
  d.record<bridge::AudioDeviceWarning>("AudioDeviceWarning");
  d.record<bridge::SpeechRecoveryNotice>("SpeechRecoveryNotice");
  d.record<bridge::PasteInjectionFailure>("PasteInjectionFailure");
  d.record<bridge::SessionStats>("SessionStats");
  d.record<bridge::VisualizerLayout>("VisualizerLayout");
  d.record<bridge::PermissionStatus>("PermissionStatus");
  d.record<bridge::InputDeviceList>("InputDeviceList");
  d.record<bridge::HotkeyConflict>("HotkeyConflict");
  // "Record" is TypeScript's own utility type.
  d.record<bridge::Record>("RecentRecord");
  d.alias("RecentRecordReply", "Omit<RecentRecord, " + ts_string(bridge::kRecordOwnerKey) + ">");
  d.record<bridge::ConversationTurn>("ConversationTurn");
  d.record<bridge::Citation>("Citation");
  d.record<bridge::VisualizerHitRegion>("VisualizerHitRegion");
  d.record<bridge::VisualizerGlassRegion>("VisualizerGlassRegion");

  d.record<meeting_recorder::RecordStartReply>("RecordStartReply");
  d.record<meeting_recorder::RecorderActive>("RecorderActive");
  d.record<meeting_recorder::RecorderStatus>("RecorderStatus");

  d.reply<desktop::PlatformInfo>("get_platform_info");
  d.reply<std::vector<bridge::PermissionStatus>>("get_platform_permissions_status");
  d.reply<std::vector<bridge::PermissionStatus>>("request_platform_permission");
  d.reply<bridge::VisualizerLayout>("visualizer_layout");
  d.reply<bridge::InputDeviceList>("list_input_devices");
  d.reply<std::vector<std::optional<bridge::HotkeyConflict>>>("detect_hotkey_conflicts");
  d.reply_text("recent_list", "RecentRecordReply[]");
  d.reply<native_auth::BeginLoginReply>("native_auth_begin_login");
  d.reply<std::optional<native_auth::Session>>("native_auth_get_session");
  d.reply<native_auth::AccountSummary>("native_auth_get_summary");
  d.reply<native_auth::Capability>("native_auth_capability_bootstrap");
  d.reply<meeting_recorder::RecordStartReply>("meeting_record_start");
  d.reply<std::optional<meeting_recorder::RecorderActive>>("meeting_recorder_active");

  d.event<bridge::TranscriptEvent>("asr-transcript");
  d.event<bridge::AccountGateMessage>("account-gate-message");
  d.event<bridge::AudioDeviceWarning>("audio-device-warning");
  d.event<bridge::SpeechRecoveryNotice>("speech-recovery");
  d.event<bridge::PasteInjectionFailure>("paste-injection-failed");
  d.event<bridge::SessionStats>("usage-session-complete");
  d.event<bridge::VisualizerLayout>("visualizer-layout");
  d.event<native_auth::LoginAttempt>("native-auth://state");
  d.event<meeting_recorder::RecorderStatus>(meeting_recorder::kRecorderStatusEvent);

  d.record_argument("set_visualizer_hit_region", "region", "VisualizerHitRegion");
  d.record_argument("set_visualizer_glass_regions", "regions", "VisualizerGlassRegion");
  d.record_argument("arm_follow_up", "turns", "ConversationTurn");
  // The gate reads its configuration itself; the page passes it through.
  d.record_argument("update_account_gate", "config", "{ [key: string]: unknown }");

  d.commands();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sondrel-web-types <out.ts>\n");
    return 2;
  }
  Declarations declarations;
  declare(declarations);
  if (declarations.failed()) return 1;
  std::string text = declarations.text();

  std::ifstream existing(argv[1], std::ios::binary);
  std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
  if (existing && old == text) return 0;
  existing.close();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "sondrel-web-types: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
