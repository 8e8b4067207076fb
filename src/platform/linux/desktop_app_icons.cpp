#include "platform/linux/desktop_app_icons.hpp"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/desktop_entry.hpp"
#include "platform/icon_pixels.hpp"
#include "platform/process_name.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool exists_as_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::optional<std::string> on_path(const std::string& program, const EnvLookup& lookup) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    return exists_as_file(program) ? std::optional(program) : std::nullopt;
  }
  std::istringstream folders(lookup("PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / program;
    if (!folder.empty() && exists_as_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> encode_png(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

}  // namespace

DesktopAppIcons::DesktopAppIcons(EnvLookup lookup) : lookup_(std::move(lookup)) {}

std::optional<std::string> DesktopAppIcons::find_app_executable(std::string_view app_name) {
  const std::vector<DesktopEntry> entries = read_desktop_entries(xdg_data_folders(lookup_));
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::error_code unreadable;
    const std::filesystem::path exe = std::filesystem::read_symlink(it->path() / "exe", unreadable);
    if (unreadable || !exists_as_file(exe)) continue;
    const std::optional<std::string> stem = process_name_from_path(exe.string());
    if (stem && equal_ignoring_case(*stem, app_name)) return exe.string();
    if (auto entry = entry_for_executable(entries, exe);
        entry && equal_ignoring_case(entry->name, app_name)) {
      return exe.string();
    }
  }
  if (auto entry = entry_for_app_name(entries, app_name))
    return on_path(entry->exec_program, lookup_);
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> DesktopAppIcons::icon_png(std::string_view executable_path,
                                                              uint32_t size_px) {
  const std::vector<std::filesystem::path> folders = xdg_data_folders(lookup_);
  const std::vector<DesktopEntry> entries = read_desktop_entries(folders);
  std::optional<DesktopEntry> entry = entry_for_executable(entries, std::string(executable_path));
  if (!entry) return std::nullopt;
  std::optional<std::filesystem::path> file = find_icon_file(entry->icon, size_px, folders);
  if (!file) return std::nullopt;
  const int side = static_cast<int>(size_px);
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_size(file->c_str(), side, side, nullptr);
  if (loaded == nullptr) return std::nullopt;
  const int width = gdk_pixbuf_get_width(loaded), height = gdk_pixbuf_get_height(loaded);

  // Painted through cairo, whose image surfaces hold premultiplied blue-green-red-alpha on this
  // byte order, and corrected back to straight RGBA.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, loaded, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  g_object_unref(loaded);
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    pixels.insert(pixels.end(), data + size_t(y) * stride,
                  data + size_t(y) * stride + size_t(width) * 4);
  }
  cairo_surface_destroy(surface);
  bgra_icon_to_straight_rgba(pixels);

  GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
  GdkPixbuf* straight =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  std::optional<std::vector<uint8_t>> png = encode_png(straight);
  g_object_unref(straight);
  return png;
}

}  // namespace sondrel::platform::linux_desktop
