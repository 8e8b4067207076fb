#include "base/websocket_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <strings.h>

#include <boost/asio/ssl.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/asio_net.hpp"
#include "base/loopback_acceptor.hpp"
#include "base/loopback_http_server.hpp"
#include "base/runtime.hpp"
#include "support/run_task.hpp"

namespace sondrel {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::run_task;
using tcp = asio::ip::tcp;
using Kind = ErrorCode;
using ServerSide = std::function<Task<void>(std::unique_ptr<WebSocket>)>;

Task<void> accept_then(ServerSide side, LoopbackHttpServer::WebSocketUpgrade upgrade) {
  Result<std::unique_ptr<WebSocket>> socket = co_await upgrade.accept();
  if (socket) co_await side(std::move(*socket));
}

Task<void> echo_until_closed(std::unique_ptr<WebSocket> socket) {
  for (;;) {
    Result<WebSocketMessage> message = co_await socket->read();
    if (!message || !co_await socket->write(*message)) co_return;
  }
}

// A loopback server whose WebSocket side each test chooses.
class WebSocketClientTest : public ::testing::Test {
 protected:
  void serve(ServerSide side) {
    LoopbackHttpServer::Options options;
    options.http =
        [](LoopbackHttpServer::Request) -> Task<std::optional<LoopbackHttpServer::Response>> {
      co_return LoopbackHttpServer::Response{404, {}, ""};
    };
    options.websocket = [this, side](LoopbackHttpServer::WebSocketUpgrade upgrade) {
      std::lock_guard lock(mutex_);
      upgrade_headers_ = upgrade.request().headers;
      return accept_then(side, std::move(upgrade));
    };
    auto started = LoopbackHttpServer::start(rt_.executor(), std::move(options));
    ASSERT_TRUE(started) << started.error().message;
    server_ = std::move(*started);
  }

  std::string url(const std::string& path = "/") const {
    return "ws://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  Runtime rt_;
  std::mutex mutex_;
  std::vector<LoopbackHttpServer::Header>
      upgrade_headers_;  // of the last upgrade; guarded by mutex_
  std::unique_ptr<LoopbackHttpServer> server_;
};

TEST_F(WebSocketClientTest, EchoesTextAndBinaryMessagesAndSendsTheExtraHeaders) {
  ASSERT_NO_FATAL_FAILURE(serve(echo_until_closed));
  const std::vector<WebSocketMessage> messages = {
      {false, "hello"},
      {true, std::string("\0\x01\xff\xfe", 4)},
      {false, ""},
      {true, std::string(300'000, 'b')},  // several frames and reads
      {false, "gr\xc3\xbc\xc3\x9f"},
  };
  auto exchange = [&]() -> Task<Result<std::vector<WebSocketMessage>>> {
    WebSocketConnectOptions options;
    options.headers = {{"X-Test", "one"}, {"Authorization", "Bearer t"}};
    auto socket = co_await connect_websocket(url("/echo?token=x"), options);
    if (!socket) co_return tl::unexpected(socket.error());
    std::vector<WebSocketMessage> echoed;
    for (const WebSocketMessage& m : messages) {
      if (auto w = co_await (*socket)->write(m); !w) co_return tl::unexpected(w.error());
      Result<WebSocketMessage> r = co_await (*socket)->read();
      if (!r) co_return make_error("read ended: " + r.error().message);
      echoed.push_back(*r);
    }
    if (auto c = co_await (*socket)->close(1000, "done"); !c) co_return tl::unexpected(c.error());
    co_return echoed;
  };
  Result<std::vector<WebSocketMessage>> echoed = run_task(rt_, exchange());
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ(*echoed, messages);

  std::lock_guard lock(mutex_);
  const std::vector<LoopbackHttpServer::Header>& headers = upgrade_headers_;
  EXPECT_THAT(headers, ::testing::Contains(LoopbackHttpServer::Header{"X-Test", "one"}));
  EXPECT_THAT(headers,
              ::testing::Contains(LoopbackHttpServer::Header{"Authorization", "Bearer t"}));
}

Task<std::optional<Error>> read_to_end(WebSocket& socket) {
  for (;;) {
    Result<WebSocketMessage> r = co_await socket.read();
    if (!r) co_return r.error();
  }
}

// The server side hands the end of its last read, if it read at all, to `end`.
ServerSide reporting(std::function<Task<std::optional<Error>>(WebSocket&)> behave,
                     std::shared_ptr<std::promise<std::optional<Error>>> end) {
  return [behave, end](std::unique_ptr<WebSocket> socket) -> Task<void> {
    end->set_value(co_await behave(*socket));
  };
}

void expect_end(const Error& got, Kind kind, uint16_t code, const std::string& reason) {
  EXPECT_EQ(got.code, kind);
  EXPECT_EQ(got.close_code, code);
  if (kind != Kind::transport && kind != Kind::end_of_stream) {
    EXPECT_EQ(got.message, reason);
  }
}

TEST_F(WebSocketClientTest, OurCloseIsAnsweredAndSeenByTheReaderInFlight) {
  auto server_end = std::make_shared<std::promise<std::optional<Error>>>();
  ASSERT_NO_FATAL_FAILURE(serve(reporting(
      [](WebSocket& s) -> Task<std::optional<Error>> {
        co_await s.write({false, "hello"});
        co_return co_await read_to_end(s);
      },
      server_end)));

  // Reader and closer share a strand, so that the reader's second read is queued on the
  // connection before the close.
  auto strand = asio::make_strand(rt_.executor());
  auto connected = run_task(rt_, connect_websocket(url()));
  ASSERT_TRUE(connected) << connected.error().message;
  std::shared_ptr<WebSocket> socket = std::move(*connected);
  asio::steady_timer first_read_done(strand, std::chrono::hours(1));
  bool hello_read = false;  // on `strand`: the closer may start after the first read is done
  auto reader = [&]() -> Task<std::pair<Result<WebSocketMessage>, Result<WebSocketMessage>>> {
    Result<WebSocketMessage> hello = co_await socket->read();
    hello_read = true;
    first_read_done.cancel();
    Result<WebSocketMessage> in_flight = co_await socket->read();
    co_return std::pair{std::move(hello), std::move(in_flight)};
  };
  auto closer = [&]() -> Task<Result<void>> {
    boost::system::error_code ignored;
    if (!hello_read) {
      co_await first_read_done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    co_return co_await socket->close(4001, "client done");
  };
  std::future<std::pair<Result<WebSocketMessage>, Result<WebSocketMessage>>> reads =
      asio::co_spawn(strand, reader(), asio::use_future);
  Result<void> closed = run_task(rt_, asio::co_spawn(strand, closer(), asio::use_awaitable));
  ASSERT_EQ(reads.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto [hello, in_flight] = reads.get();

  EXPECT_TRUE(closed) << closed.error().message;
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->data, "hello");
  ASSERT_FALSE(in_flight);
  // The server's answer repeats our code, without a reason.
  expect_end(in_flight.error(), Kind::closed_locally, 4001, "");
  Result<WebSocketMessage> later = run_task(rt_, socket->read());
  ASSERT_FALSE(later);
  expect_end(later.error(), Kind::closed_locally, 4001, "");

  auto from_server = server_end->get_future();
  ASSERT_EQ(from_server.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::optional<Error> seen = from_server.get();
  ASSERT_TRUE(seen);
  expect_end(*seen, Kind::closed_by_peer, 4001, "client done");
}

TEST(Errors, ReportThePeersCloseOrTheBrokenConnection) {
  struct Case {
    std::string name;
    std::function<Task<std::optional<Error>>(WebSocket&)> server;
    Kind kind;
    uint16_t code;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"server closes",
       [](WebSocket& s) -> Task<std::optional<Error>> {
         co_await s.close(4002, "server done");
         co_return std::nullopt;
       },
       Kind::closed_by_peer, 4002, "server done"},
      {"server drops the connection",
       [](WebSocket&) -> Task<std::optional<Error>> {
         co_return std::nullopt;  // the socket is destroyed without a close frame
       },
       Kind::end_of_stream, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    auto server_end = std::make_shared<std::promise<std::optional<Error>>>();
    ServerSide side = reporting(c.server, server_end);
    LoopbackHttpServer::Options options;
    options.http =
        [](LoopbackHttpServer::Request) -> Task<std::optional<LoopbackHttpServer::Response>> {
      co_return std::nullopt;
    };
    options.websocket = [side](LoopbackHttpServer::WebSocketUpgrade upgrade) {
      return accept_then(side, std::move(upgrade));
    };
    auto server = LoopbackHttpServer::start(rt.executor(), std::move(options));
    ASSERT_TRUE(server);
    std::string address = "ws://127.0.0.1:" + std::to_string((*server)->port()) + "/";

    auto client = [&]() -> Task<Result<std::pair<Error, Error>>> {
      auto socket = co_await connect_websocket(address);
      if (!socket) co_return tl::unexpected(socket.error());
      Result<WebSocketMessage> first = co_await (*socket)->read();
      Result<WebSocketMessage> again = co_await (*socket)->read();
      if (first || again) co_return make_error("a read returned a message");
      co_return std::pair{first.error(), again.error()};
    };
    auto ends = run_task(rt, client());
    ASSERT_TRUE(ends) << ends.error().message;
    expect_end(ends->first, c.kind, c.code, c.reason);
    expect_end(ends->second, c.kind, c.code, c.reason);
  }
}

TEST_F(WebSocketClientTest, RefusesBadCloseArgumentsAndASecondClose) {
  ASSERT_NO_FATAL_FAILURE(serve(echo_until_closed));
  auto task = [&]() -> Task<std::vector<Result<void>>> {
    auto socket = co_await connect_websocket(url());
    std::vector<Result<void>> results;
    if (!socket) co_return results;
    results.push_back(co_await (*socket)->close(1005, ""));  // reserved, never sent
    results.push_back(co_await (*socket)->close(1000, std::string(124, 'r')));
    results.push_back(co_await (*socket)->close(1000, "ok"));
    results.push_back(co_await (*socket)->close(1000, "again"));
    results.push_back(co_await (*socket)->write({false, "late"}));
    co_return results;
  };
  std::vector<Result<void>> results = run_task(rt_, task());
  ASSERT_EQ(results.size(), 5u);
  EXPECT_FALSE(results[0]);
  EXPECT_FALSE(results[1]);
  EXPECT_TRUE(results[2]) << results[2].error().message;
  EXPECT_FALSE(results[3]);
  EXPECT_FALSE(results[4]);
}

TEST_F(WebSocketClientTest, ReportsARefusedUpgradeWithItsStatus) {
  LoopbackHttpServer::Options options;
  options.http =
      [](LoopbackHttpServer::Request) -> Task<std::optional<LoopbackHttpServer::Response>> {
    co_return std::nullopt;
  };
  options.websocket = [](LoopbackHttpServer::WebSocketUpgrade upgrade) -> Task<void> {
    co_await upgrade.refuse({403, {}, "no"});
  };
  auto server = LoopbackHttpServer::start(rt_.executor(), std::move(options));
  ASSERT_TRUE(server);
  auto result = run_task(
      rt_,
      connect_websocket("ws://localhost:" + std::to_string((*server)->port()) + "/x?k=s3cret"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("declined with HTTP 403"));
  EXPECT_THAT(result.error().message, Not(HasSubstr("s3cret")));
}

TEST(WebSocketConnect, RefusesBadUrlsAndPlainWsOffThisMachineBeforeConnecting) {
  struct Case {
    std::string url;
    std::string error_part;
  };
  // Any attempt to reach these would hang or fail differently: they are refused up front.
  const std::vector<Case> cases = {
      {"ws://example.com/", "loopback hosts only"},
      {"ws://10.1.2.3:80/x?token=s3cret", "loopback hosts only"},
      {"ws://[2001:db8::1]/", "loopback hosts only"},
      {"ws://localhost.example/", "loopback hosts only"},
      {"ws://127.0.0.1.example.com/", "loopback hosts only"},
      {"ws://0.0.0.0:1/", "loopback hosts only"},
      {"http://127.0.0.1/", "ws:// or wss://"},
      {"127.0.0.1:80", "malformed"},
      {"ws://", "malformed"},
  };
  Runtime rt;
  for (const Case& c : cases) {
    auto result = run_task(rt, connect_websocket(c.url));
    ASSERT_FALSE(result) << c.url;
    EXPECT_THAT(result.error().message, HasSubstr(c.error_part)) << c.url;
    EXPECT_THAT(result.error().message, Not(HasSubstr("s3cret"))) << c.url;
  }
}

Task<void> hold_silently(RawConnection connection) {
  for (;;) {
    Result<std::string> got = co_await connection.read_some(4096);
    if (!got || got->empty()) co_return;
  }
}

TEST(WebSocketConnect, TimesOutAgainstAServerThatNeverAnswers) {
  Runtime rt;
  auto acceptor = LoopbackAcceptor::open(rt.executor(), 0, hold_silently);
  ASSERT_TRUE(acceptor);
  for (std::string scheme : {"ws", "wss"}) {
    WebSocketConnectOptions options;
    options.timeout = std::chrono::milliseconds(300);
    std::string address = scheme + "://127.0.0.1:" + std::to_string((*acceptor)->port()) + "/";
    auto result = run_task(rt, connect_websocket(address, options));
    ASSERT_FALSE(result) << scheme;
    EXPECT_THAT(result.error().message, HasSubstr("timed out")) << scheme;
  }
}

TEST_F(WebSocketClientTest, WssToAPlainPortFailsInTheTlsHandshake) {
  ASSERT_NO_FATAL_FAILURE(serve(echo_until_closed));
  auto result =
      run_task(rt_, connect_websocket("wss://127.0.0.1:" + std::to_string(server_->port()) + "/"));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, HasSubstr("TLS handshake"));
}

// A hand-made server side, for what the loopback server does not do: send pings, speak TLS.

template <class Stream>
Task<std::string> read_http_head(Stream& stream) {
  std::string head;
  co_await asio::async_read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n",
                                  asio::use_awaitable);
  co_return head;
}

std::string switching_protocols(const std::string& head) {
  const std::string field = "sec-websocket-key:";
  std::string key;
  for (size_t at = 0; at < head.size();) {
    size_t end = head.find("\r\n", at);
    std::string line = head.substr(at, end - at);
    if (line.size() > field.size() &&
        ::strncasecmp(line.c_str(), field.c_str(), field.size()) == 0) {
      key = line.substr(field.size());
      key.erase(0, key.find_first_not_of(' '));
    }
    at = end + 2;
  }
  std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  unsigned char accept[64];
  int n = EVP_EncodeBlock(accept, digest, static_cast<int>(size));
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         std::string(reinterpret_cast<char*>(accept), static_cast<size_t>(n)) + "\r\n\r\n";
}

std::string server_frame(uint8_t opcode, const std::string& payload) {
  std::string frame = {static_cast<char>(0x80 | opcode), static_cast<char>(payload.size())};
  return frame + payload;
}

struct Frame {
  int opcode = -1;
  std::string payload;
};

// A short frame from a client, which always masks.
template <class Stream>
Task<Frame> read_client_frame(Stream& stream) {
  unsigned char head[6];
  co_await asio::async_read(stream, asio::buffer(head), asio::use_awaitable);
  std::string payload(head[1] & 0x7F, '\0');
  co_await asio::async_read(stream, asio::buffer(payload), asio::use_awaitable);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= static_cast<char>(head[2 + i % 4]);
  co_return Frame{head[0] & 0x0F, payload};
}

TEST(WebSocketConnect, AnswersPingsWhileReading) {
  Runtime rt;
  tcp::acceptor acceptor(rt.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  auto server = [&]() -> Task<Frame> {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    std::string head = co_await read_http_head(socket);
    std::string out = switching_protocols(head) + server_frame(0x9, "are you there") +
                      server_frame(0x1, "after the ping");
    co_await asio::async_write(socket, asio::buffer(out), asio::use_awaitable);
    co_return co_await read_client_frame(socket);
  };
  std::future<Frame> first_from_client = rt.spawn_future(server());

  auto client = [&]() -> Task<Result<WebSocketMessage>> {
    auto socket = co_await connect_websocket("ws://127.0.0.1:" +
                                             std::to_string(acceptor.local_endpoint().port()));
    if (!socket) co_return tl::unexpected(socket.error());
    Result<WebSocketMessage> r = co_await (*socket)->read();
    if (!r) co_return make_error(r.error().message);
    co_return *r;
  };
  Result<WebSocketMessage> got = run_task(rt, client());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->data, "after the ping");
  ASSERT_EQ(first_from_client.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  Frame pong = first_from_client.get();
  EXPECT_EQ(pong.opcode, 0xA);
  EXPECT_EQ(pong.payload, "are you there");
}

struct KeyAndCertificate {
  std::string key_pem;
  std::string cert_pem;
};

// A self-signed certificate for the names in `alt_names` ("DNS:localhost").
KeyAndCertificate make_self_signed(const char* alt_names) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("sondrel test"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, alt_names);
  X509_add_ext(cert, san, -1);
  X509_EXTENSION_free(san);
  X509_sign(cert, key, EVP_sha256());

  auto to_pem = [](auto write) {
    BIO* bio = BIO_new(BIO_s_mem());
    write(bio);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(size));
    BIO_free(bio);
    return pem;
  };
  KeyAndCertificate out;
  out.key_pem = to_pem(
      [&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  out.cert_pem = to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// OpenSSL reads its default CA file from SSL_CERT_FILE, which lets a test choose what the
// "system store" trusts without weakening the client.
class ScopedTrustStore {
 public:
  explicit ScopedTrustStore(const std::string& pem) {
    path_ = std::filesystem::temp_directory_path() /
            ("sondrel-trust-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(path_) << pem;
    if (const char* old = ::getenv("SSL_CERT_FILE")) old_ = old;
    ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
  }
  ~ScopedTrustStore() {
    if (old_) {
      ::setenv("SSL_CERT_FILE", old_->c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_;
};

struct TlsServerSaw {
  bool handshake = false;
  std::string sni;
};

Task<TlsServerSaw> serve_tls_once(tcp::acceptor& acceptor, asio::ssl::context& context) {
  tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
  asio::ssl::stream<tcp::socket> tls(std::move(socket), context);
  boost::system::error_code ec;
  co_await tls.async_handshake(asio::ssl::stream_base::server,
                               asio::redirect_error(asio::use_awaitable, ec));
  TlsServerSaw saw;
  if (ec) co_return saw;
  saw.handshake = true;
  const char* sni = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name);
  saw.sni = sni ? sni : "";
  std::string head = co_await read_http_head(tls);
  std::string out = switching_protocols(head) + server_frame(0x1, "over tls");
  co_await asio::async_write(tls, asio::buffer(out), asio::use_awaitable);
  char byte;
  co_await asio::async_read(tls, asio::buffer(&byte, 1),
                            asio::redirect_error(asio::use_awaitable, ec));  // until it goes away
  co_return saw;
}

TEST(WebSocketConnect, VerifiesTheServersCertificateAndName) {
  KeyAndCertificate trusted = make_self_signed("DNS:localhost");
  KeyAndCertificate stranger = make_self_signed("DNS:localhost");
  ScopedTrustStore store(trusted.cert_pem);
  struct Case {
    std::string name;
    const KeyAndCertificate& server;
    std::string host;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"trusted and named", trusted, "localhost", true},
      {"trusted, other name", trusted, "127.0.0.1", false},
      {"untrusted", stranger, "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    asio::ssl::context context(asio::ssl::context::tls_server);
    context.use_certificate_chain(asio::buffer(c.server.cert_pem));
    context.use_private_key(asio::buffer(c.server.key_pem), asio::ssl::context::pem);
    tcp::acceptor acceptor(rt.executor(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::future<TlsServerSaw> server_saw = rt.spawn_future(serve_tls_once(acceptor, context));

    auto client = [&]() -> Task<Result<WebSocketMessage>> {
      auto socket = co_await connect_websocket(
          "wss://" + c.host + ":" + std::to_string(acceptor.local_endpoint().port()) + "/");
      if (!socket) co_return tl::unexpected(socket.error());
      Result<WebSocketMessage> r = co_await (*socket)->read();
      if (!r) co_return make_error(r.error().message);
      co_return *r;
    };
    Result<WebSocketMessage> got = run_task(rt, client());
    ASSERT_EQ(server_saw.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    TlsServerSaw saw = server_saw.get();
    if (c.succeeds) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->data, "over tls");
      EXPECT_EQ(saw.sni, "localhost");
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error().message, HasSubstr("TLS handshake"));
      EXPECT_THAT(got.error().message, HasSubstr("certificate verify failed"));
      EXPECT_FALSE(saw.handshake);
    }
  }
}

}  // namespace
}  // namespace sondrel
