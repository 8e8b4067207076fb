#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/abortable_task.hpp"
#include "base/async/async_mutex.hpp"
#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/runtime.hpp"
#include "offline/catalog.hpp"
#include "offline/engine_host.hpp"
#include "offline/model_server.hpp"
#include "platform/process_spawner.hpp"
#include "platform/system_info.hpp"
#include "shell/shell.hpp"

struct whisper_context;

// The offline (Vantor) engine's run-time state: one record behind one lock, owned by the core,
// with three counters beside it. The mode's commands, the setup, the model servers and local
// dictation read and change it only through the operations here or under its lock.
//
// Locks, outermost first wherever they nest: the engine's operation lock (with the mode's
// commands), the dictation session lock, the state lock here. Nothing awaits, emits an event or
// calls another module's locking code while holding the state lock, except the account lookup
// of the predicates (the account gate never calls back in under its own lock).
namespace sondrel::offline {

inline constexpr std::string_view kSignInToUseVantor = "Sign in to use Vantor.";
inline constexpr std::string_view kStatusChangedEvent = "offline-status-changed";
inline constexpr std::string_view kNoticeEvent = "offline-notice";
inline constexpr std::string_view kVisualizerLabel = "visualizer";

// The phases, compared as these exact strings everywhere.
namespace phase {
inline constexpr std::string_view kOff = "off";
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kLoading = "loading";
inline constexpr std::string_view kChecking = "checking";
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kStandby = "standby";
inline constexpr std::string_view kFailed = "failed";
}  // namespace phase

// The phases the setup reports through set_setup_phase.
enum class SetupPhase { kDownloading, kVerifying, kInstalling, kLoading, kChecking, kReady };
std::string_view setup_phase_text(SetupPhase phase);

// The in-process Whisper model while it is loaded (offline/local_whisper.hpp loads it): shared
// between the record and every running recognition, and freed with the last of them. A model
// made without a context holds nothing (for the engine's own bookkeeping).
class WhisperModel {
 public:
  WhisperModel() = default;
  explicit WhisperModel(whisper_context* context) : context_(context) {}
  ~WhisperModel();
  WhisperModel(const WhisperModel&) = delete;
  WhisperModel& operator=(const WhisperModel&) = delete;

  whisper_context* context() const { return context_; }

 private:
  whisper_context* context_ = nullptr;
};

// The record. Fields keep their first-use values until initialisation for an owner.
struct OfflineState {
  std::optional<std::string> owner;  // the account that initialised the mode
  std::string phase;                 // one of phase::*; empty only while there is no owner
  bool keep_ready = false;
  bool dictation = false;                // local dictation is switched on
  std::optional<std::string> pack;       // the selected quality option
  std::optional<std::string> installed;  // canonical id named by the "installed" file
  std::vector<PackStatus> packs;         // one per pipeline, in catalog order
  uint64_t downloaded_bytes = 0;
  uint64_t download_bytes = 0;
  uint64_t disk_bytes = 0;
  uint64_t memory_bytes = 0;
  uint64_t total_memory_bytes = 0;
  uint64_t total_disk_bytes = 0;
  std::optional<uint64_t> benchmark_ms;
  std::optional<std::string> error;
  // Speech server first, then the text server.
  std::vector<std::unique_ptr<ModelServer>> servers;
  std::optional<AbortableTask> setup_task;
  // Which start stored `setup_task`, so that a setup clears the handle only while it is its own.
  uint64_t setup_id = 0;
  std::shared_ptr<WhisperModel> whisper;
};

// The waits of the local model servers and their requests; tests shorten them.
struct LocalModelTimings {
  unsigned health_tries = 600;
  std::chrono::milliseconds health_timeout{500};  // one health request
  std::chrono::milliseconds health_pause{200};    // between two health requests
  std::chrono::milliseconds chat_timeout{60'000};
  std::chrono::milliseconds checking_chat_timeout{300'000};  // while the phase is "checking"
  std::chrono::milliseconds blocking_chat_timeout{60'000};
  std::chrono::milliseconds meeting_notes_timeout{240'000};  // one meeting-notes request
  // A model file's download: the connection, then each read of the reply (no overall limit).
  std::chrono::milliseconds download_connect_timeout{20'000};
  std::chrono::milliseconds download_read_timeout{30'000};
};

struct EngineOptions {
  Runtime* runtime = nullptr;              // outlives the engine
  EngineHost* host = nullptr;              // outlives the engine; null: the stand-in
  platform::SystemInfo* system = nullptr;  // outlives the engine; null: /proc
  // Starts the model servers' supervisors; outlives the engine; null: the Linux spawner.
  platform::ProcessSpawner* spawner = nullptr;
  Clock* clock = nullptr;  // outlives the engine; null: the real clock
  // One unpredictable 64-bit value per call, for the servers' keys; empty: getrandom.
  std::function<Result<uint64_t>()> random_u64;
  LocalModelTimings timings;
  // The catalog, built on first use (the download hosts are known only once setup has read
  // them); null: the compiled-in catalog with no hosts.
  std::function<std::shared_ptr<const Catalog>()> catalog;
  // The models folder, or the path resolver's error.
  std::function<Result<std::filesystem::path>()> models_dir;
};

class Engine {
 public:
  explicit Engine(EngineOptions options);
  ~Engine();

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The record, locked for as long as the value lives.
  class Locked {
   public:
    OfflineState& operator*() const { return *state_; }
    OfflineState* operator->() const { return state_; }
    // Releases the lock early; the value must not be used afterwards.
    void unlock() { lock_.unlock(); }

   private:
    friend class Engine;
    Locked(std::mutex& mutex, OfflineState& state) : lock_(mutex), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    OfflineState* state_;
  };
  Locked lock_state();

  // Grows by one at every stop of the engine; background work applies its results only while
  // the value it started under is current.
  std::atomic<uint64_t> engine_generation{0};
  // Live local-activity guards (meetings, imports).
  std::atomic<uint64_t> in_flight_count{0};
  // Local model requests and Whisper runs in progress.
  std::atomic<uint64_t> local_requests_in_flight{0};
  // Whisper runs still working on the blocking pool, including those whose caller gave up; they
  // read the generation and the clock, so the engine waits for them when it goes. Shared, so a
  // run's last touch (its own end) never reaches an engine already gone.
  class RunCount {
   public:
    void add();
    void done();
    uint64_t count() const;
    void wait_idle() const;

   private:
    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    uint64_t runs_ = 0;  // guarded by mutex_
  };
  std::shared_ptr<RunCount> whisper_runs = std::make_shared<RunCount>();
  // Serialises the starts, stops, keep-ready changes, removals and idle unloads; the outermost
  // lock, held across their awaits.
  AsyncMutex engine_op_lock;
  // Numbers the setups a start spawns (OfflineState::setup_id).
  std::atomic<uint64_t> setup_serial{0};
  // The latest dictation session whose text the single-pass request already cleaned; never
  // cleared, since session ids only grow.
  std::atomic<uint64_t> direct_cleaned_session{0};

  // The local dictation that the latest engine stop or account change ended, so that the
  // session, and its finishing when it was released, can tell the user why nothing is pasted.
  // `keep_text`: the finishing keeps a text it holds for copying (not after an account change,
  // whose text must not reach the next account).
  struct EndedDictation {
    uint64_t session_id = 0;
    bool keep_text = false;
  };
  // Called before the reset epoch moves, so that whoever sees the moved epoch also sees this.
  void record_ended_dictation(EndedDictation ended);
  EndedDictation ended_dictation() const;

  const Catalog& catalog();
  platform::SystemInfo& system() { return *system_; }
  platform::ProcessSpawner& spawner() { return *spawner_; }
  Clock& clock() { return *clock_; }
  const LocalModelTimings& timings() const { return timings_; }
  Result<uint64_t> random_u64() { return random_u64_(); }
  EngineHost& host() { return *host_; }
  Runtime& runtime() { return *runtime_; }

  // Success when the owner is the signed-in account; else kSignInToUseVantor.
  Result<void> require_engine_owner();
  Result<std::filesystem::path> offline_models_dir() { return models_dir_(); }
  // The pipeline of the selected pack: kNoPipelineSelected without one, else find_pipeline's
  // answer.
  Result<Pipeline> selected_pipeline();

  // The owner is the signed-in account and the phase is "ready".
  bool offline_is_ready();
  // The owner is the signed-in account, local dictation is on and the phase is one of "ready",
  // "loading", "checking", "verifying", "installing", "downloading".
  bool offline_dictation_active();
  // The same on a record the caller holds locked.
  bool dictation_active_locked(const OfflineState& state);

  // The setup's reports. Each applies its change only while `generation` is current, then
  // releases the lock and emits "offline-status-changed"; a stale one changes and emits nothing.
  // "ready" also clears the error.
  void set_setup_phase(shell::Shell& shell, uint64_t generation, SetupPhase phase);
  void set_downloaded_bytes(shell::Shell& shell, uint64_t generation, uint64_t bytes);
  void add_downloaded_bytes(shell::Shell& shell, uint64_t generation, uint64_t done_before,
                            uint64_t current_file);
  void set_installed_pipeline(shell::Shell& shell, uint64_t generation,
                              std::string_view pipeline_id);
  void set_benchmark_ms(shell::Shell& shell, uint64_t generation, uint64_t milliseconds);

  // "offline-status-changed" {"enabled": offline_dictation_active()}; takes the lock itself, so
  // never call it holding the lock. A failed emission is ignored.
  void emit_offline_status_changed(shell::Shell& shell);
  // Places the overlay, then unminimizes, shows and raises it above other windows, on the UI
  // thread; does nothing without a "visualizer" window. Failures are ignored.
  void show_visualizer_for_notice(shell::Shell& shell);
  // show_visualizer_for_notice, then "offline-notice" with the message as a JSON string.
  void emit_offline_notice(shell::Shell& shell, const std::string& message);

 private:
  // Applies `change` under the lock when `generation` is current, then emits.
  void apply_current(shell::Shell& shell, uint64_t generation,
                     const std::function<void(OfflineState&)>& change);

  Runtime* runtime_;
  EngineHost* host_;
  platform::SystemInfo* system_;
  std::unique_ptr<StandInEngineHost> stand_in_host_;
  std::unique_ptr<platform::SystemInfo> own_system_;
  platform::ProcessSpawner* spawner_;
  std::unique_ptr<platform::ProcessSpawner> own_spawner_;
  Clock* clock_;
  std::unique_ptr<Clock> own_clock_;
  std::function<Result<uint64_t>()> random_u64_;
  LocalModelTimings timings_;
  std::function<Result<std::filesystem::path>()> models_dir_;

  std::once_flag catalog_once_;
  std::function<std::shared_ptr<const Catalog>()> make_catalog_;
  std::shared_ptr<const Catalog> catalog_;  // set once

  std::mutex mutex_;
  OfflineState state_;  // guarded by mutex_
  // The ended dictation's session id shifted left by one, its keep_text in the low bit: one
  // atomic, so that a reader never pairs one stop's id with another's flag.
  std::atomic<uint64_t> ended_dictation_{0};
};

}  // namespace sondrel::offline
