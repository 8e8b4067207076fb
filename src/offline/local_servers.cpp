#include "offline/local_servers.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/http_client.hpp"
#include "base/text.hpp"
#include "offline/engine.hpp"

namespace sondrel::offline {
namespace {

constexpr std::string_view kSupervisorSwitch = "--sondrel-model-supervisor";
constexpr std::string_view kApiKeyVariable = "LLAMA_API_KEY";
constexpr std::string_view kLibraryPathVariable = "LD_LIBRARY_PATH";

Error system_error(int err) { return Error{std::strerror(err), error_code_of_errno(err)}; }

// A port the system considers free now: bound on 127.0.0.1 and closed again at once.
Result<uint16_t> choose_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return make_error(system_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int err = errno;
    ::close(fd);
    return make_error(system_error(err));
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The runtime's folder first on the library path: the runtime archive is flattened, and Linux
// does not look for a program's libraries beside it.
std::string library_path_for(const std::filesystem::path& runtime_dir) {
  const char* inherited = std::getenv(std::string(kLibraryPathVariable).c_str());
  std::string path = runtime_dir.string();
  if (inherited != nullptr && *inherited != '\0') path += ":" + std::string(inherited);
  return path;
}

std::optional<uint32_t> parse_pid(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::string runtime_exited_message(int exit_code) {
  char status[32];
  auto code = static_cast<uint32_t>(exit_code);
  if ((code & 0x80000000U) != 0) {
    std::snprintf(status, sizeof status, "exit code: 0x%" PRIx32, code);
  } else {
    std::snprintf(status, sizeof status, "exit code: %d", exit_code);
  }
  return "The local runtime exited during startup (" + std::string(status) +
         "). Retry setup to repair the runtime files.";
}

std::vector<std::string> model_server_arguments(
    const std::filesystem::path& runtime_dir, uint16_t port, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& projector) {
  std::vector<std::string> args = {std::string(kSupervisorSwitch),
                                   (runtime_dir / kRuntimeProgramName).string(),
                                   "--offline",
                                   "--no-webui",
                                   "--cache-ram",
                                   "0",
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   std::to_string(port),
                                   "--ctx-size",
                                   "8192",
                                   "--parallel",
                                   "1",
                                   "--poll",
                                   "0",
                                   "--poll-batch",
                                   "0",
                                   "--jinja",
                                   "--chat-template-kwargs",
                                   R"({"enable_thinking":false})",
                                   "--model",
                                   model.string()};
  if (projector) {
    args.push_back("--mmproj");
    args.push_back(projector->string());
  }
  return args;
}

Result<std::string> make_api_key(Engine& engine) {
  std::string key;
  for (int half = 0; half < 2; ++half) {
    uint64_t value = SONDREL_TRY(engine.random_u64());
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016" PRIx64, value);
    key += digits;
  }
  return key;
}

Result<std::unique_ptr<ModelServer>> spawn_model_server(
    Engine& engine, const std::filesystem::path& runtime_dir, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& projector) {
  uint16_t port = SONDREL_TRY(choose_port());
  std::string key = SONDREL_TRY(make_api_key(engine));
  std::string own_executable = SONDREL_TRY(engine.spawner().own_executable_path());

  platform::SpawnRequest request{
      .program = own_executable,
      .args = model_server_arguments(runtime_dir, port, model, projector),
      .working_dir = runtime_dir.string(),
      .stdin_mode = platform::StdioMode::kPipe,
      .stdout_mode = platform::StdioMode::kPipe,
      .stderr_mode = platform::StdioMode::kNull,
      .extra_env = {{std::string(kApiKeyVariable), key},
                    {std::string(kLibraryPathVariable), library_path_for(runtime_dir)}}};
  Result<std::unique_ptr<platform::ChildProcess>> started = engine.spawner().spawn(request);
  if (!started) {
    return make_error(std::string(kCouldNotStartRuntime) + started.error().message,
                      started.error().code);
  }
  std::unique_ptr<platform::ChildProcess> supervisor = std::move(*started);
  Result<platform::OutputLine> line = supervisor->read_stdout_line();
  // The supervisor writes nothing after its first line.
  supervisor->close_stdout();
  std::optional<uint32_t> pid;
  if (line && line->status == platform::OutputLine::Status::kLine) pid = parse_pid(line->text);
  if (!pid) {
    // Dropping the record closes the lifeline, which ends the supervisor.
    ModelServer failed(std::move(supervisor), true, key, 0, port);
    if (!line) return make_error(line.error());
    return make_error(kRuntimeCouldNotStart);
  }
  return std::make_unique<ModelServer>(std::move(supervisor), true, std::move(key), *pid, port);
}

Task<Result<void>> wait_for_model_server(Engine& engine, size_t index, uint64_t generation) {
  const LocalModelTimings& timings = engine.timings();
  for (unsigned tries = 0;; ++tries) {
    if (tries >= timings.health_tries) co_return make_error(kRuntimeTookTooLong);
    if (engine.engine_generation.load() != generation) {
      co_return make_error(kCancelled, ErrorCode::cancelled);
    }
    uint16_t port = 0;
    std::string key;
    {
      Engine::Locked state = engine.lock_state();
      if (index >= state->servers.size() || !state->servers[index]) {
        co_return make_error(kRuntimeStopped);
      }
      ModelServer& server = *state->servers[index];
      Result<std::optional<int>> exited = server.exit_status();
      if (!exited) co_return make_error(exited.error());
      if (*exited) co_return make_error(runtime_exited_message(**exited));
      port = server.port();
      key = server.api_key();
    }
    HttpRequest request("GET", "http://127.0.0.1:" + std::to_string(port) + "/health");
    request.headers.push_back({"Authorization", "Bearer " + key});
    request.timeout = timings.health_timeout;
    request.no_proxy = true;
    Result<HttpResponse> response = co_await http_send(engine.runtime(), std::move(request));
    if (response && response->status >= 200 && response->status <= 299) co_return Result<void>();
    co_await engine.clock().sleep_for(timings.health_pause);
  }
}

Result<LocalEndpoint> local_server_for(Engine& engine, ServerRole role, std::string_view path) {
  Engine::Locked state = engine.lock_state();
  if (state->phase != phase::kReady && state->phase != phase::kChecking &&
      state->phase != phase::kLoading) {
    return make_error(kVantorIsOff, ErrorCode::unavailable);
  }
  size_t index = role == ServerRole::kSpeech ? 0 : 1;
  std::optional<Pipeline> pipeline;
  if (state->pack) {
    if (Result<Pipeline> found = engine.catalog().find_pipeline(*state->pack)) {
      pipeline = std::move(*found);
    }
  }
  if (role == ServerRole::kText) {
    if (!state->pack && state->servers.size() < 2) {
      return make_error(kVantorIsOff, ErrorCode::unavailable);
    }
    if (pipeline && !pipeline->cleanup && pipeline->kind != SpeechKind::kDirect) {
      return make_error(kDictationOnly, ErrorCode::refused);
    }
  }
  // A direct pipeline's one server does both jobs; a whisper pipeline's only server is its text
  // server.
  if (pipeline &&
      (pipeline->kind == SpeechKind::kDirect || pipeline->kind == SpeechKind::kWhisper)) {
    index = 0;
  }
  if (index >= state->servers.size() || !state->servers[index]) {
    return make_error(kVantorIsOff, ErrorCode::unavailable);
  }
  // Counted under the lock, so that standby, which reads the count under it too, never misses a
  // request that has its endpoint.
  engine.local_requests_in_flight.fetch_add(1);
  const ModelServer& server = *state->servers[index];
  return LocalEndpoint{
      .url = "http://127.0.0.1:" + std::to_string(server.port()) + std::string(path),
      .api_key = server.api_key(),
      .request = LocalRequestGuard(engine.local_requests_in_flight)};
}

void shutdown_local_servers(Engine& engine) {
  engine.engine_generation.fetch_add(1);
  std::vector<std::unique_ptr<ModelServer>> servers;
  std::optional<AbortableTask> setup_task;
  std::shared_ptr<WhisperModel> whisper;
  {
    Engine::Locked state = engine.lock_state();
    setup_task = std::exchange(state->setup_task, std::nullopt);
    servers = std::move(state->servers);
    state->servers.clear();
    whisper = std::move(state->whisper);
    state->phase = std::string(phase::kOff);
    state->memory_bytes = 0;
  }
  if (setup_task) setup_task->abort();
  // Each waits for its supervisor, boundedly; never under the state lock. Speech server first.
  for (std::unique_ptr<ModelServer>& server : servers) server.reset();
}

Result<void> ensure_current_generation(Engine& engine, uint64_t generation) {
  if (engine.engine_generation.load() != generation) {
    return make_error(kCancelled, ErrorCode::cancelled);
  }
  return {};
}

std::pair<uint64_t, uint64_t> memory_snapshot(Engine& engine) {
  std::optional<platform::MemoryStatus> memory = engine.system().memory_status();
  if (!memory) return {0, 0};
  return {memory->total_bytes, memory->available_bytes};
}

}  // namespace sondrel::offline
