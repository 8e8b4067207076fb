#include "native_auth/sign_in_callback.hpp"

#include "base/url.hpp"
#include "native_auth/credential_store.hpp"

namespace sondrel::native_auth {
namespace {

constexpr std::string_view kCallbackPath = "/auth/callback";

// Inline, so that the page needs nothing from the network.
constexpr std::string_view kLogoSvg =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="56" height="56" viewBox="0 0 56 56" )svg"
    R"svg(role="img" aria-label="Sondrel"><rect width="56" height="56" rx="14" )svg"
    R"svg(fill="var(--accent)"/><path d="M18 22h4v12h-4zM26 16h4v24h-4zM34 20h4v16h-4z" )svg"
    R"svg(fill="#fff"/></svg>)svg";

constexpr std::string_view kLogoPlaceholder = "{{logo}}";

constexpr std::string_view kPageTemplate = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="no-referrer">
<title>{{title}}</title>
<style>
:root { color-scheme: light dark; --accent: {{accent}}; --tint: {{tint}}; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  font-family: system-ui, -apple-system, "Segoe UI", sans-serif; background: #f5f5f7; color: #1d1d1f; }
@media (prefers-color-scheme: dark) { body { background: #1c1c1e; color: #f5f5f7; }
  .card { background: #2c2c2e; } }
.card { max-width: 420px; padding: 32px; border-radius: 18px; background: #fff; text-align: center;
  box-shadow: 0 8px 30px rgba(0, 0, 0, 0.12); border-top: 4px solid var(--accent); }
.eyebrow { font-size: 12px; letter-spacing: 0.08em; text-transform: uppercase; opacity: 0.7; }
.status { display: inline-block; margin: 12px 0; padding: 6px 12px; border-radius: 999px;
  background: var(--tint); color: var(--accent); font-size: 13px; }
.fine { font-size: 12px; opacity: 0.7; }
button { margin-top: 16px; padding: 10px 18px; border: 0; border-radius: 10px; font-size: 15px;
  background: var(--accent); color: #fff; cursor: pointer; }
#hint { font-size: 12px; margin-top: 12px; opacity: 0.8; }
</style>
</head>
<body>
<main class="card">
{{logo}}
<div class="eyebrow">Sondrel account</div>
<h1>{{heading}}</h1>
<p>{{lead}}</p>
<div class="status">This window is no longer needed.</div>
<p class="fine">{{fine}}</p>
<button id="close" type="button">Close window</button>
<div id="hint" hidden></div>
</main>
<script>
document.getElementById("close").addEventListener("click", function () {
  window.close();
  window.open("", "_self");
  window.close();
  setTimeout(function () {
    var apple = /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
    var hint = document.getElementById("hint");
    hint.textContent = "Your browser may block closing this tab automatically." +
      (apple ? " Press \u2318W or choose File \u2192 Close Tab."
             : " Press Ctrl+W or close this tab from the menu.");
    hint.hidden = false;
  }, 250);
});
</script>
</body>
</html>
)html";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Task<std::optional<std::string>> read_request_head(RawConnection& connection, Clock& clock,
                                                   std::optional<Clock::SteadyTime> deadline) {
  std::string head;
  while (!request_head_complete(head)) {
    RawConnection::Timeout limit;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock.steady_now());
      if (left.count() <= 0) co_return std::nullopt;
      limit = left;
    }
    Result<std::string> byte = co_await connection.read_some(1, limit);
    if (!byte || byte->empty()) co_return std::nullopt;
    head += *byte;
  }
  co_return head;
}

std::string sign_in_result_page(bool succeeded) {
  std::string page(kPageTemplate);
  replace_all(page, kLogoPlaceholder, kLogoSvg);
  replace_all(page, "{{title}}",
              succeeded ? "Sondrel — Signed in" : "Sondrel — Sign-in didn't finish");
  replace_all(page, "{{heading}}", succeeded ? "Signed in successfully" : "Sign-in didn't finish");
  replace_all(page, "{{lead}}",
              succeeded
                  ? "Your account is connected and Sondrel is ready. You can return to the "
                    "app now."
                  : "Sondrel couldn't finish signing you in. Return to the app and try again.");
  replace_all(page, "{{fine}}",
              succeeded ? "If Sondrel is already open, you can safely close this tab or switch "
                          "back to the app."
                        : "You can safely close this tab. Nothing was changed in your account.");
  replace_all(page, "{{accent}}", succeeded ? "#34c759" : "#ff9f0a");
  replace_all(page, "{{tint}}", succeeded ? "rgba(52, 199, 89, 0.15)" : "rgba(255, 159, 10, 0.15)");
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: text/html; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(page.size()) +
         "\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; script-src "
         "'unsafe-inline'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
         "Connection: close\r\n"
         "\r\n" +
         page;
}

CallbackHandoff::CallbackHandoff() {
  auto [sender, receiver] = OneShot<SignInCallback>::make();
  sender_.emplace(std::move(sender));
  receiver_.emplace(std::move(receiver));
}

bool CallbackHandoff::offer(SignInCallback callback) {
  std::optional<OneShot<SignInCallback>::Sender> sender;
  {
    std::lock_guard lock(mutex_);
    sender = std::move(sender_);
    sender_.reset();
  }
  if (!sender) return false;
  return sender->send(std::move(callback));
}

Task<Result<SignInCallback>> CallbackHandoff::wait(std::stop_token stop) {
  co_return co_await receiver_->receive(std::move(stop));
}

void CallbackHandoff::close() {
  std::optional<OneShot<SignInCallback>::Sender> sender;
  std::lock_guard lock(mutex_);
  sender = std::move(sender_);
  sender_.reset();
}

Task<void> send_loopback_reply(RawConnection& connection, std::string reply,
                               std::chrono::milliseconds limit) {
  Result<void> written = co_await connection.write_all(std::move(reply), limit);
  if (written) connection.shutdown_send();
}

Task<void> serve_sign_in_callback(RawConnection connection, Clock& clock, std::string expected_host,
                                  std::string expected_state,
                                  std::shared_ptr<CallbackHandoff> handoff) {
  Clock::SteadyTime deadline = clock.steady_now() + kCallbackReadLimit;
  std::optional<std::string> head = co_await read_request_head(connection, clock, deadline);
  std::optional<std::string> code;
  if (head) code = parse_sign_in_callback(*head, expected_host, expected_state);
  if (code) {
    // A late or second callback is closed unanswered: the first one is being served.
    handoff->offer(SignInCallback{std::move(*code), std::move(connection)});
    co_return;
  }
  co_await send_loopback_reply(connection, std::string(kBadRequestReply), kBadRequestWriteLimit);
  connection.close();
}

namespace {

// What every connection handler of one listener shares; the host is known once bound.
struct ListenerContext {
  Clock* clock = nullptr;
  std::string expected_state;
  std::shared_ptr<CallbackHandoff> handoff;
  std::mutex mutex;
  std::string expected_host;  // guarded by mutex

  std::string host() {
    std::lock_guard lock(mutex);
    return expected_host;
  }
};

std::string loopback_host(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// Closed without a reply: nothing is said to another machine.
Task<void> refuse_connection(RawConnection connection) {
  connection.close();
  co_return;
}

}  // namespace

Result<std::unique_ptr<SignInListener>> SignInListener::open(Runtime& runtime, Clock& clock,
                                                             std::string expected_state) {
  auto context = std::make_shared<ListenerContext>();
  context->clock = &clock;
  context->expected_state = std::move(expected_state);
  context->handoff = std::make_shared<CallbackHandoff>();
  auto handler = [context](RawConnection connection) -> Task<void> {
    // A listener on 127.0.0.1 can still be reached from elsewhere through a forwarded port, and
    // such a peer must not deliver a sign-in.
    if (!is_loopback_ip_literal(connection.peer_address())) {
      return refuse_connection(std::move(connection));
    }
    return serve_sign_in_callback(std::move(connection), *context->clock, context->host(),
                                  context->expected_state, context->handoff);
  };
  Result<std::unique_ptr<LoopbackAcceptor>> acceptor =
      LoopbackAcceptor::open(runtime.executor(), 0, std::move(handler));
  if (!acceptor || (*acceptor)->port() < 1024) {
    return make_error(std::string(kNativeAuthUnavailable));
  }
  {
    std::lock_guard lock(context->mutex);
    context->expected_host = loopback_host((*acceptor)->port());
  }
  return std::unique_ptr<SignInListener>(
      new SignInListener(std::move(*acceptor), context->handoff));
}

SignInListener::SignInListener(std::unique_ptr<LoopbackAcceptor> acceptor,
                               std::shared_ptr<CallbackHandoff> handoff)
    : acceptor_(std::move(acceptor)), handoff_(std::move(handoff)) {}

SignInListener::~SignInListener() {
  acceptor_->stop();
  handoff_->close();
}

std::string SignInListener::expected_host() const { return loopback_host(port()); }

std::string SignInListener::redirect_uri() const {
  return "http://" + expected_host() + std::string(kCallbackPath);
}

Task<Result<SignInCallback>> SignInListener::await_sign_in_callback(std::stop_token stop) {
  co_return co_await handoff_->wait(std::move(stop));
}

}  // namespace sondrel::native_auth
