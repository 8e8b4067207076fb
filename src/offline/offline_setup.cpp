#include "offline/offline_setup.hpp"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "base/async/one_shot.hpp"
#include "base/text.hpp"
#include "offline/engine.hpp"
#include "offline/local_cleanup.hpp"
#include "offline/local_context.hpp"
#include "offline/local_servers.hpp"
#include "offline/local_transcription.hpp"
#include "offline/local_whisper.hpp"
#include "offline/model_downloads.hpp"
#include "offline/models_folder.hpp"
#include "offline/runtime_archive.hpp"

namespace sondrel::offline {

namespace fs = std::filesystem;

namespace {

// `f` on the blocking pool; a throw there reads as kBackgroundTaskFailed.
template <typename T, typename F>
Task<Result<T>> on_blocking_pool(Runtime& runtime, F f) {
  auto guarded = [f = std::move(f)]() mutable -> Result<T> {
    try {
      return f();
    } catch (...) {
      return make_error(kBackgroundTaskFailed);
    }
  };
  co_return co_await run_blocking(runtime, std::move(guarded));
}

Result<void> write_installed_marker(const fs::path& models_dir, const std::string& id) {
  // Written beside and renamed over, so a crash never leaves it half written.
  const fs::path target = models_dir / kInstalledFileName;
  fs::path temporary = target;
  temporary += ".writing";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return make_error(std::strerror(errno));
    out << id;
    out.flush();
    if (!out) return make_error(std::strerror(errno));
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return make_error(ec.message());
  }
  return {};
}

Result<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error(std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return make_error(std::strerror(errno));
  return text.str();
}

// Shuts servers down on the blocking pool: each waits for its supervisor.
Task<void> drop_servers(Runtime& runtime, std::vector<std::unique_ptr<ModelServer>> servers) {
  if (servers.empty()) co_return;
  auto shut_down = [servers = std::move(servers)]() mutable { servers.clear(); };
  co_await run_blocking(runtime, std::move(shut_down));
}

struct StartedServers {
  std::vector<std::unique_ptr<ModelServer>> servers;
  std::optional<Error> error;
};

}  // namespace

size_t count_words(std::string_view text) { return split_whitespace(text).size(); }

Task<Result<void>> run_local_setup(Engine& engine, shell::Shell& shell, std::string pipeline_id,
                                   bool download, uint64_t generation) {
  Runtime& runtime = engine.runtime();
  const Catalog& catalog = engine.catalog();
  auto current = [&engine, generation] { return ensure_current_generation(engine, generation); };

  Result<Pipeline> found = catalog.find_pipeline(pipeline_id);
  if (!found) co_return make_error(found.error());
  const Pipeline pipeline = std::move(*found);
  Result<fs::path> folder = engine.offline_models_dir();
  if (!folder) co_return make_error(folder.error());
  const fs::path models_dir = *folder;
  // Each blocking body is named before its co_await: g++ 12 destroys a capturing lambda twice
  // when it is written inside one.
  auto make_folder = [models_dir]() -> Result<void> {
    std::error_code ec;
    fs::create_directories(models_dir, ec);
    if (ec) return make_error(ec.message());
    return {};
  };
  Result<void> made = co_await on_blocking_pool<void>(runtime, std::move(make_folder));
  if (!made) co_return made;
  Result<std::vector<FileSpec>> listed = catalog.load_model_manifest(pipeline.id);
  if (!listed) co_return make_error(listed.error());
  const std::vector<FileSpec> files = std::move(*listed);

  bool installed_already = false;
  if (!download) {
    installed_already = catalog.read_installed_pipeline(models_dir) == pipeline.id;
  }
  if (!installed_already) {
    uint64_t total = 0;
    for (const FileSpec& file : files) total += file.bytes;
    const uint64_t present = pack_files_state(models_dir, files).second;
    const uint64_t need = (present > total ? 0 : total - present) + kDiskMarginBytes;
    const uint64_t free = disk_space_for(models_dir, engine.system()).second;
    if (free < need) co_return make_error(kFreeMoreDiskSpace);

    uint64_t done = 0;
    for (const FileSpec& file : files) {
      if (Result<void> ok = current(); !ok) co_return ok;
      if (download) {
        engine.set_setup_phase(shell, generation, SetupPhase::kDownloading);
        Result<void> fetched =
            co_await download_verified_file(engine, shell, generation, models_dir, file, done);
        if (!fetched) co_return fetched;
      } else {
        engine.set_setup_phase(shell, generation, SetupPhase::kVerifying);
        Result<void> checked = co_await verify_saved_file(runtime, models_dir / file.id, file);
        if (!checked) co_return checked;
      }
      done += file.bytes;
      engine.set_downloaded_bytes(shell, generation, done);
    }

    engine.set_setup_phase(shell, generation, SetupPhase::kInstalling);
    for (const FileSpec& file : files) {
      if (!file.archive) continue;
      // On the setup task itself, one archive at a time.
      Result<void> unpacked =
          install_runtime_archive(models_dir / file.id, models_dir / runtime_folder_for(file.id),
                                  *file.archive, engine.engine_generation, generation);
      if (!unpacked) co_return unpacked;
    }
    if (Result<void> ok = current(); !ok) co_return ok;
    auto mark = [models_dir, id = pipeline.id] { return write_installed_marker(models_dir, id); };
    Result<void> marked = co_await on_blocking_pool<void>(runtime, std::move(mark));
    if (!marked) co_return marked;
    engine.set_installed_pipeline(shell, generation, pipeline.id);
  }

  const uint64_t memory_needed = pipeline.available_memory_gib * kGiB;
  if (memory_snapshot(engine).second < memory_needed) co_return make_error(kCloseOtherApps);
  if (Result<void> ok = current(); !ok) co_return ok;
  engine.set_setup_phase(shell, generation, SetupPhase::kLoading);

  const bool whisper = pipeline.kind == SpeechKind::kWhisper;
  std::shared_ptr<WhisperModel> whisper_model;
  if (whisper) {
    auto load = [path = models_dir / pipeline.speech] { return load_whisper_model(path); };
    Result<std::shared_ptr<WhisperModel>> loaded =
        co_await on_blocking_pool<std::shared_ptr<WhisperModel>>(runtime, std::move(load));
    if (!loaded) co_return make_error(loaded.error());
    whisper_model = std::move(*loaded);
  }

  // Started outside the state lock, so a stuck start never holds up hotkeys or the status;
  // published under it only while this setup is still current.
  const fs::path runtime_dir = models_dir / kRuntimeFolderName;
  auto start_servers = [&engine, &pipeline, models_dir, runtime_dir, whisper] {
    StartedServers out;
    auto start = [&](const std::string& model, std::optional<std::string> projector) {
      std::optional<fs::path> projector_path;
      if (projector) projector_path = models_dir / *projector;
      try {
        Result<std::unique_ptr<ModelServer>> server =
            spawn_model_server(engine, runtime_dir, models_dir / model, projector_path);
        if (!server) {
          out.error = server.error();
          return false;
        }
        out.servers.push_back(std::move(*server));
        return true;
      } catch (...) {
        out.error = Error{std::string(kBackgroundTaskFailed), ErrorCode::failed};
        return false;
      }
    };
    if (!whisper && !start(pipeline.speech, pipeline.projector)) return out;
    if (pipeline.cleanup) start(*pipeline.cleanup, std::nullopt);
    return out;
  };
  StartedServers started = co_await run_blocking(runtime, std::move(start_servers));
  bool published = false;
  {
    Engine::Locked state = engine.lock_state();
    if (engine.engine_generation.load() == generation) {
      published = true;
      // A model held before comes out here and is freed after the lock.
      std::swap(state->whisper, whisper_model);
      for (std::unique_ptr<ModelServer>& server : started.servers) {
        state->servers.push_back(std::move(server));
      }
      started.servers.clear();
    }
  }
  whisper_model.reset();
  if (!published) {
    co_await drop_servers(runtime, std::move(started.servers));
    co_return make_error(kCancelled, ErrorCode::cancelled);
  }
  if (started.error) co_return make_error(*started.error);

  const size_t server_count = (whisper ? 0 : 1) + (pipeline.cleanup ? 1 : 0);
  for (size_t index = 0; index < server_count; ++index) {
    Result<void> answered = co_await wait_for_model_server(engine, index, generation);
    if (!answered) co_return answered;
  }

  engine.set_setup_phase(shell, generation, SetupPhase::kChecking);
  const LocalContext context = load_local_context(engine, shell);
  const nlohmann::json reference = build_personalization_reference(context);
  const fs::path sample_path = models_dir / kSpeedSampleId;
  auto read_sample = [sample_path] { return read_whole_file(sample_path); };
  Result<std::string> sample =
      co_await on_blocking_pool<std::string>(runtime, std::move(read_sample));
  if (!sample) co_return make_error(sample.error());

  const bool direct = pipeline.kind == SpeechKind::kDirect;
  if (direct) {
    Result<nlohmann::json> body = build_direct_request(*sample, context);
    if (!body) co_return make_error(body.error());
    Result<std::string> warm = co_await request_local_transcription(engine, std::move(*body));
    if (!warm) co_return make_error(warm.error());
  } else if (pipeline.cleanup) {
    Result<std::string> warm =
        co_await request_local_cleanup(engine, std::string(kWritingSample), reference);
    if (!warm) co_return make_error(warm.error());
  } else {
    Result<std::string> warm = co_await transcribe_local_chunk(engine, std::string(*sample),
                                                               build_recognition_hints(context));
    if (!warm) co_return make_error(warm.error());
  }

  if (Result<void> ok = current(); !ok) co_return ok;
  const auto began = engine.clock().steady_now();

  Result<std::string> transcript;
  if (direct) {
    Result<nlohmann::json> body = build_direct_request(*sample, context);
    if (!body) co_return make_error(body.error());
    transcript = co_await request_local_transcription(engine, std::move(*body));
  } else {
    transcript = co_await transcribe_local_chunk(engine, std::move(*sample),
                                                 build_recognition_hints(context));
  }
  if (!transcript) co_return make_error(transcript.error());
  if (to_lowercase(*transcript).find(kSpeechCheckWord) == std::string::npos) {
    co_return make_error(kSpeechCheckUnexpected);
  }
  if (pipeline.cleanup) {
    Result<std::string> cleaned =
        co_await request_local_cleanup(engine, std::string(kWritingSample), reference);
    if (!cleaned) co_return make_error(cleaned.error());
    if (count_words(*cleaned) < kWritingCheckMinWords)
      co_return make_error(kWritingCheckIncomplete);
  }
  const auto elapsed = engine.clock().steady_now() - began;
  engine.set_benchmark_ms(
      shell, generation,
      static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

  if (Result<void> ok = current(); !ok) co_return ok;
  engine.set_setup_phase(shell, generation, SetupPhase::kReady);
  co_return Result<void>{};
}

Task<void> local_setup_task(Engine& engine, shell::Shell& shell, std::string pipeline_id,
                            bool download, uint64_t generation, uint64_t setup_id) {
  Result<void> outcome =
      co_await run_local_setup(engine, shell, std::move(pipeline_id), download, generation);
  std::vector<std::unique_ptr<ModelServer>> dropped;
  std::shared_ptr<WhisperModel> whisper;
  std::optional<AbortableTask> own_handle;
  {
    Engine::Locked state = engine.lock_state();
    // Cleared even when stale: a finished setup's handle would block removals until a stop.
    if (state->setup_id == setup_id) {
      own_handle = std::exchange(state->setup_task, std::nullopt);
      state->setup_id = 0;
    }
    if (engine.engine_generation.load() != generation) co_return;
    if (!outcome) {
      dropped = std::move(state->servers);
      state->servers.clear();
      whisper = std::move(state->whisper);
      state->phase = std::string(phase::kFailed);
      state->error = outcome.error().message;
      state->memory_bytes = 0;
    }
    Result<fs::path> models_dir = engine.offline_models_dir();
    state->disk_bytes = models_dir ? folder_size(*models_dir) : 0;
  }
  whisper.reset();
  engine.emit_offline_status_changed(shell);
  co_await drop_servers(engine.runtime(), std::move(dropped));
  if (!outcome && engine.engine_generation.load() == generation) {
    engine.emit_offline_notice(shell, outcome.error().message);
  }
}

void spawn_local_setup(Engine& engine, shell::Shell& shell, std::string pipeline_id, bool download,
                       uint64_t generation) {
  // The setup waits for this go-ahead, so its handle is stored before it takes a step.
  auto [go, wait] = OneShot<bool>::make();
  auto gate = std::make_shared<OneShot<bool>::Receiver>(std::move(wait));
  const uint64_t setup_id = ++engine.setup_serial;
  Engine* engine_ptr = &engine;
  shell::Shell* shell_ptr = &shell;
  AbortableTask task =
      AbortableTask::spawn(engine.runtime().executor(),
                           [engine_ptr, shell_ptr, gate, pipeline_id = std::move(pipeline_id),
                            download, generation, setup_id](std::stop_token) -> Task<void> {
                             (void)co_await gate->receive();
                             co_await local_setup_task(*engine_ptr, *shell_ptr, pipeline_id,
                                                       download, generation, setup_id);
                           });
  {
    Engine::Locked state = engine.lock_state();
    // An older handle is dropped without cancelling its task.
    state->setup_task.emplace(std::move(task));
    state->setup_id = setup_id;
  }
  go.send(true);
}

}  // namespace sondrel::offline
