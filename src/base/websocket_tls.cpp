// The TLS half of connect_websocket (see detail/beast_websocket.hpp).
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "base/beast.hpp"
#include "base/detail/beast_websocket.hpp"

namespace sondrel::detail {
namespace {

Result<std::shared_ptr<ssl::context>> make_tls_context() {
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  beast::error_code ec;
  context->set_default_verify_paths(ec);
  if (ec) return make_error("could not load the system CA store: " + ec.message());
  context->set_verify_mode(ssl::verify_peer, ec);
  if (ec) return make_error("could not enable certificate verification: " + ec.message());
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  return context;
}

bool is_ip_literal(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// Host-name verification happens inside OpenSSL's chain check; SNI only for names, as IP
// literals must not be sent there.
Result<void> configure_tls_client(SSL* ssl, const std::string& host) {
  if (is_ip_literal(host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return make_error("could not set up TLS verification for " + host);
    }
    return {};
  }
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
    return make_error("could not set up TLS verification for " + host);
  }
  return {};
}

Task<Result<std::unique_ptr<WebSocket>>> connect_tls_websocket(asio::any_io_executor strand,
                                                               WebSocketUrl url,
                                                               WebSocketConnectOptions options) {
  std::shared_ptr<ssl::context> context = SONDREL_CO_TRY(make_tls_context());
  auto state = std::make_shared<WebSocketState<TlsLayer>>(context, strand, *context);
  co_return co_await open_websocket(std::move(state), std::move(url), std::move(options));
}

}  // namespace sondrel::detail
