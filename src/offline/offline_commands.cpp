#include "offline/offline_commands.hpp"

#include <system_error>

#include "offline/engine.hpp"
#include "offline/engine_status.hpp"
#include "offline/local_servers.hpp"
#include "offline/model_downloads.hpp"
#include "offline/model_server.hpp"
#include "offline/models_folder.hpp"
#include "offline/offline_setup.hpp"

namespace sondrel::offline {

namespace fs = std::filesystem;

namespace {

// The status fields back to their first-use values; what runs is left to the caller.
void reset_status(OfflineState& state) {
  state.owner.reset();
  state.phase.clear();
  state.packs.clear();
  state.pack.reset();
  state.installed.reset();
  state.error.reset();
  state.benchmark_ms.reset();
  state.downloaded_bytes = 0;
  state.download_bytes = 0;
  state.disk_bytes = 0;
  state.memory_bytes = 0;
  state.total_memory_bytes = 0;
  state.total_disk_bytes = 0;
  state.keep_ready = false;
  state.dictation = false;
}

// Ends everything the engine runs (setup, servers, Whisper, a local dictation) for an account
// change.
void end_for_account_change(Engine& engine) {
  // The dictation first: with its servers gone first, its cleanup would fail over to the
  // transcript and paste it. It belonged to the account that left: no recovery card keeps its text.
  end_local_dictation(engine, false);
  shutdown_local_servers(engine);
}

Result<void> remove_tree_if_present(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return {};
  // remove_all removes a link itself, never what it points to.
  fs::remove_all(path, ec);
  if (ec) return make_error(ec.message());
  return {};
}

template <typename F>
Task<Result<void>> blocking(Runtime& runtime, F f) {
  auto guarded = [f = std::move(f)]() -> Result<void> {
    try {
      return f();
    } catch (const std::exception& e) {
      return make_error(e.what());
    }
  };
  co_return co_await run_blocking(runtime, std::move(guarded));
}

bool stored_keep_ready(shell::SettingsStore& store) {
  std::optional<shell::Json> value = store.get(kKeepReadyKey);
  return value && value->is_boolean() && value->get<bool>();
}

}  // namespace

std::optional<std::string> active_pack(const OfflineState& state) {
  if (state.phase == phase::kOff || state.phase == phase::kFailed) return std::nullopt;
  return state.pack;
}

Task<Result<void>> remove_file_if_present(Runtime& runtime, fs::path path) {
  // Named before the co_await: g++ 12 destroys a capturing lambda twice when it is written
  // inside one.
  auto remove = [path]() -> Result<void> {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return make_error(ec.message());
    return {};
  };
  co_return co_await blocking(runtime, std::move(remove));
}

Task<Result<void>> offline_initialize(Engine& engine, shell::Shell& shell) {
  std::optional<std::string> user = engine.host().current_account_user_id();
  if (!user) co_return make_error(kSignInToUseVantor, ErrorCode::refused);
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kOfflineSettingsFile);
  if (!store) co_return make_error(store.error());
  std::vector<PackStatus> packs = engine.catalog().load_pipelines();
  Result<fs::path> models_dir = engine.offline_models_dir();
  if (!models_dir) co_return make_error(models_dir.error());
  const uint64_t total_disk = disk_space_for(*models_dir, engine.system()).first;

  bool other_owner = false;
  {
    Engine::Locked state = engine.lock_state();
    if (state->owner == user) co_return Result<void>{};
    other_owner = state->owner.has_value();
  }
  // The previous account's setup would otherwise keep moving the new owner's phase, and "off"
  // would show while its servers run.
  if (other_owner) {
    auto end_previous = [&engine] { end_for_account_change(engine); };
    co_await run_blocking(engine.runtime(), std::move(end_previous));
  }
  const uint64_t total_memory = memory_snapshot(engine).first;
  const bool keep_ready = stored_keep_ready(**store);
  {
    Engine::Locked state = engine.lock_state();
    reset_status(*state);
    state->owner = *user;
    state->phase = std::string(phase::kOff);
    state->packs = std::move(packs);
    state->total_memory_bytes = total_memory;
    state->total_disk_bytes = total_disk;
    state->keep_ready = keep_ready;
  }
  engine.emit_offline_status_changed(shell);
  co_return Result<void>{};
}

Task<Result<void>> start_local_engine(Engine& engine, shell::Shell& shell, std::string pack,
                                      bool download, std::optional<bool> for_meetings) {
  AsyncMutex::Guard op = co_await engine.engine_op_lock.lock();
  if (Result<void> owner = engine.require_engine_owner(); !owner) co_return owner;
  const bool wants_dictation = for_meetings != true;
  const Catalog& catalog = engine.catalog();
  Result<Pipeline> pipeline = catalog.find_pipeline(pack);
  if (!pipeline) co_return make_error(pipeline.error());
  const std::string id = pipeline->id;

  if (engine.host().newest_dictation().recording) co_return make_error(kFinishDictatingFirst);

  std::optional<PackStatus> entry;
  for (PackStatus& status : catalog.load_pipelines()) {
    if (status.id == id) entry = std::move(status);
  }
  if (!entry) co_return make_error(kUnknownQualityOption);
  if (!entry->eligible) co_return make_error(entry->reason);

  if (!download) {
    Result<fs::path> models_dir = engine.offline_models_dir();
    if (!models_dir) co_return make_error(models_dir.error());
    if (catalog.read_installed_pipeline(*models_dir) != id) {
      Result<std::vector<FileSpec>> files = catalog.load_model_manifest(id);
      if (!files) co_return make_error(files.error());
      if (!pack_files_state(*models_dir, *files).first) co_return make_error(kDownloadFirst);
    }
  }

  if (!download) {
    bool fast = false;
    {
      Engine::Locked state = engine.lock_state();
      if ((state->phase == phase::kReady || state->phase == phase::kStandby) && state->pack == id &&
          servers_alive(*state, catalog)) {
        state->phase = std::string(phase::kReady);
        state->error.reset();
        if (wants_dictation) state->dictation = true;
        fast = true;
      }
    }
    if (fast) {
      engine.emit_offline_status_changed(shell);
      co_return Result<void>{};
    }
  }

  if (Result<void> stopped = co_await stop_local_engine(engine, shell); !stopped) {
    co_return stopped;
  }
  const uint64_t generation = engine.engine_generation.load();

  const bool changed = engine.host().run_unless_recording([&] {
    Engine::Locked state = engine.lock_state();
    state->phase = std::string(download ? phase::kDownloading : phase::kLoading);
    if (wants_dictation) state->dictation = true;
    state->pack = id;
    state->downloaded_bytes = 0;
    state->download_bytes = entry->download_bytes;
    state->error.reset();
  });
  if (!changed) co_return make_error(kFinishDictatingFirst);
  engine.emit_offline_status_changed(shell);

  spawn_local_setup(engine, shell, id, download, generation);
  co_return Result<void>{};
}

Task<Result<void>> offline_stop(Engine& engine, shell::Shell& shell) {
  AsyncMutex::Guard op = co_await engine.engine_op_lock.lock();
  EngineHost& host = engine.host();
  // Cancelling may wait for the dictation sequence, so off the runtime's workers.
  auto end_dictation = [&engine] { end_local_dictation(engine, true); };
  co_await run_blocking(engine.runtime(), std::move(end_dictation));

  bool done = false;
  {
    Engine::Locked state = engine.lock_state();
    state->dictation = false;
    if (engine.in_flight_count.load() != 0 && state->phase != phase::kOff &&
        state->phase != phase::kFailed) {
      // The meeting or import using the engine keeps it; the idle unload stops it later.
      done = true;
    } else {
      std::optional<std::string> user = host.current_account_user_id();
      done = state->owner && user == state->owner && enter_standby(engine, *state);
    }
  }
  if (done) {
    engine.emit_offline_status_changed(shell);
    co_return Result<void>{};
  }
  co_return co_await stop_local_engine(engine, shell);
}

Task<Result<void>> offline_set_keep_ready(Engine& engine, shell::Shell& shell, bool enabled) {
  AsyncMutex::Guard op = co_await engine.engine_op_lock.lock();
  if (Result<void> owner = engine.require_engine_owner(); !owner) co_return owner;
  Result<std::shared_ptr<shell::SettingsStore>> store = shell.open_store(kOfflineSettingsFile);
  if (!store) co_return make_error(store.error());
  (*store)->set(kKeepReadyKey, shell::Json(enabled));
  if (Result<void> saved = (*store)->save(); !saved) co_return saved;

  bool stop = false;
  {
    Engine::Locked state = engine.lock_state();
    state->keep_ready = enabled;
    stop = !enabled && state->phase == phase::kStandby;
  }
  if (stop) co_return co_await stop_local_engine(engine, shell);
  engine.emit_offline_status_changed(shell);
  co_return Result<void>{};
}

Task<Result<void>> offline_remove(Engine& engine, shell::Shell& shell) {
  AsyncMutex::Guard op = co_await engine.engine_op_lock.lock();
  if (Result<void> owner = engine.require_engine_owner(); !owner) co_return owner;
  if (Result<void> stopped = co_await stop_local_engine(engine, shell); !stopped) {
    co_return stopped;
  }
  Result<fs::path> models_dir = engine.offline_models_dir();
  if (!models_dir) co_return make_error(models_dir.error());
  auto remove_folder = [dir = *models_dir] { return remove_tree_if_present(dir); };
  Result<void> removed = co_await blocking(engine.runtime(), std::move(remove_folder));
  if (!removed) co_return removed;
  {
    Engine::Locked state = engine.lock_state();
    state->installed.reset();
    state->pack.reset();
    state->benchmark_ms.reset();
    state->downloaded_bytes = 0;
    state->download_bytes = 0;
    state->disk_bytes = 0;
  }
  engine.emit_offline_status_changed(shell);
  co_return Result<void>{};
}

Task<Result<void>> offline_remove_pack(Engine& engine, shell::Shell& shell, std::string pack) {
  AsyncMutex::Guard op = co_await engine.engine_op_lock.lock();
  if (Result<void> owner = engine.require_engine_owner(); !owner) co_return owner;
  const Catalog& catalog = engine.catalog();
  Result<Pipeline> pipeline = catalog.find_pipeline(pack);
  if (!pipeline) co_return make_error(pipeline.error());
  const std::string id = pipeline->id;

  std::optional<std::string> active;
  {
    Engine::Locked state = engine.lock_state();
    if (state->setup_task) co_return make_error(kWaitForSetup);
    active = active_pack(*state);
  }
  if (active == id) {
    if (Result<void> stopped = co_await stop_local_engine(engine, shell); !stopped) {
      co_return stopped;
    }
  }
  const std::optional<std::string> keep = active != id ? active : std::nullopt;
  Result<fs::path> folder = engine.offline_models_dir();
  if (!folder) co_return make_error(folder.error());
  const fs::path models_dir = *folder;

  for (const FileSpec& file : catalog.removable_files(models_dir, id, keep)) {
    const fs::path complete = models_dir / file.id;
    for (const fs::path& path :
         std::vector<fs::path>{partial_path(complete), verified_marker_path(complete), complete}) {
      if (Result<void> removed = co_await remove_file_if_present(engine.runtime(), path);
          !removed) {
        co_return removed;
      }
    }
    if (file.archive) {
      const fs::path unpacked = models_dir / runtime_folder_for(file.id);
      auto remove_unpacked = [unpacked] { return remove_tree_if_present(unpacked); };
      Result<void> removed = co_await blocking(engine.runtime(), std::move(remove_unpacked));
      if (!removed) co_return removed;
    }
  }
  if (catalog.read_installed_pipeline(models_dir) == id) {
    Result<void> removed =
        co_await remove_file_if_present(engine.runtime(), models_dir / kInstalledFileName);
    if (!removed) co_return removed;
  }
  {
    Engine::Locked state = engine.lock_state();
    if (state->pack == id) {
      state->pack.reset();
      state->benchmark_ms.reset();
      if (state->phase == phase::kFailed) {
        state->phase = std::string(phase::kOff);
        state->error.reset();
      }
    }
    state->installed = catalog.read_installed_pipeline(models_dir);
    state->disk_bytes = folder_size(models_dir);
  }
  engine.emit_offline_status_changed(shell);
  co_return Result<void>{};
}

void offline_account_changed(Engine& engine, shell::Shell* shell,
                             const std::optional<std::string>& user_id) {
  {
    Engine::Locked state = engine.lock_state();
    const bool unchanged = state->owner ? (user_id && *user_id == *state->owner) : !user_id;
    if (unchanged) return;
  }
  end_for_account_change(engine);
  {
    Engine::Locked state = engine.lock_state();
    reset_status(*state);
  }
  if (shell != nullptr) engine.emit_offline_status_changed(*shell);
}

void register_offline_mode_commands(bridge::CommandRegistry& registry, Engine& engine) {
  auto no_shell = [] { return make_error("no shell", ErrorCode::unavailable); };
  registry.add("offline_initialize",
               [&engine, no_shell](bridge::CommandContext& ctx) -> Task<Result<void>> {
                 if (ctx.shell == nullptr) co_return no_shell();
                 co_return co_await offline_initialize(engine, *ctx.shell);
               });
  registry.add("offline_start",
               [&engine, no_shell](bridge::CommandContext& ctx, std::string pack, bool download,
                                   std::optional<bool> for_meetings) -> Task<Result<void>> {
                 if (ctx.shell == nullptr) co_return no_shell();
                 co_return co_await start_local_engine(engine, *ctx.shell, std::move(pack),
                                                       download, for_meetings);
               });
  registry.add("offline_stop",
               [&engine, no_shell](bridge::CommandContext& ctx) -> Task<Result<void>> {
                 if (ctx.shell == nullptr) co_return no_shell();
                 co_return co_await offline_stop(engine, *ctx.shell);
               });
  registry.add(
      "offline_set_keep_ready",
      [&engine, no_shell](bridge::CommandContext& ctx, bool enabled) -> Task<Result<void>> {
        if (ctx.shell == nullptr) co_return no_shell();
        co_return co_await offline_set_keep_ready(engine, *ctx.shell, enabled);
      });
  registry.add("offline_remove",
               [&engine, no_shell](bridge::CommandContext& ctx) -> Task<Result<void>> {
                 if (ctx.shell == nullptr) co_return no_shell();
                 co_return co_await offline_remove(engine, *ctx.shell);
               });
  registry.add(
      "offline_remove_pack",
      [&engine, no_shell](bridge::CommandContext& ctx, std::string pack) -> Task<Result<void>> {
        if (ctx.shell == nullptr) co_return no_shell();
        co_return co_await offline_remove_pack(engine, *ctx.shell, std::move(pack));
      });
}

}  // namespace sondrel::offline
