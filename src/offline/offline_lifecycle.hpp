#pragma once

#include <chrono>
#include <cstdint>

#include "base/runtime.hpp"
#include "shell/shell.hpp"

// Meeting work and imports hold a guard while they use the engine; once the last guard goes, an
// engine that nothing else keeps (local dictation, keep-ready) is unloaded after a while.
namespace sondrel::offline {

class Engine;

inline constexpr std::chrono::seconds kIdleUnloadDelay{300};

// One live use of the engine, counted in `in_flight_count`. Moved into the task doing the work
// and released when it ends; a moved-from guard releases nothing.
class LocalActivityGuard {
 public:
  LocalActivityGuard(LocalActivityGuard&& other) noexcept;
  LocalActivityGuard& operator=(LocalActivityGuard&& other) noexcept;
  LocalActivityGuard(const LocalActivityGuard&) = delete;
  LocalActivityGuard& operator=(const LocalActivityGuard&) = delete;
  ~LocalActivityGuard();

 private:
  friend LocalActivityGuard acquire_local_activity(Engine& engine, shell::Shell& shell);
  LocalActivityGuard(Engine& engine, shell::Shell& shell) : engine_(&engine), shell_(&shell) {}

  Engine* engine_ = nullptr;
  shell::Shell* shell_ = nullptr;
};

LocalActivityGuard acquire_local_activity(Engine& engine, shell::Shell& shell);

// The guard's release: one atomic subtract; the last one spawns a detached idle_unload_task with
// the current generation.
void release_local_activity(Engine& engine, shell::Shell& shell);

// After kIdleUnloadDelay on the engine's clock, under the operation lock: stops the engine when
// the generation is still `generation`, no guard is held, neither local dictation nor keep-ready
// holds it and the phase is "ready". The stop's result is dropped.
Task<void> idle_unload_task(Engine& engine, shell::Shell& shell, uint64_t generation);

}  // namespace sondrel::offline
