// The offline engine inside a whole core on the fake shell, with a real models folder and model
// servers whose processes are real: the status the web UI polls, through the command bridge.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "account_gate/gate_test_support.hpp"
#include "app/app_commands.hpp"
#include "app/core.hpp"
#include "offline/engine_status.hpp"
#include "offline/models_folder.hpp"
#include "offline_fixture.hpp"
#include "support/run_task.hpp"
#include "support/subprocess.hpp"

namespace sondrel::offline {
namespace {

namespace fs = std::filesystem;
using sondrel::testing::Subprocess;
using sondrel::testing::write_bytes;
using sondrel::testing::write_sample_file;
using testing::sample;

// A real process behind the ChildProcess interface.
class RealChild final : public platform::ChildProcess {
 public:
  explicit RealChild(Subprocess process) : process_(std::move(process)) {}
  uint32_t pid() const override { return static_cast<uint32_t>(process_.pid()); }
  Result<void> write_stdin(std::string_view bytes) override {
    process_.write_stdin(std::string(bytes));
    return {};
  }
  void close_stdin() override { process_.close_stdin(); }
  Result<platform::OutputLine> read_stdout_line(
      std::optional<std::chrono::milliseconds> timeout) override {
    std::optional<std::string> line =
        process_.read_stdout_line(timeout.value_or(std::chrono::hours(1)));
    if (!line) return platform::OutputLine{};
    if (!line->empty() && line->back() == '\n') line->pop_back();
    return platform::OutputLine{platform::OutputLine::Status::kLine, *line};
  }
  void close_stdout() override {}
  Result<std::string> read_stderr_to_end() override { return make_error("not piped"); }
  Result<int> wait() override {
    for (;;) {
      if (std::optional<int> code = process_.wait(std::chrono::hours(1))) return *code;
    }
  }
  Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout) override {
    return process_.wait(timeout);
  }
  Result<void> kill() override {
    process_.kill(SIGKILL);
    return {};
  }

 private:
  Subprocess process_;
};

// A model server as the setup will start it: the application in its supervisor mode, running a
// program that sleeps in place of the model server, whose pid the supervisor reports.
std::unique_ptr<ModelServer> start_supervised_sleeper() {
  Subprocess supervisor = Subprocess::start(
      {SONDREL_EXE, "--sondrel-model-supervisor", SONDREL_TEST_CHILD_EXE, "sleep"});
  // The sanitized application starts slowly on a loaded machine: a generous deadline.
  std::optional<std::string> line = supervisor.read_stdout_line(std::chrono::seconds(45));
  if (!line) return nullptr;
  uint32_t pid = static_cast<uint32_t>(std::stoul(*line));
  return std::make_unique<ModelServer>(std::make_unique<RealChild>(std::move(supervisor)), true,
                                       "00000000000000010000000000000002", pid, 40001);
}

// "VmRSS" of /proc/PID/status as this test reads it, in bytes.
uint64_t vm_rss(uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      uint64_t kb = 0;
      fields >> kb;
      return kb * 1024;
    }
  }
  return 0;
}

uint64_t mem_total() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kb = 0;
  while (in >> key >> kb) {
    if (key == "MemTotal:") return kb * 1024;
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

uint64_t sample_bytes(std::string_view id) { return sample(id).content.size(); }

std::string pack_json(const std::string& id, uint64_t download, bool downloaded, uint64_t cached,
                      uint64_t removable, uint64_t minimum_gib, uint64_t total) {
  bool eligible = total >= minimum_gib * 1073741824ull;
  std::string reason = eligible ? "Hardware check passed. A local speed check is still required."
                                : "Not enough system memory.";
  return R"({"id":")" + id + R"(","downloadBytes":)" + std::to_string(download) +
         R"(,"downloaded":)" + (downloaded ? "true" : "false") + R"(,"cachedBytes":)" +
         std::to_string(cached) + R"(,"removableBytes":)" + std::to_string(removable) +
         R"(,"eligible":)" + (eligible ? "true" : "false") + R"(,"reason":")" + reason + R"("})";
}

struct WholeCore {
  WholeCore() {
    app::CoreEnvironment environment;
    environment.working_folder = "/nonexistent-sondrel-cwd";
    environment.lookup = [this](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return data.path.string();
      return std::nullopt;
    };
    environment.offline_catalog = testing::sample_catalog(&memory);
    core = std::make_unique<app::Core>(std::move(environment));
    app::register_app_commands(*core);
    dispatch = std::make_unique<app::RegistryDispatch>(core->commands);
    app::install_app_modules(*core, {.commands = dispatch.get()});
    shell = testing::make_fake_shell();
  }
  // The gate's background prewarm must end before the runtime does.
  ~WholeCore() {
    sondrel::testing::wait_until([this] { return core->account_gate->prewarm_generation() == 0; },
                                 std::chrono::seconds(30));
    core->stop_background_threads();
  }

  // The command through the dispatcher, as a page calls it.
  shell::CommandRequest::Reply invoke(std::string command, std::string args) {
    shell::CommandRequest request;
    request.command = std::move(command);
    request.json_args = std::move(args);
    request.shell = shell.get();
    std::optional<shell::CommandRequest::Reply> reply;
    request.respond = [&](shell::CommandRequest::Reply r) { reply = r; };
    EXPECT_TRUE(core->modules.commands->dispatch_command(request));
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(shell::CommandRequest::Reply{});
  }

  // A complete native sign-in; its API is a closed loopback port.
  void sign_in(std::string user_id) {
    core->account_gate->update_account_gate(account_gate::gate_testing::native_config(
        std::move(user_id), "cap-1", "http://127.0.0.1:9"));
  }

  fs::path models_dir() const { return data.path / "com.kavrint.sondrel" / "vantor-v1"; }

  testing::TempFolder data;
  platform::ProcSystemInfo memory;
  std::unique_ptr<app::Core> core;
  std::unique_ptr<app::RegistryDispatch> dispatch;
  std::unique_ptr<shell::fake::FakeShell> shell;
};

TEST(OfflineEndToEnd, StatusThroughTheBridgeMeasuresTheRealFolderAndProcesses) {
  WholeCore w;
  const fs::path dir = w.models_dir();
  // Quick complete; Polished's text model partly downloaded; Clear's projector with an oversized
  // partial; an unpacked runtime; "installed" naming Quick by its alias.
  const Catalog& catalog = w.core->offline->catalog();
  Result<std::vector<FileSpec>> quick_files = catalog.load_model_manifest("essential-quick");
  for (const FileSpec& f : *quick_files) write_sample_file(dir, sample(f.id));
  write_bytes(dir, "text-qwen4-q5.partial", 9);
  write_bytes(dir, "projector-large.partial", sample_bytes("projector-large") + 5);
  write_bytes(dir / "runtime" / "bin", "llama-server", 4000);
  std::ofstream(dir / "installed") << "test-qwen06-only\n";

  // Signed in as the owner, with the engine ready on Polished and its two servers running.
  w.sign_in("user-1");
  std::unique_ptr<ModelServer> speech = start_supervised_sleeper();
  std::unique_ptr<ModelServer> text = start_supervised_sleeper();
  ASSERT_TRUE(speech && text);
  const uint32_t speech_pid = speech->pid();
  const uint32_t text_pid = text->pid();
  const uint64_t total = mem_total();
  {
    auto state = w.core->offline->lock_state();
    state->owner = "user-1";
    state->phase = "ready";
    state->dictation = true;
    state->pack = "enhanced-polished";
    state->packs = catalog.load_pipelines();
    state->total_memory_bytes = total;
    state->total_disk_bytes = 1000;
    state->servers.push_back(std::move(speech));
    state->servers.push_back(std::move(text));
  }
  // The sleepers' resident memory settles once they have started; the reply must carry what the
  // test reads around it.
  uint64_t memory = 0;
  shell::CommandRequest::Reply reply;
  for (int attempt = 0; attempt < 50; ++attempt) {
    uint64_t before = vm_rss(speech_pid) + vm_rss(text_pid);
    reply = w.invoke("offline_status", "{}");
    memory = vm_rss(speech_pid) + vm_rss(text_pid);
    if (before == memory && memory > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(reply.ok) << reply.json;

  const uint64_t quick = sample_bytes("speech-small") + sample_bytes("speed-sample") +
                         sample_bytes("standard-linux-x86_64") + sample_bytes("projector-small");
  const uint64_t clear = sample_bytes("speech-large") + sample_bytes("speed-sample") +
                         sample_bytes("standard-linux-x86_64") + sample_bytes("projector-large");
  const uint64_t natural = sample_bytes("audio-voxtral") + sample_bytes("speed-sample") +
                           sample_bytes("standard-linux-x86_64") +
                           sample_bytes("projector-voxtral");
  const uint64_t polished = quick + sample_bytes("text-qwen4-q5");
  const uint64_t disk = quick + 9 + sample_bytes("projector-large") + 5 + 4000 +
                        std::string("test-qwen06-only\n").size();
  const std::string expected =
      R"({"keepReady":false,"dictation":true,"phase":"ready","pack":"enhanced-polished",)"
      R"("installed":"essential-quick","downloadedBytes":0,"downloadBytes":0,"diskBytes":)" +
      std::to_string(disk) + R"(,"memoryBytes":)" + std::to_string(memory) +
      R"(,"totalMemoryBytes":)" + std::to_string(total) +
      R"(,"totalDiskBytes":1000,"benchmarkMs":null,"error":null,"packs":[)" +
      pack_json("essential-quick", quick, true, quick, 0, 8, total) + "," +
      pack_json("essential-clear", clear, false,
                sample_bytes("speed-sample") + sample_bytes("standard-linux-x86_64"),
                sample_bytes("projector-large") + 5, 8, total) +
      "," +
      pack_json("essential-natural", natural, false,
                sample_bytes("speed-sample") + sample_bytes("standard-linux-x86_64"), 0, 16,
                total) +
      "," + pack_json("enhanced-polished", polished, false, quick + 9, 9, 16, total) + "]}";
  EXPECT_EQ(reply.json, expected);

  // The notice command shows the overlay and emits the text.
  shell::CommandRequest::Reply notice =
      w.invoke("offline_show_notice", R"({"message":"Vantor stopped."})");
  EXPECT_TRUE(notice.ok);
  auto notices = w.shell->emitted("offline-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].payload, R"("Vantor stopped.")");

  // A stop closes both lifelines: the supervisors end their sleepers.
  ASSERT_TRUE(
      sondrel::testing::run_task(w.core->runtime, stop_local_engine(*w.core->offline, *w.shell)));
  EXPECT_TRUE(sondrel::testing::wait_until(
      [&] {
        return !sondrel::testing::process_alive(static_cast<pid_t>(speech_pid)) &&
               !sondrel::testing::process_alive(static_cast<pid_t>(text_pid));
      },
      std::chrono::seconds(10)));
  Result<OfflineStatus> after = offline_status(*w.core->offline);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->phase, "off");
  EXPECT_EQ(after->memory_bytes, 0u);
  EXPECT_EQ(after->pack, "enhanced-polished");

  // Another account sees only the signed-out status.
  w.sign_in("user-2");
  EXPECT_EQ(w.invoke("offline_status", "{}").json,
            R"({"keepReady":false,"dictation":false,"phase":"off","pack":null,"installed":null,)"
            R"("downloadedBytes":0,"downloadBytes":0,"diskBytes":0,"memoryBytes":0,)"
            R"("totalMemoryBytes":0,"totalDiskBytes":0,"benchmarkMs":null,"error":null,)"
            R"("packs":[]})");
}

}  // namespace
}  // namespace sondrel::offline
