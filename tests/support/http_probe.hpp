#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace sondrel::testing {

struct ProbeRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
  std::string body;                                          // Content-Length follows it
};

struct ProbeResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header `name`, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

// A blocking HTTP/1.1 client for tests, on one keep-alive connection to 127.0.0.1:`port`. Every
// exchange has a generous deadline so that a server that never answers fails the test instead of
// hanging it.
class HttpProbe {
 public:
  static Result<HttpProbe> connect(uint16_t port,
                                   std::chrono::milliseconds deadline = std::chrono::seconds(30));
  HttpProbe(HttpProbe&&) noexcept;
  HttpProbe& operator=(HttpProbe&&) noexcept;
  ~HttpProbe();

  // Sends one request and reads the whole response; an error when the connection breaks or the
  // server closes it without answering.
  Result<ProbeResponse> send(const ProbeRequest& request);

 private:
  struct Impl;
  explicit HttpProbe(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One request on a connection of its own.
Result<ProbeResponse> http_request(uint16_t port, const ProbeRequest& request);

}  // namespace sondrel::testing
