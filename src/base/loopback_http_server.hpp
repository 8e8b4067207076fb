#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/asio.hpp"
#include "base/result.hpp"
#include "base/websocket.hpp"

namespace sondrel {

// An HTTP/1.1 and WebSocket server on 127.0.0.1 for the browser shell and the test peers. Each
// request goes to a handler coroutine that returns the whole response; each WebSocket upgrade
// goes, unanswered, to a WebSocket handler that decides whether to accept it.
//
// Threading: every connection runs on a strand of its own, so handlers for different connections
// run concurrently and must be safe for that; one connection's requests are handled in order.
class LoopbackHttpServer {
 public:
  struct Header {
    std::string name;
    std::string value;

    friend bool operator==(const Header&, const Header&) = default;
  };

  // Takes a request's body piece by piece as it arrives, in place of Request::body, so that a
  // large upload is never held whole. Called on the connection's strand.
  class BodyConsumer {
   public:
    virtual ~BodyConsumer() = default;
    // False closes the connection at once, unanswered.
    virtual bool consume(std::string_view bytes) = 0;
    // Bytes per second the body is read at; 0 reads it as fast as it comes.
    virtual uint64_t read_rate() const { return 0; }
  };

  struct Request {
    std::string method;
    std::string target;
    std::vector<Header> headers;  // as received, in order
    std::string body;             // empty when a consumer took it
    std::shared_ptr<BodyConsumer> body_consumer;

    // The first value of the header `name`, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
  };

  // Not an aggregate, for the reason given at WebSocketMessage.
  struct Response {
    Response() = default;
    Response(int code, std::vector<Header> fields, std::string content)
        : status(code), headers(std::move(fields)), body(std::move(content)) {}

    int status = 200;
    // Sent after Content-Length and Connection, which the server fills in; a header named here
    // replaces the server's. "Connection: close" closes the connection after the response.
    std::vector<Header> headers;
    std::string body;

    // A body streamed after the head, for peers that play a slow or broken server. With pieces
    // or an ending other than `complete`, the head goes out at once announcing the length of
    // `body` and every piece together (one byte more when the body is to stall or break off, so
    // that it always ends short); then `body`, then each piece after its pause; then the exchange
    // ends as `ending` says, and the connection is not reused.
    struct BodyPiece {
      std::chrono::milliseconds pause{0};
      std::string bytes;
    };
    enum class Ending {
      complete,  // the connection closes after the last piece
      stall,     // nothing more is sent; the connection stays open until the client leaves
      drop,      // the connection closes at once
    };
    std::vector<BodyPiece> pieces;
    Ending ending = Ending::complete;
  };

  // A WebSocket upgrade request that has not been answered yet. Answer it with exactly one of
  // accept() and refuse(); dropping it unanswered closes the connection.
  class WebSocketUpgrade {
   public:
    struct Impl;
    explicit WebSocketUpgrade(std::unique_ptr<Impl> impl);
    WebSocketUpgrade(WebSocketUpgrade&&) noexcept;
    WebSocketUpgrade& operator=(WebSocketUpgrade&&) noexcept;
    ~WebSocketUpgrade();

    const Request& request() const;
    Task<Result<std::unique_ptr<WebSocket>>> accept();
    Task<void> refuse(Response response);  // answers and closes the connection

   private:
    std::unique_ptr<Impl> impl_;
  };

  // No response: the connection is closed without an answer, which test peers use as a fault.
  using HttpHandler = std::function<Task<std::optional<Response>>(Request)>;
  using WebSocketHandler = std::function<Task<void>(WebSocketUpgrade)>;

  struct Options {
    uint16_t port = 0;  // 0: any free port
    HttpHandler http;
    WebSocketHandler websocket;  // when empty, upgrade requests go to `http` like any other
    size_t body_limit = size_t{64} << 20;
    // Sees each request's head; a consumer it gives takes that body, with no limit on its size.
    std::function<std::shared_ptr<BodyConsumer>(const Request& head)> stream_body;
  };

  // Binds 127.0.0.1 and starts serving on `executor`. A bind failure's message is the system's
  // text for it.
  static Result<std::unique_ptr<LoopbackHttpServer>> start(asio::any_io_executor executor,
                                                           Options options);

  // Stops accepting; open connections run until they end. Destroy it before the runtime.
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  uint16_t port() const { return port_; }
  void stop();

  struct State;

 private:
  LoopbackHttpServer(std::shared_ptr<State> state, uint16_t port);

  std::shared_ptr<State> state_;
  uint16_t port_;
};

}  // namespace sondrel
