#pragma once

#include <span>
#include <string_view>

// The fixed table of the commands that the web UI may call: name, route, family and the JSON
// arguments each reads, in reading order.
namespace sondrel::bridge {

// Synchronous commands run on the UI thread within the call; asynchronous ones run as tasks on
// the runtime and read their arguments there.
enum class Route { kSync, kAsync };

enum class Family {
  kShell,
  kOverlay,
  kHistory,
  kCommandMode,
  kAccount,
  kOffline,
  kMeetings,
  kRecorder,
  kImport,
  kUpdate,
};
std::string_view family_name(Family family);

enum class ArgKind {
  kText,
  kBoolean,
  kNumber,
  kUnsigned,
  kOptionalBoolean,
  kOptionalRecord,
  kRecord,
  kTextList,
  kUnsignedList,
  kRecordList,
  kAnyJson,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  Route route;
  Family family;
  std::span<const ArgSpec> args;
  bool raw_body = false;  // reads the call's raw body and headers instead of JSON keys
};

std::span<const CommandSpec> command_table();

// Exact, byte-for-byte lookup; null for any name not in the table.
const CommandSpec* find_command(std::string_view name);

}  // namespace sondrel::bridge
