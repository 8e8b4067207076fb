#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "bridge/dispatcher.hpp"
#include "offline/catalog.hpp"
#include "offline/engine.hpp"
#include "shell/shell.hpp"

// What the web UI learns of the engine ("offline_status"), and the two ways the engine is taken
// down: a stop, which ends everything that runs, and standby, which keeps the loaded servers.
namespace sondrel::offline {

// The reply of "offline_status": the record's fields of the same names.
struct OfflineStatus {
  bool keep_ready = false;
  bool dictation = false;
  std::string phase;
  std::optional<std::string> pack;
  std::optional<std::string> installed;
  uint64_t downloaded_bytes = 0;
  uint64_t download_bytes = 0;
  uint64_t disk_bytes = 0;
  uint64_t memory_bytes = 0;
  uint64_t total_memory_bytes = 0;
  uint64_t total_disk_bytes = 0;
  std::optional<uint64_t> benchmark_ms;
  std::optional<std::string> error;
  std::vector<PackStatus> packs;
};
template <typename V>
void visit_fields(V& v, OfflineStatus& s) {
  v("keepReady", s.keep_ready);
  v("dictation", s.dictation);
  v("phase", s.phase);
  v("pack", s.pack);
  v("installed", s.installed);
  v("downloadedBytes", s.downloaded_bytes);
  v("downloadBytes", s.download_bytes);
  v("diskBytes", s.disk_bytes);
  v("memoryBytes", s.memory_bytes);
  v("totalMemoryBytes", s.total_memory_bytes);
  v("totalDiskBytes", s.total_disk_bytes);
  v("benchmarkMs", s.benchmark_ms);
  v("error", s.error);
  v("packs", s.packs);
}

// What anyone but the owner sees: phase "off", nothing selected or installed, zero counts, no
// packs.
OfflineStatus signed_out_status();

// The status for the signed-in owner (the signed-out status for anyone else). Refreshes the
// record on the way: the folder size and "installed" (not while a setup runs, which keeps its
// last figures), each pack's downloaded, cached and removable bytes, and the memory of the
// servers' processes (and this process while Whisper is loaded). Error: the models folder cannot
// be determined (the resolver's text). Measures under the state lock.
Result<OfflineStatus> offline_status(Engine& engine);

// Ends a local dictation still recording or being finished: it is recorded as ended (keeping its
// text for the recovery card when `keep_text`, as an engine stop does; an account change does
// not), the reset epoch grows and it is cancelled. An online dictation between release and paste
// is left alone, so that it still pastes. Blocks while the dictation sequence is busy.
void end_local_dictation(Engine& engine, bool keep_text);

// Ends everything that runs: a local dictation still recording or being finished (the reset
// epoch grows and it is cancelled; any other dictation is left alone), the servers, Whisper and
// the setup task (aborted and awaited); phase "off", memory 0, no error, the folder measured again,
// then one "offline-status-changed". The selection, "installed", the switches, the benchmark, the
// download counters and the packs survive. The servers are taken out under the lock and shut
// down after it is released, on the blocking pool. Error: the models folder cannot be determined
// (everything else done, no event).
Task<Result<void>> stop_local_engine(Engine& engine, shell::Shell& shell);

// Marks the locked record "standby" (and clears its error) when it keeps the servers ready, is
// "ready" or "standby", has no local request in flight and every server it needs still runs;
// false otherwise, and the caller stops the engine instead. The caller emits after unlocking.
bool enter_standby(Engine& engine, OfflineState& state);

// "offline_status" and "offline_show_notice" on `engine`, which outlives the registry's use.
void register_offline_commands(bridge::CommandRegistry& registry, Engine& engine);

}  // namespace sondrel::offline
