#include "platform/linux/x11_desktop_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>

#include "base/text.hpp"
#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_property.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

constexpr long kWithdrawn = 0;
constexpr long kIconic = 3;
// A band of the window read at once: bounded, so a huge window never needs a huge buffer.
constexpr uint64_t kBandBytes = 8u << 20;

std::string title_of(Display* display, ::Window window) {
  if (auto name = read_x11_property(display, window, "_NET_WM_NAME",
                                    XInternAtom(display, "UTF8_STRING", False))) {
    if (!name->bytes.empty()) {
      return utf8_lossy(
          std::string_view(reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()));
    }
  }
  if (auto name = read_x11_property(display, window, "WM_NAME")) {
    return utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(name->bytes.data()), name->bytes.size()));
  }
  return {};
}

std::optional<uint32_t> server_pid(Display* display, ::Window window) {
  XResClientIdSpec spec{.client = window, .mask = XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<uint32_t> pid;
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
      const pid_t found = XResGetClientPid(&values[i]);
      if (found > 0) pid = static_cast<uint32_t>(found);
    }
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::string this_host() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The server's answer first; the client's own claim only when it runs on this machine.
std::optional<uint32_t> process_of(Display* display, ::Window window) {
  if (std::optional<uint32_t> pid = server_pid(display, window)) return pid;
  auto machine = read_x11_property(display, window, "WM_CLIENT_MACHINE");
  if (!machine) return std::nullopt;
  std::string host(machine->bytes.begin(), machine->bytes.end());
  while (!host.empty() && host.back() == '\0') host.pop_back();
  if (host.empty() || host != this_host()) return std::nullopt;
  auto pid = read_x11_property(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (!pid || pid->items.empty() || pid->items[0] <= 0) return std::nullopt;
  return static_cast<uint32_t>(pid->items[0]);
}

std::optional<std::string> executable_of(uint32_t pid) {
  std::error_code error;
  std::filesystem::path exe =
      std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  std::string path = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
    path.resize(path.size() - kDeleted.size());
  }
  return path;
}

std::optional<long> wm_state(Display* display, ::Window window) {
  auto state = read_x11_property(display, window, "WM_STATE");
  if (!state || state->items.empty()) return std::nullopt;
  return state->items[0];
}

bool has_state(Display* display, ::Window window, const char* atom_name) {
  auto states = read_x11_property(display, window, "_NET_WM_STATE", XA_ATOM);
  if (!states) return false;
  const Atom wanted = XInternAtom(display, atom_name, False);
  return std::any_of(states->items.begin(), states->items.end(),
                     [&](long item) { return static_cast<Atom>(item) == wanted; });
}

std::vector<::Window> children_of(Display* display, ::Window window) {
  ::Window root = 0, parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  std::vector<::Window> found;
  if (XQueryTree(display, window, &root, &parent, &children, &count) && children != nullptr) {
    found.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// The client window in `frame`'s subtree: the first one, breadth first, with WM_STATE.
std::optional<::Window> client_below(Display* display, ::Window frame) {
  std::vector<::Window> level{frame};
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<::Window> next;
    for (::Window window : level) {
      if (wm_state(display, window)) return window;
      std::vector<::Window> children = children_of(display, window);
      next.insert(next.end(), children.begin(), children.end());
    }
    level = std::move(next);
  }
  return std::nullopt;
}

// Each channel of a 32-bit pixel, found by its mask; none for masks that are not 8 bits wide.
struct ChannelShifts {
  int red = 0, green = 0, blue = 0;
};
std::optional<ChannelShifts> shifts_of(const XImage& image, const Visual& visual) {
  auto shift = [](unsigned long mask) -> std::optional<int> {
    if (mask == 0) return std::nullopt;
    const int low = std::countr_zero(mask);
    if ((mask >> low) != 0xff) return std::nullopt;
    return low;
  };
  // Images of a pixmap (and shared-memory images) come without masks: the window's visual has
  // them.
  const bool own = image.red_mask != 0 || image.green_mask != 0 || image.blue_mask != 0;
  auto r = shift(own ? image.red_mask : visual.red_mask);
  auto g = shift(own ? image.green_mask : visual.green_mask);
  auto b = shift(own ? image.blue_mask : visual.blue_mask);
  if (!r || !g || !b) return std::nullopt;
  return ChannelShifts{*r, *g, *b};
}

uint32_t pixel_at(const XImage& image, const uint8_t* at) {
  uint32_t value = 0;
  std::memcpy(&value, at, 4);
  const bool host_lsb = std::endian::native == std::endian::little;
  if ((image.byte_order == LSBFirst) != host_lsb) value = __builtin_bswap32(value);
  return value;
}

// Copies the sampled pixels of the band's rows [band_top, band_top + rows) into `out`.
bool sample_band(const XImage& band, const Visual& visual, uint64_t band_top, uint64_t rows,
                 uint64_t d, BgraImage& out) {
  if (band.bits_per_pixel != 32 || (band.depth != 24 && band.depth != 32)) return false;
  std::optional<ChannelShifts> shifts = shifts_of(band, visual);
  if (!shifts) return false;
  const auto* data = reinterpret_cast<const uint8_t*>(band.data);
  for (uint64_t j = (band_top + d - 1) / d; j < out.height && j * d < band_top + rows; ++j) {
    const uint8_t* row = data + (j * d - band_top) * static_cast<uint64_t>(band.bytes_per_line);
    uint8_t* to = &out.pixels[j * out.stride];
    for (uint64_t i = 0; i < out.width; ++i) {
      const uint32_t v = pixel_at(band, row + i * d * 4);
      to[i * 4 + 0] = static_cast<uint8_t>(v >> shifts->blue);
      to[i * 4 + 1] = static_cast<uint8_t>(v >> shifts->green);
      to[i * 4 + 2] = static_cast<uint8_t>(v >> shifts->red);
      to[i * 4 + 3] = 255;
    }
  }
  return true;
}

}  // namespace

// Shared memory for the bands of one window size, given back whatever happens.
struct X11DesktopWindows::SharedBand {
  Display* display = nullptr;
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  bool attached = false;
  uint64_t width = 0;
  uint64_t rows = 0;
  int depth = 0;
  Visual* visual = nullptr;
  ~SharedBand() {
    if (attached) {
      XShmDetach(display, &info);
      XSync(display, False);
    }
    if (image != nullptr) XDestroyImage(image);
    if (info.shmaddr != nullptr && info.shmaddr != reinterpret_cast<char*>(-1)) {
      shmdt(info.shmaddr);
    }
    if (info.shmid >= 0) shmctl(info.shmid, IPC_RMID, nullptr);
  }
};

Result<std::unique_ptr<X11DesktopWindows>> X11DesktopWindows::open(
    const std::string& display_name) {
  XInitThreads();
  Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) return make_error("Cannot open X display " + display_name);
  ignore_x_errors_on(display);
  return std::unique_ptr<X11DesktopWindows>(new X11DesktopWindows(display));
}

X11DesktopWindows::X11DesktopWindows(Display* display)
    : display_(display),
      composite_([display] {
        int event = 0, error = 0, major = 0, minor = 2;
        return XCompositeQueryExtension(display, &event, &error) &&
               XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
      }()),
      shm_(XShmQueryExtension(display)) {}

X11DesktopWindows::~X11DesktopWindows() {
  {
    std::lock_guard lock(mutex_);
    for (unsigned long window : redirected_) {
      XCompositeUnredirectWindow(display_, window, CompositeRedirectAutomatic);
    }
    band_.reset();
    XSync(display_, False);
    (void)take_first_x_error(display_);
  }
  stop_ignoring_x_errors_on(display_);
  XCloseDisplay(display_);
}

Result<std::vector<TopLevelWindow>> X11DesktopWindows::list_windows() {
  std::lock_guard lock(mutex_);
  const ::Window root = DefaultRootWindow(display_);
  std::vector<::Window> clients;
  if (auto listed = read_x11_property(display_, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
    for (long item : listed->items) clients.push_back(static_cast<::Window>(item));
  } else {
    for (::Window child : children_of(display_, root)) {
      if (std::optional<::Window> client = client_below(display_, child)) {
        clients.push_back(*client);
      }
    }
  }
  std::vector<TopLevelWindow> windows;
  for (::Window client : clients) {
    if (std::optional<TopLevelWindow> window = describe_locked(client)) {
      windows.push_back(std::move(*window));
    }
  }
  XSync(display_, False);
  (void)take_first_x_error(display_);
  return windows;
}

std::optional<TopLevelWindow> X11DesktopWindows::describe_window(WindowId window) {
  std::lock_guard lock(mutex_);
  std::optional<TopLevelWindow> described = describe_locked(static_cast<unsigned long>(window));
  XSync(display_, False);
  (void)take_first_x_error(display_);
  if (!described) redirected_.erase(static_cast<unsigned long>(window));
  return described;
}

std::optional<TopLevelWindow> X11DesktopWindows::describe_locked(unsigned long window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
  TopLevelWindow found;
  found.id = window;
  found.title = title_of(display_, window);
  if (std::optional<uint32_t> pid = process_of(display_, window)) {
    found.process_id = *pid;
    found.executable_path = executable_of(*pid);
  }
  int x = attributes.x, y = attributes.y;
  ::Window child = 0;
  if (XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) {
    found.bounds = Rect{x, y, x + attributes.width, y + attributes.height};
  }
  found.visible = attributes.map_state == IsViewable;
  const std::optional<long> state = wm_state(display_, window);
  found.minimized =
      (state && *state == kIconic) || has_state(display_, window, "_NET_WM_STATE_HIDDEN");
  if (state && *state == kWithdrawn) found.visible = false;
  return found;
}

std::optional<BgraImage> X11DesktopWindows::capture_window(WindowId id, uint32_t max_width) {
  std::lock_guard lock(mutex_);
  const auto window = static_cast<::Window>(id);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes)) {
    redirected_.erase(window);
    return std::nullopt;
  }
  if (attributes.map_state != IsViewable || attributes.width < 16 || attributes.height < 16 ||
      attributes.visual == nullptr) {
    return std::nullopt;
  }
  if (auto state = wm_state(display_, window); state && *state == kIconic) return std::nullopt;

  ::Drawable source = window;
  Pixmap pixmap = None;
  if (composite_) {
    if (!redirected_.contains(window)) {
      XCompositeRedirectWindow(display_, window, CompositeRedirectAutomatic);
      redirected_.insert(window);
    }
    pixmap = XCompositeNameWindowPixmap(display_, window);
    XSync(display_, False);
    if (take_first_x_error(display_) != 0) {
      // Gone or unmapped meanwhile: a pixmap that failed is no pixmap.
      redirected_.erase(window);
      return std::nullopt;
    }
    source = pixmap;
  }

  const uint64_t w = static_cast<uint32_t>(attributes.width);
  const uint64_t h = static_cast<uint32_t>(attributes.height);
  const uint64_t d = shrink_divisor(static_cast<uint32_t>(w), max_width);
  BgraImage out;
  out.width = static_cast<uint32_t>(w / d);
  out.height = static_cast<uint32_t>(h / d);
  out.stride = out.width * 4;
  out.pixels.assign(static_cast<size_t>(out.stride) * out.height, 0);

  const uint64_t band_rows = std::clamp<uint64_t>(kBandBytes / (w * 4), 1, h);
  bool ok = true;
  if (shm_ && !(band_ && band_->width == w && band_->rows == band_rows &&
                band_->depth == attributes.depth && band_->visual == attributes.visual)) {
    band_.reset();
    auto fresh = std::make_unique<SharedBand>();
    fresh->display = display_;
    fresh->info.shmid = -1;
    fresh->width = w;
    fresh->rows = band_rows;
    fresh->depth = attributes.depth;
    fresh->visual = attributes.visual;
    fresh->image = XShmCreateImage(
        display_, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr,
        &fresh->info, static_cast<unsigned>(w), static_cast<unsigned>(band_rows));
    if (fresh->image != nullptr) {
      fresh->info.shmid =
          shmget(IPC_PRIVATE, static_cast<size_t>(fresh->image->bytes_per_line) * band_rows,
                 IPC_CREAT | 0600);
      if (fresh->info.shmid >= 0) {
        fresh->info.shmaddr = fresh->image->data =
            static_cast<char*>(shmat(fresh->info.shmid, nullptr, 0));
        fresh->info.readOnly = False;
        if (fresh->info.shmaddr != reinterpret_cast<char*>(-1)) {
          fresh->attached = XShmAttach(display_, &fresh->info);
          XSync(display_, False);
          if (take_first_x_error(display_) != 0) fresh->attached = false;
        }
      }
    }
    if (fresh->attached) band_ = std::move(fresh);
  }
  SharedBand* shm = band_.get();

  for (uint64_t top = 0; ok && top < h; top += band_rows) {
    const uint64_t rows = std::min(band_rows, h - top);
    if (shm && rows == band_rows) {
      ok = XShmGetImage(display_, source, shm->image, 0, static_cast<int>(top), AllPlanes);
      XSync(display_, False);
      ok = ok && take_first_x_error(display_) == 0 &&
           sample_band(*shm->image, *attributes.visual, top, rows, d, out);
      continue;
    }
    XImage* band = XGetImage(display_, source, 0, static_cast<int>(top), static_cast<unsigned>(w),
                             static_cast<unsigned>(rows), AllPlanes, ZPixmap);
    if (band == nullptr) {
      ok = false;
      break;
    }
    ok = sample_band(*band, *attributes.visual, top, rows, d, out);
    XDestroyImage(band);
  }
  if (pixmap != None) XFreePixmap(display_, pixmap);
  XSync(display_, False);
  if (take_first_x_error(display_) != 0) ok = false;
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace sondrel::platform::linux_desktop
