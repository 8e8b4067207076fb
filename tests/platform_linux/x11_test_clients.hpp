#pragma once

// Small X clients for the X11 backend tests, each on a connection of its own: an application
// that owns a selection and serves it (or hangs), and a client that asks for a selection's
// targets. Include it after GoogleTest: Xlib's macros (None, Bool) break its templates.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/x11_errors.hpp"

namespace sondrel::platform::linux_desktop::testing {

using namespace std::chrono_literals;

// A selection no other test process uses, so tests can run side by side on one X server.
inline std::string test_selection_name(std::string_view test) {
  return "SONDREL_TEST_" + std::string(test) + "_" + std::to_string(::getpid());
}

inline Display* open_test_display() {
  Display* display = XOpenDisplay(nullptr);
  if (display != nullptr) ignore_x_errors_on(display);
  return display;
}

inline void close_test_display(Display* display) {
  stop_ignoring_x_errors_on(display);
  XCloseDisplay(display);
}

inline std::string atom_name(Display* display, Atom atom) {
  char* name = XGetAtomName(display, atom);
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

// Waits for the next event `accept` takes, handling every event with `handle` first; false when
// `timeout` passes first.
inline bool wait_for_event(Display* display, std::chrono::milliseconds timeout,
                           const std::function<bool(XEvent&)>& accept) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (accept(event)) return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// Another application's clipboard: takes the selection at construction and serves `targets`
// (larger ones incrementally) on a thread of its own, or, with `answers` false, never answers.
class TestSelectionOwner {
 public:
  struct Target {
    std::string name;
    std::string bytes;
  };

  TestSelectionOwner(const std::string& selection, std::vector<Target> targets, bool answers = true)
      : display_(open_test_display()), targets_(std::move(targets)) {
    selection_ = XInternAtom(display_, selection.c_str(), False);
    targets_atom_ = XInternAtom(display_, "TARGETS", False);
    incr_ = XInternAtom(display_, "INCR", False);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, selection_, window_, CurrentTime);
    XSync(display_, False);
    owns_ = XGetSelectionOwner(display_, selection_) == window_;
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this, answers] { answers ? serve() : hang(); });
  }

  ~TestSelectionOwner() {
    const uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
    ::close(stop_fd_);
    XDestroyWindow(display_, window_);
    close_test_display(display_);
  }

  bool took_selection() const { return owns_; }
  Window window() const { return window_; }

 private:
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    const std::string* bytes;
    size_t offset;
  };
  static constexpr size_t kChunk = 64 * 1024;

  bool stop_requested(int timeout_ms) {
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    ::poll(fds, 2, timeout_ms);
    return (fds[1].revents & POLLIN) != 0;
  }

  void hang() {
    while (!stop_requested(-1)) {
    }
  }

  void serve() {
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == SelectionRequest) answer(event.xselectionrequest);
        if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
          send_chunk(event.xproperty);
        }
      }
      XFlush(display_);
      if (stop_requested(-1)) return;
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    if (request.target == targets_atom_) {
      std::vector<long> atoms = {static_cast<long>(targets_atom_)};
      for (const Target& target : targets_) {
        atoms.push_back(static_cast<long>(XInternAtom(display_, target.name.c_str(), False)));
      }
      XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      reply.xselection.property = request.property;
    }
    for (const Target& target : targets_) {
      if (XInternAtom(display_, target.name.c_str(), False) != request.target) continue;
      if (target.bytes.size() <= kChunk) {
        XChangeProperty(display_, request.requestor, request.property, request.target, 8,
                        PropModeReplace,
                        reinterpret_cast<const unsigned char*>(target.bytes.data()),
                        static_cast<int>(target.bytes.size()));
      } else {
        XSelectInput(display_, request.requestor, PropertyChangeMask);
        long size = static_cast<long>(target.bytes.size());
        XChangeProperty(display_, request.requestor, request.property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers_.push_back(
            {request.requestor, request.property, request.target, &target.bytes, 0});
      }
      reply.xselection.property = request.property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  void send_chunk(const XPropertyEvent& event) {
    for (auto transfer = transfers_.begin(); transfer != transfers_.end(); ++transfer) {
      if (transfer->requestor != event.window || transfer->property != event.atom) continue;
      const size_t size = std::min(kChunk, transfer->bytes->size() - transfer->offset);
      XChangeProperty(
          display_, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
          reinterpret_cast<const unsigned char*>(transfer->bytes->data() + transfer->offset),
          static_cast<int>(size));
      transfer->offset += size;
      if (size == 0) transfers_.erase(transfer);
      return;
    }
  }

  Display* display_;
  std::vector<Target> targets_;
  Atom selection_ = None, targets_atom_ = None, incr_ = None;
  Window window_ = None;
  bool owns_ = false;
  int stop_fd_ = -1;
  std::vector<Transfer> transfers_;  // serving thread only
  std::thread thread_;
};

// A client that pastes: asks the selection's owner for targets, as X programs do, on the calling
// thread.
class TestRequestor {
 public:
  struct Received {
    std::string type{};
    std::string bytes{};
  };

  explicit TestRequestor(const std::string& selection) : display_(open_test_display()) {
    selection_ = XInternAtom(display_, selection.c_str(), False);
    property_ = XInternAtom(display_, "TEST_PASTE", False);
    incr_ = XInternAtom(display_, "INCR", False);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
    XSync(display_, False);
  }

  ~TestRequestor() {
    XDestroyWindow(display_, window_);
    close_test_display(display_);
  }

  Window owner() { return XGetSelectionOwner(display_, selection_); }

  // The target's data, or none when the owner refuses it or does not answer in time.
  std::optional<Received> request(const std::string& target,
                                  std::chrono::milliseconds timeout = 10s) {
    const Atom target_atom = XInternAtom(display_, target.c_str(), False);
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, selection_, target_atom, property_, window_, CurrentTime);
    XFlush(display_);
    std::optional<Atom> answered;
    if (!wait_for_event(display_, timeout, [&](XEvent& event) {
          if (event.type != SelectionNotify || event.xselection.target != target_atom) {
            return false;
          }
          answered = event.xselection.property;
          return true;
        })) {
      return std::nullopt;
    }
    if (*answered == None) return std::nullopt;
    Received got = take();
    if (got.type != "INCR") return got;
    Received whole;
    for (;;) {
      if (!wait_for_event(display_, timeout, [&](XEvent& event) {
            return event.type == PropertyNotify && event.xproperty.atom == property_ &&
                   event.xproperty.state == PropertyNewValue;
          })) {
        return std::nullopt;
      }
      Received chunk = take();
      if (chunk.bytes.empty()) return whole;
      whole.type = chunk.type;
      whole.bytes += chunk.bytes;
    }
  }

  std::vector<std::string> targets() {
    std::vector<std::string> names;
    auto got = request("TARGETS");
    if (!got) return names;
    const auto* atoms = reinterpret_cast<const long*>(got->bytes.data());
    for (size_t i = 0; i < got->bytes.size() / sizeof(long); ++i) {
      names.push_back(atom_name(display_, static_cast<Atom>(atoms[i])));
    }
    return names;
  }

 private:
  // Reads and deletes the paste property; format-32 items come back as an array of longs.
  Received take() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property_, 0, 1 << 24, True, AnyPropertyType, &type,
                       &format, &count, &after, &data);
    Received got{.type = type == None ? "" : atom_name(display_, type)};
    if (data != nullptr) {
      const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
      got.bytes.assign(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    return got;
  }

  Display* display_;
  Atom selection_ = None, property_ = None, incr_ = None;
  Window window_ = None;
};

}  // namespace sondrel::platform::linux_desktop::testing
