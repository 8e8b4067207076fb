#include "offline/engine_status.hpp"

#include <unistd.h>

#include <map>

#include "offline/models_folder.hpp"

namespace sondrel::offline {

namespace fs = std::filesystem;

OfflineStatus signed_out_status() {
  OfflineStatus status;
  status.phase = std::string(phase::kOff);
  return status;
}

namespace {

bool owned_by_signed_in(Engine& engine, const OfflineState& state) {
  std::optional<std::string> user = engine.host().current_account_user_id();
  return state.owner && user && *state.owner == *user;
}

// What removing `id` frees: each removable file and its partial, and the unpacked folder of a
// removable runtime archive (each folder measured once per reply).
uint64_t removable_bytes(const Catalog& catalog, const std::vector<PipelineFiles>& scan,
                         const fs::path& models_dir, const std::string& id,
                         const std::optional<std::string>& in_use,
                         std::map<std::string_view, uint64_t>& folder_sizes) {
  uint64_t total = 0;
  for (const FileSpec& file : catalog.removable_files(scan, id, in_use)) {
    fs::path complete = models_dir / file.id;
    total += path_size(complete) + path_size(partial_path(complete));
    if (file.archive) {
      std::string_view folder = runtime_folder_for(file.id);
      auto it = folder_sizes.find(folder);
      if (it == folder_sizes.end()) {
        it = folder_sizes.emplace(folder, folder_size(models_dir / folder)).first;
      }
      total += it->second;
    }
  }
  return total;
}

}  // namespace

Result<OfflineStatus> offline_status(Engine& engine) {
  const Catalog& catalog = engine.catalog();
  Engine::Locked state = engine.lock_state();
  if (!owned_by_signed_in(engine, *state)) return signed_out_status();
  Result<fs::path> models_dir = engine.offline_models_dir();
  if (!models_dir) return make_error(models_dir.error());
  if (!state->setup_task) {
    state->disk_bytes = folder_size(*models_dir);
    state->installed = catalog.read_installed_pipeline(*models_dir);
  }
  std::optional<std::string> in_use;
  if (state->phase != phase::kFailed && state->phase != phase::kOff) in_use = state->pack;
  // One look at the folder serves every pack.
  const std::vector<PipelineFiles> scan = catalog.scan_pipelines(*models_dir);
  std::map<std::string_view, uint64_t> folder_sizes;
  for (PackStatus& pack : state->packs) {
    const PipelineFiles* files = nullptr;
    for (size_t i = 0; i < catalog.pipelines().size(); ++i) {
      if (catalog.pipelines()[i].id != pack.id) continue;
      if (scan[i].files) files = &scan[i];
      break;
    }
    pack.downloaded = files != nullptr && files->complete;
    pack.cached_bytes = files != nullptr ? files->present : 0;
    pack.removable_bytes =
        removable_bytes(catalog, scan, *models_dir, pack.id, in_use, folder_sizes);
  }
  if (!state->servers.empty() || state->whisper) {
    std::vector<uint32_t> pids;
    for (const std::unique_ptr<ModelServer>& server : state->servers) {
      if (server) pids.push_back(server->pid());
    }
    if (state->whisper) pids.push_back(static_cast<uint32_t>(::getpid()));
    uint64_t memory = 0;
    for (uint32_t pid : pids) memory += engine.system().resident_memory(pid).value_or(0);
    state->memory_bytes = memory;
  }
  return OfflineStatus{
      .keep_ready = state->keep_ready,
      .dictation = state->dictation,
      .phase = state->phase,
      .pack = state->pack,
      .installed = state->installed,
      .downloaded_bytes = state->downloaded_bytes,
      .download_bytes = state->download_bytes,
      .disk_bytes = state->disk_bytes,
      .memory_bytes = state->memory_bytes,
      .total_memory_bytes = state->total_memory_bytes,
      .total_disk_bytes = state->total_disk_bytes,
      .benchmark_ms = state->benchmark_ms,
      .error = state->error,
      .packs = state->packs,
  };
}

void end_local_dictation(Engine& engine, bool keep_text) {
  NewestDictation newest = engine.host().newest_dictation();
  // Between the release and the final transcript the session is neither recording nor
  // finishing, but a stop then still ends it.
  if (newest.local && (newest.recording || newest.transcribing || newest.finishing)) {
    // Recorded first: the session and its finishing see it once they see the epoch move.
    engine.record_ended_dictation({.session_id = newest.session_id, .keep_text = keep_text});
    engine.host().advance_reset_epoch();
    engine.host().cancel_active_dictation();
  }
}

Task<Result<void>> stop_local_engine(Engine& engine, shell::Shell& shell) {
  // Cancelling may wait for the dictation sequence, so off the runtime's workers.
  auto end_dictation = [&engine] { end_local_dictation(engine, true); };
  co_await run_blocking(engine.runtime(), std::move(end_dictation));

  ++engine.engine_generation;

  std::vector<std::unique_ptr<ModelServer>> servers;
  std::shared_ptr<WhisperModel> whisper;
  std::optional<AbortableTask> setup_task;
  {
    Engine::Locked state = engine.lock_state();
    servers = std::move(state->servers);
    state->servers.clear();
    whisper = std::move(state->whisper);
    state->phase = std::string(phase::kOff);
    state->memory_bytes = 0;
    setup_task = std::move(state->setup_task);
    state->setup_task.reset();
  }
  whisper.reset();
  // In list order, speech server first; a stuck one costs at most its shutdown wait.
  auto shut_down = [servers = std::move(servers)]() mutable {
    for (std::unique_ptr<ModelServer>& server : servers) server->shut_down();
    servers.clear();
  };
  co_await run_blocking(engine.runtime(), std::move(shut_down));
  if (setup_task) {
    setup_task->abort();
    co_await setup_task->wait();
  }

  {
    Engine::Locked state = engine.lock_state();
    state->error.reset();
    Result<fs::path> models_dir = engine.offline_models_dir();
    if (!models_dir) co_return make_error(models_dir.error());
    state->disk_bytes = folder_size(*models_dir);
  }
  engine.emit_offline_status_changed(shell);
  co_return Result<void>{};
}

bool enter_standby(Engine& engine, OfflineState& state) {
  if (!state.keep_ready) return false;
  if (state.phase != phase::kReady && state.phase != phase::kStandby) return false;
  if (engine.local_requests_in_flight.load() != 0) return false;
  if (!servers_alive(state, engine.catalog())) return false;
  state.phase = std::string(phase::kStandby);
  state.error.reset();
  return true;
}

void register_offline_commands(bridge::CommandRegistry& registry, Engine& engine) {
  registry.add("offline_status", [&engine](bridge::CommandContext&) -> Result<OfflineStatus> {
    return offline_status(engine);
  });
  registry.add("offline_show_notice",
               [&engine](bridge::CommandContext& ctx, std::string message) -> Result<void> {
                 if (ctx.shell != nullptr) engine.emit_offline_notice(*ctx.shell, message);
                 return {};
               });
}

}  // namespace sondrel::offline
