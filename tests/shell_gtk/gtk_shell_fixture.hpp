#pragma once

#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/web/app_context.hpp"
#include "shell/web/embedded_files.hpp"
#include "support/subprocess.hpp"

// What the GTK shell tests share: pages compressed like the embedded table, private folders, a
// command handler that records the pages' calls, and running the shell's loop on the test thread
// while a driver thread acts and looks.
namespace sondrel::shell::gtk::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Generous, against hangs only.
inline constexpr auto kDeadline = 60s;

// The page most tests load: it announces itself with "page_loaded" (its label and origin), reports
// the reply it got with "reply_seen" and every event it hears with "heard".
inline constexpr const char* kAnnouncingPage = R"(<!doctype html>
<html><body><script>
const label = new URLSearchParams(location.search).get('window');
const call = (message) => window.webkit.messageHandlers.sondrel.postMessage(JSON.stringify(message));
window.__sondrelEvent = (text) => {
  const message = JSON.parse(text);
  call({cmd: 'heard', args: {label, event: message.event, payload: message.payload}});
};
call({cmd: 'page_loaded', args: {label, origin: location.origin}})
  .then((reply) => call({cmd: 'reply_seen', args: {label, reply}}));
</script></body></html>)";

class TestPages {
 public:
  explicit TestPages(const std::map<std::string, std::string>& files) {
    for (const auto& [path, content] : files) {
      size_t size = BrotliEncoderMaxCompressedSize(content.size());
      std::vector<uint8_t> out(size);
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            content.size(), reinterpret_cast<const uint8_t*>(content.data()), &size,
                            out.data());
      out.resize(size);
      paths_.push_back(path);
      compressed_.push_back(std::move(out));
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
      entries_.push_back(web::EmbeddedFile{paths_[i], compressed_[i]});
    }
    table_.emplace(entries_);
  }
  const web::EmbeddedFiles& files() const { return *table_; }

  // The shell answers page requests on GLib's worker threads, which may still be reading a page
  // after the shell is gone: test pages stay for the whole test program, as the embedded ones do.
  static TestPages& kept(const std::map<std::string, std::string>& files) {
    static std::mutex lock;
    static std::deque<TestPages> all;
    std::lock_guard guard(lock);
    return all.emplace_back(files);
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<uint8_t>> compressed_;
  std::vector<web::EmbeddedFile> entries_;
  std::optional<web::EmbeddedFiles> table_;
};

// A fresh folder tree for one test: HOME, data, config and runtime folders (all 0700).
struct PrivateFolders {
  std::filesystem::path root, home, data, config, runtime;

  PrivateFolders() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sondrel-gtk-test-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    home = root / "home";
    data = root / "data" / "com.kavrint.sondrel";
    config = root / "config";
    runtime = root / "run";
    for (const auto& folder : {home, data, config, runtime}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
  }
  ~PrivateFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

struct RecordedCall {
  std::string command;
  Json args;
  std::string window;
};

// Records every call the shell hands to its command handler and answers it: "page_loaded" with
// {"hello": <label>}, every other command with null. Thread-safe.
class CallLog {
 public:
  CommandHandler handler() {
    return [this](CommandRequest& request) {
      Json args = request.json_args ? Json::parse(*request.json_args, nullptr, false) : Json();
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({request.command, args, request.window_label});
      }
      changed_.notify_all();
      std::string value = "null";
      if (request.command == "page_loaded") {
        value = Json{{"hello", request.window_label}}.dump();
      }
      request.respond(CommandRequest::Reply{true, value});
      return true;
    };
  }

  std::vector<RecordedCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::vector<RecordedCall> calls(std::string_view command) const {
    std::vector<RecordedCall> found;
    for (RecordedCall& c : calls()) {
      if (c.command == command) found.push_back(std::move(c));
    }
    return found;
  }

  std::optional<RecordedCall> find(std::string_view command, std::string_view window) const {
    for (RecordedCall& c : calls(command)) {
      if (c.window == window) return c;
    }
    return std::nullopt;
  }

  // Waits until `command` came from `window`.
  std::optional<RecordedCall> wait_for(std::string_view command, std::string_view window,
                                       std::chrono::milliseconds timeout = kDeadline) const {
    std::unique_lock lock(mutex_);
    std::optional<RecordedCall> found;
    changed_.wait_for(lock, timeout, [&] {
      for (const RecordedCall& c : calls_) {
        if (c.command == command && c.window == window) {
          found = c;
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedCall> calls_;
};

// How many children of this process run under `name` (as /proc/PID/comm has it).
inline size_t child_processes_named(std::string_view name) {
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // "PID (COMM) STATE PPID ...": the name may hold spaces and parentheses, the rest does not.
    size_t open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && text.compare(open + 1, close - open - 1, name) == 0) ++count;
  }
  return count;
}

// The program's path from PATH, for Subprocess (which takes paths only).
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return name;
}

// Runs `body` on the UI thread of `shell` and waits for its result.
template <typename F>
auto on_ui(Shell& shell, F body) -> decltype(body()) {
  using R = decltype(body());
  auto done = std::make_shared<std::promise<R>>();
  std::future<R> result = done->get_future();
  shell.post_to_ui([done, body]() mutable {
    if constexpr (std::is_void_v<R>) {
      body();
      done->set_value();
    } else {
      done->set_value(body());
    }
  });
  if (result.wait_for(kDeadline) != std::future_status::ready) {
    std::fputs("on_ui: the UI thread did not run the task\n", stderr);
    std::abort();
  }
  return result.get();
}

// Runs the async function `body` in the page of `label` and gives its result as JSON text
// (or "error: ..." when it threw or the window is missing).
inline std::string evaluate(Shell& shell, const std::string& label, const std::string& body) {
  auto done = std::make_shared<std::promise<std::string>>();
  std::future<std::string> result = done->get_future();
  shell.post_to_ui([&shell, label, body, done] {
    WebKitWebView* view = web_view(shell, label);
    if (view == nullptr) {
      done->set_value("error: no window " + label);
      return;
    }
    auto* slot = new std::shared_ptr<std::promise<std::string>>(done);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<std::string>>> slot(
              static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), async, &error);
          if (value == nullptr) {
            (*slot)->set_value(std::string("error: ") + error->message);
            g_error_free(error);
            return;
          }
          char* json = jsc_value_to_json(value, 0);
          (*slot)->set_value(json != nullptr ? json : "undefined");
          g_free(json);
          g_object_unref(value);
        },
        slot);
  });
  if (result.wait_for(kDeadline) != std::future_status::ready) return "error: no result";
  return result.get();
}

// Runs the loop of `shell` on this thread and `driver` on another, from the moment the loop is
// ready; when the driver returns, the shell is asked to exit with 0. Gives the loop's exit code.
inline int run_driving(Shell& shell, const std::function<void(Shell&)>& driver,
                       RunEventHandler also = {}) {
  std::thread thread;
  int code = shell.run([&](Shell& s, RunEvent event) {
    if (also) also(s, event);
    if (event == RunEvent::kReady && !thread.joinable()) {
      thread = std::thread([&] {
        driver(s);
        s.exit(0);
      });
    }
  });
  if (thread.joinable()) thread.join();
  return code;
}

// A GTK shell on the compiled configuration with test pages, in private folders.
struct TestShell {
  PrivateFolders folders;
  TestPages& pages;
  web::AppContext context;
  CallLog log;
  std::vector<std::pair<std::string, WindowEvent::Kind>> window_events;  // UI thread
  std::unique_ptr<Shell> shell;

  using Files = std::function<std::map<std::string, std::string>(const PrivateFolders&)>;

  // `files` default to the announcing page as "/index.html".
  explicit TestShell(const Files& files = {},
                     const std::function<void(GtkShellOptions&)>& adjust = {},
                     const std::function<void(GtkShellBuilder&)>& assemble = {})
      : pages(TestPages::kept(
            files ? files(folders)
                  : std::map<std::string, std::string>{{"/index.html", kAnnouncingPage}})) {
    context = web::build_app_context(pages.files(), folders.data);
    GtkShellOptions options{.context = &context,
                            .data_folder = folders.data,
                            .runtime_folder = folders.runtime,
                            .config_home = folders.config};
    if (adjust) adjust(options);
    GtkShellBuilder builder(options);
    builder.on_window_event([this](Shell&, Window& window, WindowEvent& event) {
      window_events.emplace_back(window.label(), event.kind);
    });
    for (Facility f : {Facility::kLaunchAtLogin, Facility::kSettingsStore, Facility::kUrlOpener,
                       Facility::kFileDialogs}) {
      builder.add_facility(f);
    }
    builder.on_command(log.handler());
    if (assemble) assemble(builder);
    Result<std::unique_ptr<Shell>> built = builder.build(context.windows);
    EXPECT_TRUE(built.has_value()) << built.error().message;
    if (built) shell = std::move(*built);
  }

  int run(const std::function<void(Shell&)>& driver, RunEventHandler also = {}) {
    return run_driving(*shell, driver, std::move(also));
  }
};

}  // namespace sondrel::shell::gtk::testing
