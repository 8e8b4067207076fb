#include "shell/gtk/xdg_autostart.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace sondrel::shell::gtk {
namespace {

// A desktop entry's string value: escapes of the file format, and no line breaks.
Result<std::string> entry_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return make_error("the autostart entry cannot hold a control character");
    }
    if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> desktop_exec_value(std::string_view program) {
  // Inside double quotes the Exec key wants '"', '`', '$' and '\' escaped with a backslash;
  // '%' starts a field code anywhere and is doubled. The result is then a string value, whose
  // own escaping doubles every backslash again.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  return entry_string(quoted);
}

Result<std::string> autostart_entry_text(const AutostartEntry& entry) {
  std::string exec = SONDREL_TRY(desktop_exec_value(entry.executable.string()));
  std::string name = SONDREL_TRY(entry_string(entry.name));
  std::string comment = SONDREL_TRY(entry_string(entry.description));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         name +
         "\n"
         "Comment=" +
         comment +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(std::filesystem::path config_home, AutostartEntry entry)
    : entry_(std::move(entry)),
      file_(config_home.empty() ? std::filesystem::path()
                                : config_home / "autostart" / (entry_.identifier + ".desktop")) {}

Result<bool> XdgAutostart::is_enabled() {
  if (file_.empty()) return make_error(std::string(kUnknownPath));
  struct stat info {};
  if (::stat(file_.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return make_error(file_.string() + ": " + os_error(errno).message);
}

Result<void> XdgAutostart::enable() {
  if (file_.empty()) return make_error(std::string(kUnknownPath));
  std::string text = SONDREL_TRY(autostart_entry_text(entry_));
  if (Result<void> made = ensure_directory(file_.parent_path()); !made) {
    return make_error(file_.parent_path().string() + ": " + made.error().message);
  }
  if (Result<void> written = write_file_atomically(file_, text); !written) {
    return make_error(file_.string() + ": " + written.error().message);
  }
  return {};
}

Result<void> XdgAutostart::rewrite_if_stale() {
  if (!SONDREL_TRY(is_enabled())) return {};
  std::string wanted = SONDREL_TRY(autostart_entry_text(entry_));
  Result<std::string> current = read_file(file_);
  if (current && *current == wanted) return {};
  return enable();
}

std::filesystem::path stable_launch_path(const std::filesystem::path& running) {
  std::filesystem::path folder = running.parent_path();
  if (folder.parent_path().filename() != "versions") return running;
  std::filesystem::path root = folder.parent_path().parent_path();
  std::error_code error;
  if (!std::filesystem::is_symlink(root / "current", error)) return running;
  std::filesystem::path current = std::filesystem::canonical(root / "current", error);
  if (error || current != std::filesystem::canonical(folder, error) || error) return running;
  return root / "current" / running.filename();
}

Result<void> XdgAutostart::disable() {
  if (file_.empty()) return make_error(std::string(kUnknownPath));
  if (::unlink(file_.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return {};
  return make_error(file_.string() + ": " + os_error(errno).message);
}

}  // namespace sondrel::shell::gtk
