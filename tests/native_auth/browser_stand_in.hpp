#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/url.hpp"
#include "loopback_client.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::native_auth::testing {

// The system browser as a sign-in test needs it: it loads the sign-in address from the broker
// peer, which, as the broker would once the provider is done, redirects to the application's
// loopback address with a code; the stand-in then requests that address and keeps the page.
class BrowserStandIn : public shell::UrlOpener {
 public:
  enum class Mode {
    kFollow,  // sign in
    kHold,    // leave the page open: the user never finishes
    kFail,    // no browser can be opened
  };

  ~BrowserStandIn() override {
    for (std::thread& t : threads_) t.join();
  }

  Result<void> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    if (mode == Mode::kFail) return make_error("no browser");
    if (mode == Mode::kFollow) threads_.emplace_back([this, u = std::string(url)] { follow(u); });
    return {};
  }
  Result<void> reveal_in_folder(std::string_view) override { return {}; }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  // What the loopback listener answered, one entry per finished sign-in page.
  std::vector<std::string> pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
  }

  Mode mode = Mode::kFollow;  // set before the sign-in starts

 private:
  static std::string target_of(const Url& url) {
    return url.path + (url.query ? "?" + *url.query : "");
  }
  static std::string host_of(const Url& url) {
    return url.host + (url.port ? ":" + std::to_string(*url.port) : "");
  }

  void follow(const std::string& url) {
    Result<Url> page = parse_url(url);
    if (!page || !page->port) return;
    LoopbackExchange broker =
        loopback_exchange(*page->port, browser_get(target_of(*page), host_of(*page)));
    const std::string marker = "\r\nLocation: ";
    size_t at = broker.received.find(marker);
    if (at == std::string::npos) return;
    size_t end = broker.received.find("\r\n", at + marker.size());
    Result<Url> redirect =
        parse_url(broker.received.substr(at + marker.size(), end - at - marker.size()));
    if (!redirect || !redirect->port) return;
    LoopbackExchange back =
        loopback_exchange(*redirect->port, browser_get(target_of(*redirect), host_of(*redirect)));
    std::lock_guard lock(mutex_);
    pages_.push_back(back.received);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> opened_;   // guarded by mutex_
  std::vector<std::string> pages_;    // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_; joined at destruction
};

// A fake shell whose URL opener is the browser stand-in.
class StandInShell : public shell::fake::FakeShell {
 public:
  StandInShell() : FakeShell({}, {}, {}, {}, {}, {}, {}) {}
  shell::UrlOpener* url_opener() override { return &browser; }
  BrowserStandIn browser;
};

}  // namespace sondrel::native_auth::testing
