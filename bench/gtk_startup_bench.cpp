// The desktop start-up: from starting the process to the first command call of the "main"
// window's page in the GTK shell, and the resident memory of the application process then and
// once every window's page has called (WebKit's web processes are separate and not counted).
// Memory is VmRSS (shared libraries' touched pages included) and, once loaded, RssAnon too.
// Each run is a fresh process in fresh folders, on the production start-up path (core on its
// stand-in services, compiled configuration, GTK shell). Needs a display.
//
//   bench_gtk_startup                 a small page that calls one command when it loads
//   bench_gtk_startup --embedded-ui   ... and the web UI compiled into the program
#include <benchmark/benchmark.h>
#include <brotli/encode.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_commands.hpp"
#include "app/run_app.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/web_renderer.hpp"
#include "shell/web/app_context.hpp"
#include "shell/web/embedded_files.hpp"
#include "support/subprocess.hpp"

namespace sondrel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kChildSwitch = "--startup-child";
constexpr const char* kSmallPage = R"(<!doctype html><html><body><script>
window.webkit.messageHandlers.sondrel.postMessage(JSON.stringify({cmd: 'get_platform_info', args: {}}));
</script></body></html>)";

// A "VmRSS" or "RssAnon" (the private part: heap and stacks, no mapped files) of the process.
long memory_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

std::vector<uint8_t> brotli(std::string_view text) {
  size_t size = BrotliEncoderMaxCompressedSize(text.size());
  std::vector<uint8_t> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

// The measured process: the production start-up, telling its parent about the first call of
// each window's page.
int run_child(bool embedded_ui) {
  shell::gtk::prefer_shared_memory_rendering_without_gpu();
  std::vector<uint8_t> page = brotli(kSmallPage);
  shell::web::EmbeddedFile entry{"/index.html", page};
  shell::web::EmbeddedFiles small_table(std::span(&entry, 1));
  const shell::web::EmbeddedFiles& files =
      embedded_ui ? shell::web::embedded_web_files() : small_table;

  std::filesystem::path data =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.kavrint.sondrel";
  shell::web::AppContext context;
  app::Core core;
  app::ContextConfiguration configuration(context, files, data);
  app::register_app_commands(core);
  // Says when each window's first command arrives, then answers it from the registry.
  struct FirstCallPrinter final : app::CommandDispatch {
    explicit FirstCallPrinter(bridge::CommandRegistry& registry) : registry(registry) {}
    bool dispatch_command(shell::CommandRequest& request) override {
      {
        std::lock_guard lock(mutex);
        if (called.insert(request.window_label).second) {
          std::printf("call %s\n", request.window_label.c_str());
          std::fflush(stdout);
        }
      }
      return registry.dispatch_command(request);
    }
    app::RegistryDispatch registry;
    std::mutex mutex;
    std::set<std::string> called;
  } dispatch(core.commands);
  app::install_app_modules(core, {.configuration = &configuration, .commands = &dispatch});
  shell::gtk::GtkShellBuilder builder({.context = &context, .data_folder = data});
  return app::run_app_with(core, builder);
}

void GtkStartup(benchmark::State& state, bool embedded_ui) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    state.SkipWithError("no display");
    return;
  }
  double rss_first = 0, rss_loaded = 0, anon_loaded = 0;
  for (auto _ : state) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sondrel-bench-XXXXXX").string();
    std::filesystem::path root = ::mkdtemp(pattern.data());
    for (const char* name :
         {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
      std::filesystem::path folder = root / name;
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
      ::setenv(name, folder.c_str(), 1);
    }
    std::vector<std::string> argv = {"/proc/self/exe", kChildSwitch};
    if (embedded_ui) argv.push_back("--embedded-ui");

    auto started = std::chrono::steady_clock::now();
    testing::Subprocess child = testing::Subprocess::start(argv);
    std::optional<std::chrono::steady_clock::duration> first_main;
    std::set<std::string> windows;
    while (windows.size() < 3) {
      std::optional<std::string> line = child.read_stdout_line(windows.empty() ? 60s : 10s);
      if (!line) break;
      if (line->rfind("call ", 0) != 0) continue;
      std::string label = line->substr(5, line->size() - 6);
      windows.insert(label);
      if (label == "main" && !first_main) {
        first_main = std::chrono::steady_clock::now() - started;
        rss_first += static_cast<double>(memory_kib(child.pid(), "VmRSS"));
      }
    }
    rss_loaded += static_cast<double>(memory_kib(child.pid(), "VmRSS"));
    anon_loaded += static_cast<double>(memory_kib(child.pid(), "RssAnon"));
    child.kill(SIGTERM);
    child.wait(30s);
    std::filesystem::remove_all(root);
    if (!first_main) {
      state.SkipWithError("the main page made no call");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*first_main).count());
  }
  double runs = static_cast<double>(state.iterations());
  state.counters["rss_first_call_kib"] = rss_first / runs;
  state.counters["rss_pages_loaded_kib"] = rss_loaded / runs;
  state.counters["anon_pages_loaded_kib"] = anon_loaded / runs;
}

}  // namespace
}  // namespace sondrel

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], sondrel::kChildSwitch) == 0) {
    bool embedded_ui = argc >= 3 && std::strcmp(argv[2], "--embedded-ui") == 0;
    return sondrel::run_child(embedded_ui);
  }
  bool embedded_ui = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--embedded-ui") == 0) {
      embedded_ui = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RegisterBenchmark(
      embedded_ui ? "GtkStartup/embedded_ui" : "GtkStartup/small_page",
      [embedded_ui](benchmark::State& state) { sondrel::GtkStartup(state, embedded_ui); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
