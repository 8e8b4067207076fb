// Screen hints' per-frame cost on the display it runs under (scripts/with-test-desktop): the test
// meeting window at 1920 x 1080 with one tile outlined; one pass captures and shrinks it, finds
// the outline and reads the tile's name strip with the initialised engine (target: under
// 40 ms). The `tesseract` command line reads the same strip, saved as a PNG, in the same run
// (target: the pass at most a quarter of it). Before the runs, the engine's one-off
// initialisation on a fresh thread: its time and the resident memory it adds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/tesseract_ocr_engine.hpp"
#include "platform/linux/x11_desktop_windows.hpp"
#include "screen_hints/name_reading.hpp"
#include "support/subprocess.hpp"
#include "timed_runs.hpp"

extern char** environ;

namespace sondrel {
namespace {

using namespace std::chrono_literals;
using platform::linux_desktop::TesseractOcrEngine;
using platform::linux_desktop::X11DesktopWindows;
using screen_hints::CapturedFrame;
using testing::Subprocess;

constexpr const char* kExpectedName = "John Roe";

std::optional<std::string> no_variables(std::string_view) { return std::nullopt; }

// Passes the image on and keeps the last one, so the command line reads exactly the same strip.
class KeepingOcr final : public platform::OcrEngine {
 public:
  explicit KeepingOcr(platform::OcrEngine& inner) : inner_(inner) {}
  Result<std::vector<platform::OcrLine>> recognize(const platform::BgraImage& image) override {
    last = image;
    return inner_.recognize(image);
  }
  platform::BgraImage last;

 private:
  platform::OcrEngine& inner_;
};

class NoReading final : public platform::OcrEngine {
 public:
  Result<std::vector<platform::OcrLine>> recognize(const platform::BgraImage&) override {
    return std::vector<platform::OcrLine>{};
  }
};

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

struct Setup {
  std::filesystem::path folder;
  std::optional<Subprocess> program;
  std::unique_ptr<X11DesktopWindows> windows;
  platform::WindowId window = 0;
  TesseractOcrEngine engine{no_variables};
  std::filesystem::path strip_png;
  bool ready = false;
  std::string error;
};

Setup& setup() {
  static Setup s;
  return s;
}

std::optional<std::string> one_pass(X11DesktopWindows& windows, platform::OcrEngine& ocr,
                                    CapturedFrame& frame) {
  if (!screen_hints::capture_window(windows, frame)) return std::nullopt;
  std::vector<screen_hints::HighlightBox> boxes = screen_hints::find_highlight_boxes(frame);
  if (boxes.empty()) return std::nullopt;
  const screen_hints::HighlightBox& box = boxes[0];
  std::optional<screen_hints::StripName> name =
      screen_hints::pick_strip_name(screen_hints::ocr_name_strip(
          ocr, frame, {box.x, box.y + 0.72f * box.height, box.width, 0.28f * box.height}));
  if (!name) return std::string();
  return name->name;
}

bool save_png(const platform::BgraImage& image, const std::filesystem::path& path) {
  std::vector<uint8_t> rgb(static_cast<size_t>(image.width) * image.height * 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* from = &image.pixels[static_cast<size_t>(y) * image.stride + x * 4];
      uint8_t* to = &rgb[(static_cast<size_t>(y) * image.width + x) * 3];
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 3), nullptr, nullptr);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  if (error != nullptr) g_error_free(error);
  g_object_unref(pixbuf);
  return saved;
}

// The command line on the strip in sparse-text mode, as the engine reads it; its text.
// `one_thread`: with OMP_THREAD_LIMIT=1, as the engine recognises (the command line otherwise
// starts OpenMP's threads, which on a busy machine wait for each other).
std::optional<std::string> run_tesseract_cli(const std::filesystem::path& png,
                                             const std::filesystem::path& out_base,
                                             bool one_thread) {
  std::vector<std::string> args = {"tesseract",
                                   png.string(),
                                   out_base.string(),
                                   "--tessdata-dir",
                                   platform::linux_desktop::kTesseractDataFolder,
                                   "-l",
                                   "eng",
                                   "--psm",
                                   "11"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("OMP_THREAD_LIMIT=", 0) != 0) variables.emplace_back(*e);
  }
  if (one_thread) variables.emplace_back("OMP_THREAD_LIMIT=1");
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawnp(&pid, "tesseract", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  std::ifstream text(out_base.string() + ".txt");
  std::stringstream all;
  all << text.rdbuf();
  return all.str();
}

// Starts the meeting window, reads it once (initialising the engine on a fresh thread, which is
// measured) and saves the strip the engine read.
void prepare() {
  Setup& s = setup();
  ::setenv("NO_AT_BRIDGE", "1", 1);
  std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-hints-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    s.error = "no scratch folder";
    return;
  }
  s.folder = pattern;
  auto opened = X11DesktopWindows::open();
  if (!opened) {
    s.error = "no display: " + opened.error().message;
    return;
  }
  s.windows = std::move(*opened);
  const std::filesystem::path exe = s.folder / "zoom";
  std::filesystem::copy_file(SONDREL_MEETING_WINDOW_EXE, exe);
  s.program.emplace(Subprocess::start({exe.string(), "Zoom Meeting bench", "1920", "1080"}));
  std::optional<std::string> line = s.program->read_stdout_line(30s);
  if (!line || !line->starts_with("ready ")) {
    s.error = "the meeting window did not start";
    return;
  }
  s.window = std::stoull(line->substr(6));
  s.program->write_stdin("highlight 1\n");
  (void)s.program->read_stdout_line(30s);

  // The strip the engine is given, found before any engine exists: a recogniser that reads
  // nothing.
  NoReading nothing;
  KeepingOcr keeping(nothing);
  CapturedFrame frame;
  frame.hwnd = s.window;
  for (int attempt = 0; attempt < 50 && keeping.last.width == 0; ++attempt) {
    std::this_thread::sleep_for(100ms);
    (void)one_pass(*s.windows, keeping, frame);
  }
  const platform::BgraImage strip = keeping.last;
  if (strip.width == 0) {
    s.error = "no outlined tile in the meeting window";
    return;
  }

  // Each thread keeps its own engine: the first recognition on a thread initialises one, the
  // second is the recognition alone. This is the process's first engine, so the resident
  // growth holds the library's and the model's memory.
  double first_ms = 0, second_ms = 0;
  long before_kib = 0, after_kib = 0;
  std::thread([&] {
    before_kib = resident_kib();
    auto t0 = std::chrono::steady_clock::now();
    (void)s.engine.recognize(strip);
    auto t1 = std::chrono::steady_clock::now();
    after_kib = resident_kib();
    (void)s.engine.recognize(strip);
    auto t2 = std::chrono::steady_clock::now();
    first_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    second_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
  }).join();
  std::printf("engine initialisation: %.1f ms (first recognition %.1f ms, then %.1f ms)\n",
              first_ms - second_ms, first_ms, second_ms);
  std::printf("engine resident memory: %.1f MiB (VmRSS %ld -> %ld KiB)\n",
              static_cast<double>(after_kib - before_kib) / 1024.0, before_kib, after_kib);
  std::printf("strip read: %u x %u pixels\n", strip.width, strip.height);

  std::optional<std::string> name = one_pass(*s.windows, s.engine, frame);
  if (!name || *name != kExpectedName) {
    s.error = "one pass read \"" + name.value_or("(no frame)") + "\", not " + kExpectedName;
    return;
  }
  s.strip_png = s.folder / "strip.png";
  if (!save_png(strip, s.strip_png)) {
    s.error = "the strip could not be saved";
    return;
  }
  s.ready = true;
}

void BM_OnePass(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError(s.error.c_str());
  CapturedFrame frame;
  frame.hwnd = s.window;
  // This thread's engine, initialised before the timing.
  std::optional<std::string> name = one_pass(*s.windows, s.engine, frame);
  for (auto _ : state) {
    name = one_pass(*s.windows, s.engine, frame);
    benchmark::DoNotOptimize(name);
  }
  if (name != kExpectedName) state.SkipWithError("a pass read another name");
}
BENCHMARK(BM_OnePass)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The pass's three steps on their own.
void BM_CaptureAndShrink(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError(s.error.c_str());
  CapturedFrame frame;
  frame.hwnd = s.window;
  for (auto _ : state) benchmark::DoNotOptimize(screen_hints::capture_window(*s.windows, frame));
}
BENCHMARK(BM_CaptureAndShrink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindHighlight(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError(s.error.c_str());
  CapturedFrame frame;
  frame.hwnd = s.window;
  if (!screen_hints::capture_window(*s.windows, frame)) return state.SkipWithError("no frame");
  for (auto _ : state) benchmark::DoNotOptimize(screen_hints::find_highlight_boxes(frame));
}
BENCHMARK(BM_FindHighlight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadStrip(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError(s.error.c_str());
  CapturedFrame frame;
  frame.hwnd = s.window;
  if (!screen_hints::capture_window(*s.windows, frame)) return state.SkipWithError("no frame");
  std::vector<screen_hints::HighlightBox> boxes = screen_hints::find_highlight_boxes(frame);
  if (boxes.empty()) return state.SkipWithError("no outline");
  const screen_hints::HighlightBox box = boxes[0];
  const platform::RectF strip{box.x, box.y + 0.72f * box.height, box.width, 0.28f * box.height};
  (void)screen_hints::ocr_name_strip(s.engine, frame, strip);
  for (auto _ : state) {
    benchmark::DoNotOptimize(screen_hints::ocr_name_strip(s.engine, frame, strip));
  }
}
BENCHMARK(BM_ReadStrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void tesseract_command_line(benchmark::State& state, bool one_thread) {
  Setup& s = setup();
  if (!s.ready) return state.SkipWithError(s.error.c_str());
  std::optional<std::string> text;
  for (auto _ : state) {
    text = run_tesseract_cli(s.strip_png, s.folder / "cli", one_thread);
    benchmark::DoNotOptimize(text);
  }
  if (!text) return state.SkipWithError("tesseract failed");
  if (text->find(kExpectedName) == std::string::npos) {
    state.SkipWithError("the command line did not read the name");
  }
}
void BM_TesseractCommandLine(benchmark::State& state) { tesseract_command_line(state, false); }
BENCHMARK(BM_TesseractCommandLine)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
void BM_TesseractCommandLineOneThread(benchmark::State& state) {
  tesseract_command_line(state, true);
}
BENCHMARK(BM_TesseractCommandLineOneThread)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

void print_summary(const bench::TimedRunsReporter& runs) {
  const double pass = runs.time("BM_OnePass/min_time:3.000/real_time");
  if (pass > 0) std::printf("one pass: %.2f ms (target under 40 ms)\n", pass);
  auto ratio = [&](const char* what, const std::string& name) {
    const double cli = runs.time(name + "/min_time:3.000/real_time");
    if (pass <= 0 || cli <= 0) return;
    std::printf("one pass / %s = %.3f (%.2f ms / %.2f ms; target <= 0.25)\n", what, pass / cli,
                pass, cli);
  };
  ratio("tesseract command line", "BM_TesseractCommandLine");
  ratio("tesseract command line, one thread", "BM_TesseractCommandLineOneThread");
}

}  // namespace
}  // namespace sondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  sondrel::prepare();
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  sondrel::print_summary(reporter);
  sondrel::Setup& s = sondrel::setup();
  if (s.program) {
    s.program->close_stdin();
    s.program->kill(SIGKILL);
    (void)s.program->wait(std::chrono::seconds(5));
  }
  if (!s.folder.empty()) std::filesystem::remove_all(s.folder);
  benchmark::Shutdown();
  return 0;
}
