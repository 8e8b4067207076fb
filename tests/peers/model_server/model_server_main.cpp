// sondrel-model-server: a stand-in for the local model-server runtime, installed as
// "llama-server" in a test runtime folder. It takes exactly the command line the engine gives the
// runtime and reads its script from the file --model names:
//
//   {"record": FILE,            where every argument, environment name and request is written
//    "load_ms": 0,              /health answers 503 until this long after start, then 200
//    "never_healthy": false,
//    "key": TEXT,               accept this key instead of the one given
//    "exit": {"after_ms": 0, "code": N | "signal": N},   end during start-up
//    "replies": [REPLY, ...]}   for /v1/chat/completions, in order; the last one repeats
//   REPLY: {"content": "ok", "finish_reason": "stop" (either any JSON value), "status": 200,
//           "raw_body": TEXT,
//           "echo_dictation": true  (the content is the request's text between the cleanup
//                                    template's "<dictation>\n" and "\n</dictation>" lines with
//                                    its first letter upper-cased and a full stop added unless
//                                    it ends in ".", "!" or "?"; empty without the markers),
//           "delay_ms": 0 (before the head), "trickle_ms": 0 (between four body pieces),
//           "drop": "before_head" | "mid_body"}
//
// Exit codes: 2 for a command line the runtime would refuse or one that differs from the
// engine's, 1 when the port cannot be bound.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/asio_net.hpp"
#include "base/loopback_http_server.hpp"
#include "base/runtime.hpp"

extern "C" const char* sondrel_model_runtime_name();

namespace {

using namespace sondrel;

using json = nlohmann::ordered_json;
using sondrel::LoopbackHttpServer;
using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

struct CommandLine {
  uint16_t port = 0;
  std::optional<std::string> api_key;
  std::string model;
  std::optional<std::string> projector;
};

// The engine's command line, argument by argument; anything else is refused.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args) {
  CommandLine out;
  size_t i = 0;
  auto take = [&](std::string_view expected) {
    if (i < args.size() && args[i] == expected) {
      ++i;
      return true;
    }
    return false;
  };
  auto value = [&]() -> std::optional<std::string> {
    if (i >= args.size()) return std::nullopt;
    return args[i++];
  };
  if (!take("--offline") || !take("--no-webui") || !take("--cache-ram") || !take("0")) return {};
  if (!take("--host") || !take("127.0.0.1") || !take("--port")) return {};
  std::optional<std::string> port = value();
  if (!port || port->empty() || port->find_first_not_of("0123456789") != std::string::npos) {
    return {};
  }
  unsigned long number = std::stoul(*port);
  if (number == 0 || number > 65535) return {};
  out.port = static_cast<uint16_t>(number);
  if (take("--api-key")) {
    out.api_key = value();
    if (!out.api_key) return {};
  }
  for (std::string_view expected :
       {"--ctx-size", "8192", "--parallel", "1", "--poll", "0", "--poll-batch", "0", "--jinja",
        "--chat-template-kwargs", R"({"enable_thinking":false})", "--model"}) {
    if (!take(expected)) return {};
  }
  std::optional<std::string> model = value();
  if (!model) return {};
  out.model = *model;
  if (take("--mmproj")) {
    out.projector = value();
    if (!out.projector) return {};
  }
  if (i != args.size()) return {};
  return out;
}

class Recorder {
 public:
  Recorder(std::optional<std::string> path, const std::vector<std::string>& args) : path_(path) {
    record_["args"] = args;
    json keys = json::array();
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      keys.push_back(std::string(entry.substr(0, entry.find('='))));
    }
    record_["env_keys"] = keys;
    record_["requests"] = json::array();
    write_locked();
  }

  void add(const Request& request) {
    if (!path_) return;  // a benchmark's long run keeps nothing
    std::lock_guard lock(mutex_);
    json headers = json::object();
    for (const auto& h : request.headers) headers[h.name] = h.value;
    record_["requests"].push_back({{"method", request.method},
                                   {"target", request.target},
                                   {"headers", headers},
                                   {"body", request.body}});
    write_locked();
  }

 private:
  void write_locked() {
    if (!path_) return;
    std::string temporary = *path_ + ".tmp";
    std::ofstream(temporary, std::ios::trunc) << record_.dump(2) << "\n";
    std::filesystem::rename(temporary, *path_);
  }

  std::optional<std::string> path_;
  std::mutex mutex_;
  json record_;  // guarded by mutex_
};

struct Server {
  json script;
  std::string key;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  Recorder* recorder = nullptr;
  std::atomic<size_t> chat_requests{0};
  std::atomic<bool> chat_busy{false};
};

sondrel::Task<void> pause_for(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Response json_response(int status, const json& body) {
  return Response{status, {{"Content-Type", "application/json"}}, body.dump()};
}

// The dictation a cleanup request carries, cleaned up by a fixed rule: the first letter in upper
// case and a closing full stop.
std::string echo_dictation(const std::string& request_body) {
  constexpr std::string_view kOpen = "<dictation>\n";
  constexpr std::string_view kClose = "\n</dictation>";
  json body = json::parse(request_body, nullptr, false);
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array()) return "";
  for (const json& message : body["messages"]) {
    if (!message.is_object() || !message.contains("content") || !message["content"].is_string()) {
      continue;
    }
    const std::string& content = message["content"].get_ref<const std::string&>();
    size_t open = content.find(kOpen);
    if (open == std::string::npos) continue;
    size_t start = open + kOpen.size();
    size_t close = content.find(kClose, start);
    if (close == std::string::npos) continue;
    std::string text = content.substr(start, close - start);
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
      text[0] = static_cast<char>(text[0] - 32);
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') {
      text += '.';
    }
    return text;
  }
  return "";
}

sondrel::Task<std::optional<Response>> chat(Server& server, const Request& request) {
  // One slot, as the runtime's "--parallel 1": a second request waits for the first.
  while (server.chat_busy.exchange(true)) co_await pause_for(std::chrono::milliseconds(2));
  struct Release {
    Server& s;
    ~Release() { s.chat_busy = false; }
  } release{server};

  const json& replies = server.script.value("replies", json::array());
  size_t index = server.chat_requests++;
  json reply = replies.empty() ? json::object() : replies[std::min(index, replies.size() - 1)];
  if (int delay = reply.value("delay_ms", 0); delay > 0) {
    co_await pause_for(std::chrono::milliseconds(delay));
  }
  std::string drop = reply.value("drop", "");
  if (drop == "before_head") co_return std::nullopt;

  Response response;
  if (reply.contains("raw_body")) {
    response = Response{reply.value("status", 200), {}, reply["raw_body"].get<std::string>()};
  } else {
    // Any JSON value goes through as it is, so a test can send a null or a number.
    json content = reply.value("echo_dictation", false) ? json(echo_dictation(request.body))
                   : reply.contains("content")          ? reply["content"]
                                                        : json("ok");
    json finish = reply.contains("finish_reason") ? reply["finish_reason"] : json("stop");
    json choice = {{"index", 0},
                   {"finish_reason", finish},
                   {"message", {{"role", "assistant"}, {"content", content}}}};
    response = json_response(reply.value("status", 200), {{"choices", json::array({choice})}});
  }
  if (drop == "mid_body") {
    response.body.resize(response.body.size() / 2);
    response.ending = Response::Ending::drop;
  } else if (int trickle = reply.value("trickle_ms", 0); trickle > 0) {
    std::string body = std::move(response.body);
    response.body.clear();
    size_t piece = (body.size() + 3) / 4;
    for (size_t at = 0; at < body.size(); at += piece) {
      response.pieces.push_back({std::chrono::milliseconds(trickle), body.substr(at, piece)});
    }
  }
  co_return response;
}

sondrel::Task<std::optional<Response>> answer(Server& server, Request request) {
  server.recorder->add(request);
  std::string path = request.target.substr(0, request.target.find('?'));
  if (request.header("Authorization") != "Bearer " + server.key) {
    co_return json_response(401, {{"error", {{"code", 401}, {"message", "Invalid API Key"}}}});
  }
  if (request.method == "GET" && path == "/health") {
    auto loaded = server.started + std::chrono::milliseconds(server.script.value("load_ms", 0));
    if (server.script.value("never_healthy", false) || std::chrono::steady_clock::now() < loaded) {
      co_return json_response(503, {{"error", {{"code", 503}, {"message", "Loading model"}}}});
    }
    co_return json_response(200, {{"status", "ok"}});
  }
  if (request.method == "POST" && path == "/v1/chat/completions")
    co_return co_await chat(server, request);
  co_return json_response(404, {{"error", {{"code", 404}, {"message", "File Not Found"}}}});
}

json read_script(const std::string& path) {
  std::ifstream in(path);
  json script = json::parse(in, nullptr, false);
  return script.is_object() ? script : json::object();
}

}  // namespace

int main(int argc, char** argv) {
  if (sondrel_model_runtime_name() == nullptr) return 1;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<CommandLine> command_line = parse_command_line(args);
  if (!command_line) {
    std::fputs("sondrel-model-server: unexpected command line\n", stderr);
    return 2;
  }
  // As the runtime does: the argument first, then its environment variable.
  const char* env_key = std::getenv("LLAMA_API_KEY");
  if (!command_line->api_key && env_key == nullptr) return 2;

  Server server;
  server.script = read_script(command_line->model);
  server.key = server.script.value("key", command_line->api_key.value_or(env_key ? env_key : ""));
  Recorder recorder(server.script.contains("record")
                        ? std::optional<std::string>(server.script["record"].get<std::string>())
                        : std::nullopt,
                    args);
  server.recorder = &recorder;

  if (server.script.contains("exit")) {
    json exit = server.script["exit"];
    std::thread([exit] {
      std::this_thread::sleep_for(std::chrono::milliseconds(exit.value("after_ms", 0)));
      if (exit.contains("signal")) {
        int sig = exit["signal"].get<int>();
        ::signal(sig, SIG_DFL);
        ::raise(sig);
      }
      ::_exit(exit.value("code", 1));
    }).detach();
  }

  sondrel::Runtime runtime;
  LoopbackHttpServer::Options options;
  options.port = command_line->port;
  options.http = [&server](Request request) { return answer(server, std::move(request)); };
  auto listening = LoopbackHttpServer::start(runtime.executor(), std::move(options));
  if (!listening) {
    std::fprintf(stderr, "sondrel-model-server: %s\n", listening.error().message.c_str());
    return 1;
  }

  std::promise<void> stop_requested;
  asio::signal_set signals(runtime.io(), SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code&, int) { stop_requested.set_value(); });
  stop_requested.get_future().wait();
  (*listening)->stop();
  return 0;
}
