#include "offline/engine.hpp"

#include "base/json_writer.hpp"
#include "base/random.hpp"

namespace sondrel::offline {

namespace {

struct StatusChangedPayload {
  bool enabled = false;
};
template <typename V>
void visit_fields(V& v, StatusChangedPayload& p) {
  v("enabled", p.enabled);
}

bool is_dictation_phase(std::string_view p) {
  return p == phase::kReady || p == phase::kLoading || p == phase::kChecking ||
         p == phase::kVerifying || p == phase::kInstalling || p == phase::kDownloading;
}

}  // namespace

std::string_view setup_phase_text(SetupPhase p) {
  switch (p) {
    case SetupPhase::kDownloading:
      return phase::kDownloading;
    case SetupPhase::kVerifying:
      return phase::kVerifying;
    case SetupPhase::kInstalling:
      return phase::kInstalling;
    case SetupPhase::kLoading:
      return phase::kLoading;
    case SetupPhase::kChecking:
      return phase::kChecking;
    case SetupPhase::kReady:
      return phase::kReady;
  }
  return phase::kLoading;
}

Engine::Engine(EngineOptions options)
    : runtime_(options.runtime),
      host_(options.host),
      system_(options.system),
      spawner_(options.spawner),
      clock_(options.clock),
      random_u64_(std::move(options.random_u64)),
      timings_(options.timings),
      models_dir_(std::move(options.models_dir)),
      make_catalog_(std::move(options.catalog)) {
  if (host_ == nullptr) {
    stand_in_host_ = std::make_unique<StandInEngineHost>();
    host_ = stand_in_host_.get();
  }
  if (system_ == nullptr) {
    own_system_ = std::make_unique<platform::ProcSystemInfo>();
    system_ = own_system_.get();
  }
  if (spawner_ == nullptr) {
    own_spawner_ = std::make_unique<platform::LinuxProcessSpawner>();
    spawner_ = own_spawner_.get();
  }
  if (clock_ == nullptr) {
    own_clock_ = std::make_unique<RealClock>();
    clock_ = own_clock_.get();
  }
  if (!random_u64_) {
    random_u64_ = []() -> Result<uint64_t> {
      uint64_t value = 0;
      SONDREL_TRY(fill_random(std::span(reinterpret_cast<uint8_t*>(&value), sizeof value)));
      return value;
    };
  }
  if (!models_dir_) {
    models_dir_ = []() -> Result<std::filesystem::path> {
      return make_error("unknown path", ErrorCode::not_found);
    };
  }
}

// The servers and a setup task still there at the end of the process go with the record.
Engine::~Engine() {
  // A run whose caller gave up stops at its next abort check once the generation moves.
  engine_generation.fetch_add(1);
  whisper_runs->wait_idle();
}

void Engine::RunCount::add() {
  std::lock_guard lock(mutex_);
  ++runs_;
}

void Engine::RunCount::done() {
  std::lock_guard lock(mutex_);
  if (--runs_ == 0) idle_.notify_all();
}

uint64_t Engine::RunCount::count() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void Engine::RunCount::wait_idle() const {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return runs_ == 0; });
}

Engine::Locked Engine::lock_state() { return Locked(mutex_, state_); }

const Catalog& Engine::catalog() {
  std::call_once(catalog_once_, [this] {
    if (make_catalog_) catalog_ = make_catalog_();
    if (!catalog_) {
      catalog_ = std::make_shared<const Catalog>(Catalog::compiled_in({}, system_));
    }
  });
  return *catalog_;
}

Result<void> Engine::require_engine_owner() {
  Locked state = lock_state();
  std::optional<std::string> user = host_->current_account_user_id();
  if (state->owner && user && *state->owner == *user) return {};
  return make_error(kSignInToUseVantor, ErrorCode::refused);
}

Result<Pipeline> Engine::selected_pipeline() {
  std::optional<std::string> pack;
  {
    Locked state = lock_state();
    pack = state->pack;
  }
  if (!pack) return make_error(kNoPipelineSelected, ErrorCode::not_found);
  return catalog().find_pipeline(*pack);
}

void Engine::record_ended_dictation(EndedDictation ended) {
  ended_dictation_.store(ended.session_id << 1 | (ended.keep_text ? 1 : 0));
}

Engine::EndedDictation Engine::ended_dictation() const {
  const uint64_t packed = ended_dictation_.load();
  return {.session_id = packed >> 1, .keep_text = (packed & 1) != 0};
}

bool Engine::offline_is_ready() {
  Locked state = lock_state();
  std::optional<std::string> user = host_->current_account_user_id();
  return state->owner && user && *state->owner == *user && state->phase == phase::kReady;
}

bool Engine::dictation_active_locked(const OfflineState& state) {
  std::optional<std::string> user = host_->current_account_user_id();
  return state.owner && user && *state.owner == *user && state.dictation &&
         is_dictation_phase(state.phase);
}

bool Engine::offline_dictation_active() {
  Locked state = lock_state();
  return dictation_active_locked(*state);
}

void Engine::apply_current(shell::Shell& shell, uint64_t generation,
                           const std::function<void(OfflineState&)>& change) {
  {
    Locked state = lock_state();
    if (generation != engine_generation.load()) return;
    change(*state);
  }
  emit_offline_status_changed(shell);
}

void Engine::set_setup_phase(shell::Shell& shell, uint64_t generation, SetupPhase p) {
  apply_current(shell, generation, [p](OfflineState& s) {
    s.phase = std::string(setup_phase_text(p));
    if (p == SetupPhase::kReady) s.error.reset();
  });
}

void Engine::set_downloaded_bytes(shell::Shell& shell, uint64_t generation, uint64_t bytes) {
  apply_current(shell, generation, [bytes](OfflineState& s) { s.downloaded_bytes = bytes; });
}

void Engine::add_downloaded_bytes(shell::Shell& shell, uint64_t generation, uint64_t done_before,
                                  uint64_t current_file) {
  apply_current(shell, generation, [done_before, current_file](OfflineState& s) {
    s.downloaded_bytes = done_before + current_file;
  });
}

void Engine::set_installed_pipeline(shell::Shell& shell, uint64_t generation,
                                    std::string_view pipeline_id) {
  apply_current(shell, generation,
                [id = std::string(pipeline_id)](OfflineState& s) { s.installed = id; });
}

void Engine::set_benchmark_ms(shell::Shell& shell, uint64_t generation, uint64_t milliseconds) {
  apply_current(shell, generation,
                [milliseconds](OfflineState& s) { s.benchmark_ms = milliseconds; });
}

void Engine::emit_offline_status_changed(shell::Shell& shell) {
  StatusChangedPayload payload{.enabled = offline_dictation_active()};
  (void)shell.emit(kStatusChangedEvent, write_json_text(payload));
}

void Engine::show_visualizer_for_notice(shell::Shell& shell) {
  EngineHost* host = host_;
  auto show = [&shell, host] {
    std::shared_ptr<shell::Window> window = shell.window(kVisualizerLabel);
    if (!window) return;
    host->position_visualizer_window(shell);
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_always_on_top(true);
  };
  if (shell.on_ui_thread()) {
    show();
  } else {
    shell.post_to_ui(std::move(show));
  }
}

void Engine::emit_offline_notice(shell::Shell& shell, const std::string& message) {
  show_visualizer_for_notice(shell);
  (void)shell.emit(kNoticeEvent, write_json_text(message));
}

}  // namespace sondrel::offline
