#include "peer_host.hpp"

#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <utility>

#include "base/asio_net.hpp"
#include "scripted_routes.hpp"

namespace sondrel::peers {
namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

class RecordingWebSocket final : public WebSocket {
 public:
  RecordingWebSocket(std::unique_ptr<WebSocket> inner, RequestRecord& record, size_t index)
      : inner_(std::move(inner)), record_(record), index_(index) {}

  Task<Result<WebSocketMessage>> read() override {
    Result<WebSocketMessage> got = co_await inner_->read();
    if (got) {
      record_.add_message(index_, *got);
    } else if (got.error().code == ErrorCode::closed_by_peer ||
               got.error().code == ErrorCode::closed_locally) {
      record_.add_close(index_, got.error().close_code, got.error().message);
    }
    co_return got;
  }
  Task<Result<void>> write(WebSocketMessage message) override {
    return inner_->write(std::move(message));
  }
  Task<Result<void>> close(uint16_t code, std::string reason) override {
    return inner_->close(code, std::move(reason));
  }

 private:
  std::unique_ptr<WebSocket> inner_;
  RequestRecord& record_;
  size_t index_;
};

// `http` and `handler` below belong to the server's handlers, which outlive every connection.
Task<std::optional<Response>> answer(RequestRecord& record,
                                     const LoopbackHttpServer::HttpHandler& http, Request request) {
  if (request.method == "GET" && path_of(request.target) == kRequestsPath) {
    co_return Response{200, {{"Content-Type", "application/json"}}, record.to_json().dump()};
  }
  record.add_request(request);
  co_return co_await http(std::move(request));
}

Task<void> upgrade(RequestRecord& record, const std::function<Task<void>(PeerUpgrade)>& handler,
                   LoopbackHttpServer::WebSocketUpgrade upgrade) {
  size_t index = record.add_request(upgrade.request(), true);
  co_await handler(PeerUpgrade(std::move(upgrade), record, index));
}

Result<nlohmann::ordered_json> read_script(const std::string& path) {
  std::ifstream in(path);
  if (!in) return make_error("cannot read the script " + path);
  try {
    return nlohmann::ordered_json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    return make_error("script " + path + ": " + e.what());
  }
}

bool write_record(const std::string& path, const nlohmann::ordered_json& record) {
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << record.dump(2) << "\n";
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "sondrel-peer: %s\n", text.c_str());
  return 2;
}

}  // namespace

Task<Result<std::unique_ptr<WebSocket>>> PeerUpgrade::accept() {
  Result<std::unique_ptr<WebSocket>> accepted = co_await upgrade_.accept();
  if (!accepted) co_return accepted;
  co_return std::make_unique<RecordingWebSocket>(std::move(*accepted), *record_, index_);
}

int run_peer(const std::vector<std::string>& args, const PeerFactory& factory) {
  // A test that dies must not leave its peers running.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);

  std::optional<std::string> script_path;
  std::optional<std::string> record_path;
  for (size_t i = 0; i < args.size(); ++i) {
    bool has_value = i + 1 < args.size();
    if (args[i] == "--script" && has_value) {
      script_path = args[++i];
    } else if (args[i] == "--record" && has_value) {
      record_path = args[++i];
    } else {
      return fail("unexpected argument \"" + args[i] + "\"");
    }
  }
  nlohmann::ordered_json script = nlohmann::ordered_json::object();
  if (script_path) {
    Result<nlohmann::ordered_json> loaded = read_script(*script_path);
    if (!loaded) return fail(loaded.error().message);
    script = std::move(*loaded);
  }

  RequestRecord record;  // outlives the runtime, whose handlers write to it
  Runtime runtime;
  PeerContext context{runtime, script};
  Result<PeerService> service = factory(context);
  if (!service) return fail(service.error().message);

  LoopbackHttpServer::Options options;
  options.http = [&record, http = std::move(service->http)](Request request) {
    return answer(record, http, std::move(request));
  };
  options.stream_body = std::move(service->stream_body);
  if (service->websocket) {
    options.websocket = [&record, handler = std::move(service->websocket)](
                            LoopbackHttpServer::WebSocketUpgrade request) {
      return upgrade(record, handler, std::move(request));
    };
  }

  std::promise<void> stop_requested;
  asio::signal_set signals(runtime.io(), SIGTERM, SIGINT);
  signals.async_wait([&](const boost::system::error_code&, int) { stop_requested.set_value(); });

  Result<std::unique_ptr<LoopbackHttpServer>> server =
      LoopbackHttpServer::start(runtime.executor(), std::move(options));
  if (!server) return fail("cannot listen: " + server.error().message);
  std::printf("listening on %u\n", static_cast<unsigned>((*server)->port()));
  std::fflush(stdout);

  stop_requested.get_future().wait();
  (*server)->stop();
  if (record_path && !write_record(*record_path, record.to_json())) {
    std::fprintf(stderr, "sondrel-peer: cannot write the record %s\n", record_path->c_str());
    return 1;
  }
  return 0;
}

}  // namespace sondrel::peers
