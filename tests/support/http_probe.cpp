#include "support/http_probe.hpp"

#include <strings.h>

#include "base/beast.hpp"

namespace sondrel::testing {
namespace {

namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

std::optional<std::string> ProbeResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return std::nullopt;
}

struct HttpProbe::Impl {
  explicit Impl(std::chrono::milliseconds d) : stream(io), deadline(d) {}

  asio::io_context io;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::chrono::milliseconds deadline;
  uint16_t port = 0;

  // Runs the operations started on `io` until they finish; the stream's expiry ends them.
  void run() {
    io.restart();
    io.run();
  }
};

HttpProbe::HttpProbe(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpProbe::HttpProbe(HttpProbe&&) noexcept = default;
HttpProbe& HttpProbe::operator=(HttpProbe&&) noexcept = default;
HttpProbe::~HttpProbe() = default;

Result<HttpProbe> HttpProbe::connect(uint16_t port, std::chrono::milliseconds deadline) {
  auto impl = std::make_unique<Impl>(deadline);
  impl->port = port;
  beast::error_code ec;
  impl->stream.expires_after(deadline);
  impl->stream.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                             [&](beast::error_code e) { ec = e; });
  impl->run();
  if (ec) return make_error("connect: " + ec.message());
  return HttpProbe(std::move(impl));
}

Result<ProbeResponse> HttpProbe::send(const ProbeRequest& request) {
  Impl& p = *impl_;
  http::request<http::string_body> out;
  out.method_string(request.method);
  out.target(request.target);
  out.version(11);
  bool has_host = false;
  for (const auto& [name, value] : request.headers) {
    out.insert(name, value);
    if (::strcasecmp(name.c_str(), "host") == 0) has_host = true;
  }
  if (!has_host) out.set(http::field::host, "127.0.0.1:" + std::to_string(p.port));
  out.body() = request.body;
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    out.prepare_payload();
  }

  http::response_parser<http::string_body> parser;
  parser.body_limit(size_t{256} << 20);
  beast::error_code ec;
  p.stream.expires_after(p.deadline);
  http::async_write(p.stream, out, [&](beast::error_code e, size_t) {
    ec = e;
    if (e) return;
    http::async_read(p.stream, p.buffer, parser, [&](beast::error_code e2, size_t) { ec = e2; });
  });
  p.run();
  if (ec) return make_error(ec.message());

  ProbeResponse response;
  const auto& in = parser.get();
  response.status = static_cast<int>(in.result_int());
  for (const auto& field : in) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = in.body();
  return response;
}

Result<ProbeResponse> http_request(uint16_t port, const ProbeRequest& request) {
  Result<HttpProbe> probe = HttpProbe::connect(port);
  if (!probe) return make_error(probe.error());
  return probe->send(request);
}

}  // namespace sondrel::testing
