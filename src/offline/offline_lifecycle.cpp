#include "offline/offline_lifecycle.hpp"

#include <utility>

#include "offline/engine.hpp"
#include "offline/engine_status.hpp"

namespace sondrel::offline {

LocalActivityGuard::LocalActivityGuard(LocalActivityGuard&& other) noexcept
    : engine_(std::exchange(other.engine_, nullptr)),
      shell_(std::exchange(other.shell_, nullptr)) {}

LocalActivityGuard& LocalActivityGuard::operator=(LocalActivityGuard&& other) noexcept {
  if (this != &other) {
    if (engine_ != nullptr) release_local_activity(*engine_, *shell_);
    engine_ = std::exchange(other.engine_, nullptr);
    shell_ = std::exchange(other.shell_, nullptr);
  }
  return *this;
}

LocalActivityGuard::~LocalActivityGuard() {
  if (engine_ != nullptr) release_local_activity(*engine_, *shell_);
}

LocalActivityGuard acquire_local_activity(Engine& engine, shell::Shell& shell) {
  engine.in_flight_count.fetch_add(1);
  return LocalActivityGuard(engine, shell);
}

void release_local_activity(Engine& engine, shell::Shell& shell) {
  if (engine.in_flight_count.fetch_sub(1) != 1) return;
  engine.runtime().spawn(idle_unload_task(engine, shell, engine.engine_generation.load()));
}

Task<void> idle_unload_task(Engine& engine, shell::Shell& shell, uint64_t generation) {
  co_await engine.clock().sleep_for(kIdleUnloadDelay);
  AsyncMutex::Guard op = co_await engine.engine_op_lock.lock();
  bool unload = false;
  {
    Engine::Locked state = engine.lock_state();
    unload = engine.engine_generation.load() == generation && engine.in_flight_count.load() == 0 &&
             !state->dictation && !state->keep_ready && state->phase == phase::kReady;
  }
  if (unload) (void)co_await stop_local_engine(engine, shell);
}

}  // namespace sondrel::offline
