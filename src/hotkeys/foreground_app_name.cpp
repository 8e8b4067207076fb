#include "hotkeys/foreground_app_name.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/text.hpp"

namespace sondrel::hotkeys {
namespace {

// Lower case, compared whole. The last group are the names browsers run under on Linux, where
// the process name is what the foreground window reports when no desktop entry names it.
constexpr std::string_view BROWSER_NAMES[] = {
    "arc", "zen", "dia", "edge", "opera", "brave", "orion", "safari", "chrome", "msedge", "firefox",
    "vivaldi", "chromium", "opera gx", "waterfox", "duckduckgo", "google chrome", "brave browser",
    "microsoft edge", "google chrome canary", "safari technology preview",
    "firefox developer edition",
    // Linux process names
    "firefox-esr", "firefox-bin", "chromium-browser", "google-chrome", "google-chrome-stable",
    "google-chrome-beta", "google-chrome-unstable", "brave-browser", "microsoft-edge",
    "microsoft-edge-stable", "vivaldi-bin", "opera-stable", "librewolf", "epiphany", "zen-browser"};

constexpr std::string_view BROWSER_BUNDLE_IDS[] = {
    "com.apple.safari",      "com.google.chrome",           "org.chromium.chromium",
    "org.mozilla.firefox",   "com.operasoftware.opera",     "com.brave.browser",
    "com.microsoft.edgemac", "company.thebrowser.browser",  "com.vivaldi.vivaldi",
    "com.kagi.kagimacos",    "com.duckduckgo.macos.browser"};

struct WebApp {
  std::string_view target;
  std::initializer_list<std::string_view> patterns;
};

const WebApp WEB_APP_TITLES[] = {
    {"Google Sheets", {"google sheets"}},
    {"Google Slides", {"google slides"}},
    {"Google Docs", {"google docs"}},
    {"Gmail", {"gmail"}},
    {"Microsoft Outlook", {"outlook", "microsoft outlook"}},
    {"ChatGPT", {"chatgpt"}},
    {"Claude", {"claude"}},
    {"Google Gemini", {"gemini", "google gemini"}},
    {"Perplexity", {"perplexity"}},
    {"Microsoft Copilot", {"copilot", "microsoft copilot"}},
    {"Poe", {"poe"}},
    {"Grok", {"grok"}},
    {"Mistral", {"mistral", "le chat"}},
    {"DeepSeek", {"deepseek"}},
    {"Slack", {"slack"}},
    {"Microsoft Teams", {"microsoft teams", "teams"}},
    {"Google Meet", {"google meet"}},
    {"Zoom", {"zoom"}},
    {"WhatsApp", {"whatsapp"}},
    {"Telegram", {"telegram"}},
    {"Discord", {"discord"}},
    {"Messenger", {"messenger"}},
    {"Notion", {"notion"}},
    {"Figma", {"figma"}},
    {"Canva", {"canva"}},
    {"Linear", {"linear"}},
    {"Jira", {"jira"}},
    {"Asana", {"asana"}},
    {"Trello", {"trello"}},
    {"Airtable", {"airtable"}},
    {"Google Calendar", {"google calendar"}},
};

bool pattern_matches(std::string_view title, std::string_view pattern) {
  if (title == pattern) return true;
  for (std::string_view after : {" - ", " | "}) {
    if (title.size() >= pattern.size() + after.size() && title.starts_with(pattern) &&
        title.substr(pattern.size()).starts_with(after)) {
      return true;
    }
  }
  for (std::string_view before : {" - ", " \u2013 ", " \u2014 ", " | "}) {
    if (title.size() >= pattern.size() + before.size() && title.ends_with(pattern) &&
        title.substr(0, title.size() - pattern.size()).ends_with(before)) {
      return true;
    }
  }
  return false;
}

template <size_t N>
bool contains(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

}  // namespace

bool is_browser(std::string_view display_name, std::string_view process_name) {
  const std::string display = ascii_lowercase(display_name);
  const std::string process = ascii_lowercase(trim(process_name));
  if (contains(BROWSER_NAMES, display) || contains(BROWSER_NAMES, process)) return true;
  for (std::string_view id : BROWSER_BUNDLE_IDS) {
    if (process == id ||
        (process.size() > id.size() && process.starts_with(id) && process[id.size()] == '.')) {
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> web_app_for_title(std::string_view title) {
  const std::string lowered = ascii_lowercase(trim(title));
  for (const WebApp& app : WEB_APP_TITLES) {
    for (std::string_view pattern : app.patterns) {
      if (pattern_matches(lowered, pattern)) return app.target;
    }
  }
  return std::nullopt;
}

ForegroundAppName foreground_app_name(const platform::ForegroundApp& app) {
  ForegroundAppName name;
  name.display_name = std::string(trim(app.description));
  if (name.display_name.empty()) name.display_name = std::string(platform::kUnknownApp);
  name.target_name = name.display_name;
  if (is_browser(name.display_name, app.process_name)) {
    if (std::optional<std::string_view> web_app = web_app_for_title(app.title)) {
      name.target_name = std::string(*web_app);
    }
  }
  return name;
}

ForegroundAppName foreground_app_name(platform::ForegroundWindow& foreground) {
  return foreground_app_name(foreground.foreground_window_app());
}

void SessionAppName::set_session_app_name(uint64_t session_id, std::string name) {
  std::lock_guard lock(mutex_);
  session_id_ = session_id;
  name_ = std::move(name);
}

std::optional<std::string> SessionAppName::session_app_name(uint64_t session_id) const {
  std::lock_guard lock(mutex_);
  if (!name_ || session_id_ != session_id) return std::nullopt;
  return name_;
}

}  // namespace sondrel::hotkeys
