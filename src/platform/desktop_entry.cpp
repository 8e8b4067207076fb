#include "platform/desktop_entry.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <sstream>

#include "base/files.hpp"
#include "platform/process_name.hpp"

namespace sondrel::platform {
namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r");
  return std::string(text.substr(begin, end - begin + 1));
}

std::string first_word(std::string_view exec) {
  std::string word;
  bool quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '\\' && quoted && i + 1 < exec.size()) {
      word += exec[++i];
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!word.empty()) break;
    } else {
      word += c;
    }
  }
  return word;
}

std::string program_stem(std::string_view program) {
  return process_name_from_path(program).value_or("");
}

}  // namespace

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text, std::string id) {
  DesktopEntry entry{.id = std::move(id)};
  bool in_main_group = false, application = false, hidden = false;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    if (trimmed[0] == '[') {
      in_main_group = trimmed == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const size_t equals = trimmed.find('=');
    if (equals == std::string::npos) continue;
    // Localised keys ("Name[de]") are other keys.
    const std::string key = trim(std::string_view(trimmed).substr(0, equals));
    const std::string value = trim(std::string_view(trimmed).substr(equals + 1));
    if (key == "Type") application = value == "Application";
    if (key == "Name") entry.name = value;
    if (key == "Exec") entry.exec_program = first_word(value);
    if (key == "Icon") entry.icon = value;
    if (key == "StartupWMClass") entry.startup_wm_class = value;
    if (key == "Categories") {
      entry.categories.clear();
      std::istringstream parts{value};
      for (std::string part; std::getline(parts, part, ';');) {
        std::string category = trim(part);
        if (!category.empty()) entry.categories.push_back(std::move(category));
      }
    }
    if ((key == "Hidden" || key == "NoDisplay") && value == "true") hidden = true;
  }
  if (!application || hidden || entry.name.empty()) return std::nullopt;
  return entry;
}

std::vector<std::filesystem::path> xdg_data_folders(const EnvLookup& lookup) {
  std::vector<std::filesystem::path> folders;
  std::optional<std::string> home_data = lookup("XDG_DATA_HOME");
  if (home_data && !home_data->empty()) {
    folders.emplace_back(*home_data);
  } else if (std::optional<std::string> home = lookup("HOME"); home && !home->empty()) {
    folders.push_back(std::filesystem::path(*home) / ".local/share");
  }
  std::string dirs = lookup("XDG_DATA_DIRS").value_or("");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::istringstream parts(dirs);
  for (std::string part; std::getline(parts, part, ':');) {
    if (!part.empty()) folders.emplace_back(part);
  }
  return folders;
}

std::vector<DesktopEntry> read_desktop_entries(const std::vector<std::filesystem::path>& folders) {
  std::vector<DesktopEntry> entries;
  std::set<std::string> seen;
  for (const std::filesystem::path& folder : folders) {
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder / "applications", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& file : files) {
      const std::string id = file.stem().string();
      if (!seen.insert(id).second) continue;
      Result<std::string> text = read_file(file, {.max_bytes = 1 << 20});
      if (!text) continue;
      if (auto entry = parse_desktop_entry(*text, id)) entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::optional<DesktopEntry> entry_for_app_name(const std::vector<DesktopEntry>& entries,
                                               std::string_view name) {
  for (const DesktopEntry& entry : entries) {
    if (equal_ignoring_case(entry.name, name) || equal_ignoring_case(entry.id, name) ||
        (!entry.startup_wm_class.empty() && equal_ignoring_case(entry.startup_wm_class, name)) ||
        equal_ignoring_case(program_stem(entry.exec_program), name)) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<DesktopEntry> entry_for_window_class(const std::vector<DesktopEntry>& entries,
                                                   std::string_view res_class,
                                                   std::string_view res_name) {
  for (std::string_view wanted : {res_class, res_name}) {
    if (wanted.empty()) continue;
    for (const DesktopEntry& entry : entries) {
      if (!entry.startup_wm_class.empty() && equal_ignoring_case(entry.startup_wm_class, wanted)) {
        return entry;
      }
    }
    for (const DesktopEntry& entry : entries) {
      // Reverse-domain ids ("org.gnome.gedit") end in the class.
      const std::string_view id = entry.id;
      const size_t dot = id.rfind('.');
      if (equal_ignoring_case(id, wanted) ||
          (dot != std::string_view::npos && equal_ignoring_case(id.substr(dot + 1), wanted)) ||
          equal_ignoring_case(program_stem(entry.exec_program), wanted)) {
        return entry;
      }
    }
  }
  return std::nullopt;
}

std::optional<DesktopEntry> entry_for_executable(const std::vector<DesktopEntry>& entries,
                                                 const std::filesystem::path& executable) {
  const std::string stem = program_stem(executable.string());
  for (const DesktopEntry& entry : entries) {
    if (entry.exec_program.empty()) continue;
    if (entry.exec_program == executable.string()) return entry;
  }
  for (const DesktopEntry& entry : entries) {
    if (!entry.exec_program.empty() && entry.exec_program.find('/') == std::string::npos &&
        program_stem(entry.exec_program) == stem) {
      return entry;
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_icon_file(
    std::string_view icon, uint32_t size_px, const std::vector<std::filesystem::path>& folders) {
  if (icon.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path as_path(icon);
  if (as_path.is_absolute()) {
    if (std::filesystem::is_regular_file(as_path, error)) return as_path;
    return std::nullopt;
  }
  const std::string file_name = std::string(icon) + ".png";
  for (const std::filesystem::path& folder : folders) {
    const std::filesystem::path theme = folder / "icons/hicolor";
    std::optional<std::pair<uint32_t, std::filesystem::path>> above, below;
    for (auto it = std::filesystem::directory_iterator(theme, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      const std::string size_name = it->path().filename().string();  // "48x48"
      const size_t x = size_name.find('x');
      if (x == std::string::npos || x == 0) continue;
      uint32_t side = 0;
      const auto parsed = std::from_chars(size_name.data(), size_name.data() + x, side);
      if (parsed.ec != std::errc() || parsed.ptr != size_name.data() + x) continue;
      const std::filesystem::path candidate = it->path() / "apps" / file_name;
      std::error_code missing;
      if (!std::filesystem::is_regular_file(candidate, missing)) continue;
      if (side >= size_px) {
        if (!above || side < above->first) above = std::pair{side, candidate};
      } else if (!below || side > below->first) {
        below = std::pair{side, candidate};
      }
    }
    error.clear();
    if (above) return above->second;
    if (below) return below->second;
    const std::filesystem::path scalable = theme / "scalable/apps" / (std::string(icon) + ".svg");
    if (std::filesystem::is_regular_file(scalable, error)) return scalable;
  }
  for (const std::filesystem::path& folder : folders) {
    for (const char* extension : {".png", ".svg", ".xpm"}) {
      const std::filesystem::path pixmap = folder / "pixmaps" / (std::string(icon) + extension);
      if (std::filesystem::is_regular_file(pixmap, error)) return pixmap;
    }
  }
  return std::nullopt;
}

}  // namespace sondrel::platform
