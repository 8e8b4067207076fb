#include "updater/self_update.hpp"

#include "base/json_writer.hpp"
#include "base/log.hpp"

namespace sondrel::updater {

struct SelfUpdate::State {
  explicit State(SelfUpdateOptions o) : options(std::move(o)) {}

  Result<void> busy_check() {
    UpdaterHooks& hooks = *options.hooks;
    if (hooks.is_dictation_recording() || hooks.is_meeting_recording() ||
        hooks.import_in_progress()) {
      return make_error(std::string(kBusyText), ErrorCode::refused);
    }
    return {};
  }

  void announce(const std::optional<UpdateInfo>& info) {
    std::shared_lock lock(shell_mutex);
    if (shell == nullptr) return;
    (void)shell->emit(kUpdateReadyEvent, write_json_text(info));
    options.hooks->schedule_tray_badge(*shell);
  }

  const SelfUpdateOptions options;
  PendingUpdate pending;
  // Held for a whole run, network included, so that runs never overlap.
  AsyncMutex update_check_lock;
  std::stop_source loop_stop;
  // The shell events and the badge go to; readers only ever wait for a detach in progress.
  std::shared_mutex shell_mutex;
  shell::Shell* shell = nullptr;  // guarded by shell_mutex
};

namespace {

Task<Result<std::optional<UpdateInfo>>> run_check(std::shared_ptr<SelfUpdate::State> state);

}  // namespace

SelfUpdate::SelfUpdate(SelfUpdateOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

SelfUpdate::~SelfUpdate() { stop_update_loop(); }

PendingUpdate& SelfUpdate::pending() { return state_->pending; }

std::optional<UpdateInfo> SelfUpdate::update_ready() const { return state_->pending.info(); }

void SelfUpdate::register_commands(bridge::CommandRegistry& registry) {
  registry.add(
      "update_check",
      [state = state_](bridge::CommandContext&) -> Task<Result<std::optional<UpdateInfo>>> {
        if (state->options.development_build) {
          co_return make_error(std::string(kDevelopmentBuildText));
        }
        co_return co_await run_check(state);
      });
  registry.add("update_ready",
               [state = state_](bridge::CommandContext&) -> Result<std::optional<UpdateInfo>> {
                 return state->pending.info();
               });
  registry.add("update_install", [this](bridge::CommandContext& ctx) -> Result<void> {
    if (ctx.shell == nullptr) return make_error("update_install needs the running shell");
    return update_install(*ctx.shell);
  });
}

Task<Result<std::optional<UpdateInfo>>> SelfUpdate::check_and_download_update() {
  return run_check(state_);
}

namespace {

Task<Result<std::optional<UpdateInfo>>> run_check(std::shared_ptr<SelfUpdate::State> state) {
  AsyncMutex::Guard guard = co_await state->update_check_lock.lock();
  UpdaterFacility& facility = *state->options.facility;
  SONDREL_CO_TRY(facility.obtain());
  Result<std::optional<AvailableUpdate>> checked = co_await facility.check();
  std::optional<AvailableUpdate> offered = SONDREL_CO_TRY(std::move(checked));
  if (!offered) co_return state->pending.info();
  if (std::optional<UpdateInfo> pending = state->pending.info();
      pending && pending->version == offered->version) {
    co_return state->pending.info();
  }
  log_info("Updater", "downloading " + offered->version);
  Result<std::shared_ptr<const PackageBuffer>> downloaded = co_await facility.download(*offered);
  std::shared_ptr<const PackageBuffer> bytes = SONDREL_CO_TRY(std::move(downloaded));
  state->pending.store({std::move(*offered), std::move(bytes)});
  std::optional<UpdateInfo> now = state->pending.info();
  state->announce(now);
  co_return now;
}

Task<void> check_update_loop(std::shared_ptr<SelfUpdate::State> state, std::stop_token stop) {
  Clock& clock = *state->options.clock;
  try {
    co_await clock.sleep_for(kFirstCheckDelay, stop);
    for (;;) {
      Result<std::optional<UpdateInfo>> run = co_await run_check(state);
      if (!run) log_failure("Updater", "check failed: " + run.error().message);
      co_await clock.sleep_for(kCheckInterval, stop);
    }
  } catch (const boost::system::system_error&) {
    // Stopped with the run.
  }
}

}  // namespace

Result<void> SelfUpdate::update_install(shell::Shell& shell) {
  State& state = *state_;
  SONDREL_TRY(state.busy_check());
  std::optional<StoredUpdate> taken = state.pending.take();
  if (!taken) return make_error(std::string(kNoUpdateReady), ErrorCode::not_found);
  log_info("Updater", "installing " + taken->update.version);
  Result<void> installed = state.options.facility->install(taken->update, taken->bytes->bytes(),
                                                           [&state] { return state.busy_check(); });
  if (!installed) {
    // Whatever a check stored meanwhile gives way to the update that was taken.
    state.pending.store(std::move(*taken));
    return installed;
  }
  state.options.hooks->request_restart(shell);
  return {};
}

void SelfUpdate::attach_shell(shell::Shell& shell) {
  std::unique_lock lock(state_->shell_mutex);
  state_->shell = &shell;
}

void SelfUpdate::start_update_loop(shell::Shell& shell) {
  attach_shell(shell);
  if (state_->options.development_build) return;
  state_->options.runtime->spawn(check_update_loop(state_, state_->loop_stop.get_token()));
}

void SelfUpdate::stop_update_loop() {
  state_->loop_stop.request_stop();
  std::unique_lock lock(state_->shell_mutex);
  state_->shell = nullptr;
}

}  // namespace sondrel::updater
