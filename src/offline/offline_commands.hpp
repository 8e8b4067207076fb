#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "shell/shell.hpp"

// The control surface of the Vantor mode: binding the engine to the signed-in account, switching
// a quality option on, local dictation off, keeping the engine loaded, deleting models, and the
// reaction to an account change. The starts, stops and removals run one at a time under the
// engine's operation lock.
namespace sondrel::offline {

class Engine;
struct OfflineState;

inline constexpr std::string_view kFinishDictatingFirst = "Finish dictating before changing modes.";
inline constexpr std::string_view kDownloadFirst = "Download this quality option first.";
inline constexpr std::string_view kWaitForSetup =
    "Wait for setup to finish before deleting models.";
inline constexpr std::string_view kKeepReadyKey = "vantorKeepReady";
inline constexpr std::string_view kOfflineSettingsFile = "settings.json";

// The selected pack, or none while the phase is "off" or "failed".
std::optional<std::string> active_pack(const OfflineState& state);

// Removes the one file at `path` (a link itself, never what it points to); a missing file counts
// as removed. Error: the system's text.
Task<Result<void>> remove_file_if_present(Runtime& runtime, std::filesystem::path path);

// Binds the record to the signed-in account: "off", the fresh pack list, the stored keep-ready
// choice. The same account again changes nothing and emits nothing; another account first ends
// what the previous one had running. Never starts the engine.
Task<Result<void>> offline_initialize(Engine& engine, shell::Shell& shell);

// Switches the pack `pack` on (absent or false `for_meetings`: for local dictation too): at once
// when its servers already run ("ready" or "standby", no download), else a stop and a new setup.
Task<Result<void>> start_local_engine(Engine& engine, shell::Shell& shell, std::string pack,
                                      bool download, std::optional<bool> for_meetings);

// Local dictation off; the engine keeps running for meeting work, goes to standby when keep-ready
// allows, and stops otherwise.
Task<Result<void>> offline_stop(Engine& engine, shell::Shell& shell);

// Stores "vantorKeepReady" and applies it: off while "standby" stops the engine.
Task<Result<void>> offline_set_keep_ready(Engine& engine, shell::Shell& shell, bool enabled);

// Stops the engine and deletes the models folder with everything in it.
Task<Result<void>> offline_remove(Engine& engine, shell::Shell& shell);

// Deletes the files only `pack` needs (their partial downloads, markers and unpacked runtime).
Task<Result<void>> offline_remove_pack(Engine& engine, shell::Shell& shell, std::string pack);

// The application now serves `user_id` (none: signed out). Another account than the owner ends
// everything that runs and resets the record to its first-use values, then emits.
void offline_account_changed(Engine& engine, shell::Shell* shell,
                             const std::optional<std::string>& user_id);

// The six commands on `engine`, which outlives the registry's use.
void register_offline_mode_commands(bridge::CommandRegistry& registry, Engine& engine);

}  // namespace sondrel::offline
