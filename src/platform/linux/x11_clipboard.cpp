#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "platform/linux/x11_errors.hpp"
#include "rich_text/cf_html.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An incremental transfer to a requestor that makes no progress for this long is given up.
constexpr std::chrono::seconds kTransferTimeout{5};
// Conversions cycle through this many properties of our window, so a late answer to a request
// that was given up cannot land in the property of the next one.
constexpr size_t kPropertyCount = 8;
constexpr size_t kLargestChunk = 256 * 1024;

constexpr std::string_view kUtf8String = "UTF8_STRING";
constexpr std::string_view kTextPlainUtf8 = "text/plain;charset=utf-8";
constexpr std::string_view kLatin1String = "STRING";
constexpr std::string_view kTextHtml = "text/html";
constexpr std::string_view kTextRtf = "text/rtf";
constexpr std::string_view kApplicationRtf = "application/rtf";

// Targets that describe the selection instead of holding its content.
constexpr std::string_view kMetaTargets[] = {"TARGETS",          "MULTIPLE",       "TIMESTAMP",
                                             "SAVE_TARGETS",     "DELETE",         "INCR",
                                             "INSERT_SELECTION", "INSERT_PROPERTY"};

bool is_meta_target(std::string_view name) {
  return std::find(std::begin(kMetaTargets), std::end(kMetaTargets), name) !=
         std::end(kMetaTargets);
}

std::string_view without_trailing_nuls(std::string_view bytes) {
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  return bytes;
}

std::optional<std::string> utf8_text(std::string_view bytes) {
  bytes = without_trailing_nuls(bytes);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (char c : without_trailing_nuls(bytes)) append_utf8(out, static_cast<unsigned char>(c));
  return out;
}

// Browsers have offered "text/html" as UTF-16 with a byte-order mark.
std::optional<std::string> html_text(std::string_view bytes) {
  const bool little = bytes.starts_with("\xff\xfe");
  const bool big = bytes.starts_with("\xfe\xff");
  if (!little && !big) return utf8_text(bytes);
  std::u16string units;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(little ? (a | b << 8) : (a << 8 | b)));
  }
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  auto text = utf16_to_utf8(units);
  if (!text) return std::nullopt;
  return std::move(*text);
}

const ClipboardFormatData* find_format(const std::vector<ClipboardFormatData>& formats,
                                       std::string_view name) {
  for (const ClipboardFormatData& format : formats) {
    if (format.format == name) return &format;
  }
  return nullptr;
}

ClipboardContents contents_from(const std::vector<ClipboardFormatData>& formats) {
  ClipboardContents contents;
  for (std::string_view name : {kUtf8String, kTextPlainUtf8}) {
    if (const ClipboardFormatData* format = find_format(formats, name)) {
      contents.text = utf8_text(format->bytes);
      break;
    }
  }
  if (!contents.text) {
    if (const ClipboardFormatData* format = find_format(formats, kLatin1String)) {
      contents.text = latin1_to_utf8(format->bytes);
    }
  }
  if (const ClipboardFormatData* format = find_format(formats, kTextHtml)) {
    if (auto fragment = html_text(format->bytes)) {
      contents.html = rich_text::build_cf_html(*fragment);
    }
  }
  for (std::string_view name : {kTextRtf, kApplicationRtf}) {
    if (const ClipboardFormatData* format = find_format(formats, name)) {
      contents.rtf = utf8_text(format->bytes);
      break;
    }
  }
  return contents;
}

std::vector<ClipboardFormatData> formats_from(const ClipboardContents& contents) {
  std::vector<ClipboardFormatData> formats;
  if (contents.text) {
    formats.push_back({.format = std::string(kUtf8String), .bytes = *contents.text});
    formats.push_back({.format = std::string(kTextPlainUtf8), .bytes = *contents.text});
  }
  if (contents.html) {
    // A payload without a readable header is offered as it is rather than not at all.
    auto fragment = rich_text::read_cf_html_fragment(*contents.html);
    formats.push_back(
        {.format = std::string(kTextHtml), .bytes = fragment ? *fragment : *contents.html});
  }
  if (contents.rtf) formats.push_back({.format = std::string(kTextRtf), .bytes = *contents.rtf});
  return formats;
}

tl::unexpected<Error> busy(std::string_view why) {
  return make_error("Clipboard remained busy: " + std::string(why));
}

}  // namespace

// Everything that touches the display. Members below `thread-owned` are used on the thread only.
class X11Clipboard::Connection {
 public:
  using Formats = std::vector<ClipboardFormatData>;
  // What a read kept, and how many formats it left out for the byte limit.
  struct Fetched {
    Formats formats;
    size_t left_out = 0;
  };

  Connection(Display* display, int xfixes_event_base, const std::string& selection,
             milliseconds answer_timeout)
      : display_(display),
        xfixes_event_base_(xfixes_event_base),
        answer_timeout_(answer_timeout),
        wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    clipboard_ = intern(selection.c_str());
    targets_ = intern("TARGETS");
    timestamp_ = intern("TIMESTAMP");
    incr_ = intern("INCR");
    time_probe_ = intern("SONDREL_TIME_PROBE");
    for (size_t i = 0; i < kPropertyCount; ++i) {
      properties_.push_back(intern(("SONDREL_SELECTION_" + std::to_string(i)).c_str()));
    }
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
    XFixesSelectSelectionInput(display_, window_, clipboard_,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    const long max_request = XExtendedMaxRequestSize(display_) != 0
                                 ? XExtendedMaxRequestSize(display_)
                                 : XMaxRequestSize(display_);
    chunk_ = std::min(kLargestChunk, static_cast<size_t>(max_request) * 4 - 1024);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }

  ~Connection() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
    XDestroyWindow(display_, window_);
    stop_ignoring_x_errors_on(display_);
    XCloseDisplay(display_);
    ::close(wake_fd_);
  }

  uint32_t sequence() const { return sequence_.load(); }

  // The formats of the current owner: every one when `everything`, else the text, HTML and RTF.
  Result<Fetched> fetch(bool everything, size_t byte_limit) {
    std::promise<Result<Fetched>> promise;
    auto result = promise.get_future();
    ReadJob job{everything, byte_limit,
                [&promise](Result<Fetched> fetched) { promise.set_value(std::move(fetched)); }};
    if (!submit([this, job = std::move(job)]() mutable { reads_.push_back(std::move(job)); })) {
      return make_error("The X11 clipboard is closed");
    }
    return result.get();
  }

  // Makes this window the owner of `formats`; none empties the clipboard.
  Result<void> own(Formats formats) {
    std::promise<Result<void>> promise;
    auto result = promise.get_future();
    if (!submit([&] { promise.set_value(take_ownership(std::move(formats))); })) {
      return make_error("The X11 clipboard is closed");
    }
    return result.get();
  }

 private:
  struct ReadJob {
    bool everything = false;
    size_t byte_limit = 0;
    std::function<void(Result<Fetched>)> done;
  };
  struct Received {
    Atom target = None;
    Atom type = None;
    std::string bytes;
  };
  struct ActiveRead {
    ReadJob job{};
    bool listing = true;  // waiting for the owner's TARGETS
    std::vector<Atom> queue{};
    size_t next = 0;
    Atom target = None;
    Atom property = None;
    bool incremental = false;
    Atom incremental_type = None;
    std::string incremental_bytes{};
    SteadyClock::time_point deadline{};
    std::vector<Received> received{};
    size_t used = 0;
    size_t left_out = 0;  // formats dropped for the byte limit
    size_t remaining() const { return job.byte_limit - used; }
  };
  struct Served {
    Atom target = None;
    Atom type = None;
    ClipboardFormatData data;
  };
  struct Ownership {
    std::shared_ptr<const std::vector<Served>> formats;
    Time acquired = CurrentTime;
  };
  struct Transfer {  // an incremental send to one requestor's property
    Window requestor = None;
    Atom property = None;
    std::shared_ptr<const std::vector<Served>> formats;
    size_t index = 0;
    size_t offset = 0;
    SteadyClock::time_point deadline;
  };
  struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes{};                 // format 8
    std::vector<unsigned long> items{};  // format 32
    bool too_big = false;
  };

  Atom intern(const char* name) { return XInternAtom(display_, name, False); }

  std::string atom_name(Atom atom) {
    char* name = XGetAtomName(display_, atom);
    if (name == nullptr) return {};
    std::string out(name);
    XFree(name);
    return out;
  }

  bool submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      jobs_.push_back(std::move(job));
    }
    wake();
    return true;
  }

  void wake() {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }

  void run() {
    ::pthread_setname_np(::pthread_self(), "x11-clipboard");
    const int x_fd = ConnectionNumber(display_);
    for (;;) {
      std::deque<std::function<void()>> jobs;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
        stopping = stopping_;
      }
      for (auto& job : jobs) job();
      if (stopping) break;
      drain_events();
      if (!active_ && !reads_.empty()) {
        ReadJob job = std::move(reads_.front());
        reads_.pop_front();
        start_read(std::move(job));
        continue;
      }
      expire(SteadyClock::now());
      XFlush(display_);
      if (XPending(display_) > 0) continue;

      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      ::poll(fds, 2, poll_timeout_ms());
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!::read(wake_fd_, &count, sizeof count);
      }
    }
    if (active_) finish_read(make_error("The X11 clipboard is closed"));
    for (ReadJob& job : reads_) job.done(make_error("The X11 clipboard is closed"));
    reads_.clear();
  }

  int poll_timeout_ms() const {
    std::optional<SteadyClock::time_point> soonest;
    auto consider = [&](SteadyClock::time_point t) {
      if (!soonest || t < *soonest) soonest = t;
    };
    if (active_) consider(active_->deadline);
    for (const Transfer& transfer : transfers_) consider(transfer.deadline);
    if (!soonest) return -1;
    const auto left = std::chrono::ceil<milliseconds>(*soonest - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
  }

  void drain_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  void handle(XEvent& event) {
    switch (event.type) {
      case SelectionRequest:
        serve(event.xselectionrequest);
        return;
      case SelectionClear:
        if (event.xselectionclear.selection == clipboard_) owned_.reset();
        return;
      case SelectionNotify:
        on_selection_notify(event.xselection);
        return;
      case PropertyNotify:
        on_property(event.xproperty);
        return;
      default:
        break;
    }
    if (event.type == xfixes_event_base_ + XFixesSelectionNotify) {
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection != clipboard_) return;
      // Our own changes were counted when they were made.
      const bool ours = notify.subtype == XFixesSetSelectionOwnerNotify &&
                        (notify.owner == window_ ||
                         (notify.owner == None && notify.selection_timestamp == emptied_at_));
      if (!ours) sequence_.fetch_add(1);
    }
  }

  // A server time stamp, from the change of a property on our window.
  Time server_time() {
    XChangeProperty(display_, window_, time_probe_, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(
        display_, &event,
        [](Display*, XEvent* e, XPointer arg) -> Bool {
          const auto* self = reinterpret_cast<const Connection*>(arg);
          return e->type == PropertyNotify && e->xproperty.window == self->window_ &&
                 e->xproperty.atom == self->time_probe_;
        },
        reinterpret_cast<XPointer>(this));
    return event.xproperty.time;
  }

  Result<void> take_ownership(Formats formats) {
    // Changes that happened before this write are counted before it, not after.
    XSync(display_, False);
    drain_events();
    const Time now = server_time();
    if (formats.empty()) {
      XSetSelectionOwner(display_, clipboard_, None, now);
      emptied_at_ = now;
      owned_.reset();
    } else {
      auto served = std::make_shared<std::vector<Served>>();
      for (ClipboardFormatData& format : formats) {
        const Atom target = intern(format.format.c_str());
        const Atom type = format.type.empty() ? target : intern(format.type.c_str());
        served->push_back({target, type, std::move(format)});
      }
      XSetSelectionOwner(display_, clipboard_, window_, now);
      if (XGetSelectionOwner(display_, clipboard_) != window_) {
        return busy("another X client kept the clipboard");
      }
      owned_ = Ownership{std::move(served), now};
    }
    sequence_.fetch_add(1);
    return {};
  }

  // Serving our own selection.

  void serve(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = display_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // Obsolete requestors name no property: the target stands in for it.
    const Atom property = request.property != None ? request.property : request.target;
    if (request.selection == clipboard_ && request.owner == window_ && owned_ &&
        answer(request.requestor, property, request.target)) {
      reply.xselection.property = property;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  }

  bool answer(Window requestor, Atom property, Atom target) {
    const std::vector<Served>& formats = *owned_->formats;
    if (target == targets_) {
      std::vector<long> atoms = {static_cast<long>(targets_), static_cast<long>(timestamp_)};
      for (const Served& served : formats) atoms.push_back(static_cast<long>(served.target));
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()),
                      static_cast<int>(atoms.size()));
      return true;
    }
    if (target == timestamp_) {
      const long acquired = static_cast<long>(owned_->acquired);
      XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&acquired), 1);
      return true;
    }
    for (size_t i = 0; i < formats.size(); ++i) {
      const Served& served = formats[i];
      if (served.target != target) continue;
      const std::string& bytes = served.data.bytes;
      if (bytes.size() <= chunk_) {
        XChangeProperty(display_, requestor, property, served.type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
        return true;
      }
      // Too large for one request: announce the size, then send a chunk each time the requestor
      // deletes the property.
      XSelectInput(display_, requestor, PropertyChangeMask);
      const long size = static_cast<long>(bytes.size());
      XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      transfers_.push_back(
          {requestor, property, owned_->formats, i, 0, SteadyClock::now() + kTransferTimeout});
      return true;
    }
    return false;
  }

  void continue_transfer(const XPropertyEvent& event) {
    for (auto transfer = transfers_.begin(); transfer != transfers_.end(); ++transfer) {
      if (transfer->requestor != event.window || transfer->property != event.atom) continue;
      const Served& served = (*transfer->formats)[transfer->index];
      const std::string& bytes = served.data.bytes;
      const size_t size = std::min(chunk_, bytes.size() - transfer->offset);
      XChangeProperty(display_, transfer->requestor, transfer->property, served.type, 8,
                      PropModeReplace,
                      reinterpret_cast<const unsigned char*>(bytes.data() + transfer->offset),
                      static_cast<int>(size));
      transfer->offset += size;
      transfer->deadline = SteadyClock::now() + kTransferTimeout;
      if (size == 0) end_transfer(transfer);  // the empty chunk was the last one
      return;
    }
  }

  void end_transfer(std::vector<Transfer>::iterator transfer) {
    const Window requestor = transfer->requestor;
    transfers_.erase(transfer);
    const bool still_used =
        std::any_of(transfers_.begin(), transfers_.end(),
                    [&](const Transfer& t) { return t.requestor == requestor; });
    if (!still_used) XSelectInput(display_, requestor, NoEventMask);
  }

  // Reading another owner's selection.

  void start_read(ReadJob job) {
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) {
      job.done(Fetched{});
      return;
    }
    if (owner == window_ && owned_) {
      Fetched fetched;
      size_t used = 0;
      for (const Served& served : *owned_->formats) {
        if (served.data.bytes.size() > job.byte_limit - used) {
          ++fetched.left_out;
          continue;
        }
        used += served.data.bytes.size();
        fetched.formats.push_back(served.data);
      }
      job.done(std::move(fetched));
      return;
    }
    active_ = ActiveRead{.job = std::move(job)};
    convert(targets_);
  }

  void convert(Atom target) {
    next_property_ = (next_property_ + 1) % properties_.size();
    active_->target = target;
    active_->property = properties_[next_property_];
    active_->incremental = false;
    active_->incremental_bytes.clear();
    XDeleteProperty(display_, window_, active_->property);
    XConvertSelection(display_, clipboard_, target, active_->property, window_, CurrentTime);
    active_->deadline = SteadyClock::now() + answer_timeout_;
  }

  // Reads and deletes one of our window's properties; none when it is missing.
  std::optional<Property> take_property(Atom property, size_t byte_limit) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, property, 0, 0, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
      return std::nullopt;
    }
    if (data) XFree(data);
    if (type == None) return std::nullopt;
    Property out{.type = type, .format = format};
    if (format == 8 && after > byte_limit) {
      XDeleteProperty(display_, window_, property);
      out.too_big = true;
      return out;
    }
    data = nullptr;
    if (XGetWindowProperty(display_, window_, property, 0, static_cast<long>(after / 4 + 1), True,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
      return std::nullopt;
    }
    if (data != nullptr) {
      if (format == 8) {
        out.bytes.assign(reinterpret_cast<const char*>(data), count);
      } else if (format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        out.items.assign(items, items + count);
      }
      XFree(data);
    }
    out.type = type;
    out.format = format;
    return out;
  }

  void on_selection_notify(const XSelectionEvent& event) {
    if (!active_ || active_->incremental || event.requestor != window_ ||
        event.selection != clipboard_ || event.target != active_->target) {
      return;
    }
    if (event.property == None) {
      refused();
      return;
    }
    std::optional<Property> got = take_property(active_->property, active_->remaining());
    if (!got) {
      refused();
      return;
    }
    if (got->too_big) {
      ++active_->left_out;
      fetch_next();
      return;
    }
    if (got->type == incr_) {
      // The property was deleted on reading, which asks the owner for the first chunk.
      const size_t announced = got->items.empty() ? 0 : got->items.front();
      if (announced > active_->remaining()) {
        ++active_->left_out;
        fetch_next();
        return;
      }
      active_->incremental = true;
      active_->deadline = SteadyClock::now() + answer_timeout_;
      return;
    }
    accept(std::move(*got));
  }

  void on_property(const XPropertyEvent& event) {
    if (event.window != window_) {
      if (event.state == PropertyDelete) continue_transfer(event);
      return;
    }
    if (event.state != PropertyNewValue) return;
    const bool ours =
        std::find(properties_.begin(), properties_.end(), event.atom) != properties_.end();
    if (!ours) return;
    if (!active_ || !active_->incremental || event.atom != active_->property) {
      // A chunk of a transfer given up: deleting it lets its owner finish.
      if (!active_ || event.atom != active_->property) {
        XDeleteProperty(display_, window_, event.atom);
      }
      return;
    }
    const size_t room = active_->remaining() - active_->incremental_bytes.size();
    std::optional<Property> got = take_property(event.atom, room);
    if (!got) return;
    if (got->too_big || got->bytes.size() > room) {
      ++active_->left_out;
      fetch_next();
      return;
    }
    if (got->bytes.empty()) {
      Property whole{.type = active_->incremental_type,
                     .format = 8,
                     .bytes = std::move(active_->incremental_bytes)};
      active_->incremental = false;
      accept(std::move(whole));
      return;
    }
    active_->incremental_type = got->type;
    active_->incremental_bytes += got->bytes;
    active_->deadline = SteadyClock::now() + answer_timeout_;
  }

  void refused() {
    if (active_->listing) {
      // An owner without TARGETS may still convert the usual formats.
      active_->listing = false;
      for (std::string_view name : {kUtf8String, kLatin1String, kTextHtml, kTextRtf}) {
        active_->queue.push_back(intern(std::string(name).c_str()));
      }
    }
    fetch_next();
  }

  void accept(Property got) {
    if (active_->listing) {
      active_->listing = false;
      plan_fetches(got.items);
    } else if (got.format == 8 && got.bytes.size() <= active_->remaining()) {
      active_->used += got.bytes.size();
      active_->received.push_back({active_->target, got.type, std::move(got.bytes)});
    } else if (got.format == 8) {
      ++active_->left_out;
    }
    fetch_next();
  }

  void plan_fetches(const std::vector<unsigned long>& offered_items) {
    std::vector<std::pair<Atom, std::string>> offered;
    for (unsigned long item : offered_items) {
      const Atom atom = static_cast<Atom>(item);
      if (atom == None) continue;
      if (std::any_of(offered.begin(), offered.end(),
                      [&](const auto& o) { return o.first == atom; }))
        continue;
      std::string name = atom_name(atom);
      if (is_meta_target(name)) continue;
      offered.emplace_back(atom, std::move(name));
    }
    auto queue_named = [&](std::string_view name) {
      for (const auto& [atom, offered_name] : offered) {
        if (offered_name != name) continue;
        if (std::find(active_->queue.begin(), active_->queue.end(), atom) == active_->queue.end())
          active_->queue.push_back(atom);
        return true;
      }
      return false;
    };
    if (active_->job.everything) {
      for (std::string_view name : {kUtf8String, kTextPlainUtf8, kTextHtml, kTextRtf}) {
        queue_named(name);
      }
      for (const auto& entry : offered) queue_named(entry.second);
      return;
    }
    (void)(queue_named(kUtf8String) || queue_named(kTextPlainUtf8) || queue_named(kLatin1String));
    queue_named(kTextHtml);
    (void)(queue_named(kTextRtf) || queue_named(kApplicationRtf));
  }

  void fetch_next() {
    if (active_->next < active_->queue.size()) {
      convert(active_->queue[active_->next++]);
      return;
    }
    Fetched fetched{.left_out = active_->left_out};
    for (Received& received : active_->received) {
      fetched.formats.push_back(
          {.format = atom_name(received.target),
           .type = received.type == received.target ? "" : atom_name(received.type),
           .bytes = std::move(received.bytes)});
    }
    finish_read(std::move(fetched));
  }

  void finish_read(Result<Fetched> result) {
    ReadJob job = std::move(active_->job);
    active_.reset();
    job.done(std::move(result));
  }

  void expire(SteadyClock::time_point now) {
    if (active_ && now >= active_->deadline) {
      if (active_->listing) {
        finish_read(busy("the clipboard owner did not answer within " +
                         std::to_string(answer_timeout_.count()) + " ms"));
      } else {
        // The owner stopped answering: keep what arrived and ask for nothing more; the formats
        // not fetched count as left out.
        active_->left_out += active_->queue.size() - active_->next + 1;
        active_->queue.resize(active_->next);
        fetch_next();
      }
    }
    for (auto transfer = transfers_.begin(); transfer != transfers_.end();) {
      if (now < transfer->deadline) {
        ++transfer;
        continue;
      }
      const Window requestor = transfer->requestor;
      transfer = transfers_.erase(transfer);
      if (std::none_of(transfers_.begin(), transfers_.end(),
                       [&](const Transfer& t) { return t.requestor == requestor; })) {
        XSelectInput(display_, requestor, NoEventMask);
      }
    }
  }

  Display* const display_;
  const int xfixes_event_base_;
  const milliseconds answer_timeout_;
  const int wake_fd_;
  Window window_ = None;
  Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None, time_probe_ = None;
  std::vector<Atom> properties_;
  size_t chunk_ = kLargestChunk;
  std::atomic<uint32_t> sequence_{1};

  std::mutex mutex_;  // guards jobs_ and stopping_
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;

  // Thread-owned.
  std::optional<Ownership> owned_;
  Time emptied_at_ = CurrentTime;  // when we last emptied the clipboard
  std::deque<ReadJob> reads_;
  std::optional<ActiveRead> active_;
  size_t next_property_ = 0;
  std::vector<Transfer> transfers_;

  std::thread thread_;
};

Result<std::unique_ptr<X11Clipboard>> X11Clipboard::open(Options options) {
  const std::string& display_name = options.display_name;
  XInitThreads();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    return make_error("Cannot open X display " +
                      std::string(display_name.empty() ? XDisplayName(nullptr) : display_name));
  }
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    XCloseDisplay(display);
    return make_error("The X server has no XFixes extension");
  }
  int major = 5, minor = 0;
  XFixesQueryVersion(display, &major, &minor);
  ignore_x_errors_on(display);
  auto connection =
      std::make_unique<Connection>(display, event_base, options.selection, options.answer_timeout);
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(connection)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

X11Clipboard::~X11Clipboard() = default;

Result<ClipboardContents> X11Clipboard::read() {
  auto fetched = SONDREL_TRY(connection_->fetch(false, std::numeric_limits<size_t>::max()));
  return contents_from(fetched.formats);
}

Result<void> X11Clipboard::write(const ClipboardContents& contents) {
  return connection_->own(formats_from(contents));
}

uint32_t X11Clipboard::sequence_number() { return connection_->sequence(); }

Result<SavedClipboard> X11Clipboard::save_all(size_t byte_limit) {
  auto fetched = SONDREL_TRY(connection_->fetch(true, byte_limit));
  return SavedClipboard{.formats = std::move(fetched.formats), .left_out = fetched.left_out};
}

Result<void> X11Clipboard::restore_all(const SavedClipboard& saved) {
  return connection_->own(saved.formats);
}

}  // namespace sondrel::platform::linux_desktop
