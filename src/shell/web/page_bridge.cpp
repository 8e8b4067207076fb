#include "shell/web/page_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/paths.hpp"
#include "base/startup_marks.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "shell/web/app_context.hpp"

namespace sondrel::shell::web {
namespace {

// The page's reply callback, answered once whatever the paths that race to answer it.
class OnceReply {
 public:
  explicit OnceReply(PageBridge::Reply reply) : reply_(std::move(reply)) {}

  // `value_json` is already JSON text.
  void ok(std::string_view value_json) { send(true, value_json); }
  void error_json(std::string_view error_json) { send(false, error_json); }
  void error(std::string_view text) { send(false, write_json_text(text)); }

 private:
  void send(bool ok, std::string_view json) {
    if (answered_.exchange(true)) return;
    std::string text = ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":";
    text.append(json);
    text += '}';
    reply_(std::move(text));
  }

  PageBridge::Reply reply_;
  std::atomic<bool> answered_{false};
};

using SharedReply = std::shared_ptr<OnceReply>;

std::string origin_refused_text(std::string_view origin) {
  return "pages of origin " + std::string(origin) + " may not call the application";
}

std::string not_supported_text(std::string_view operation) {
  return std::string(operation) + " is not supported by this shell";
}

std::string bad_call_text(std::string_view why) {
  return "malformed bridge call: " + std::string(why);
}

// Stands in for JSON text that does not parse, so that a faulty producer cannot break the frame
// of a reply or an event.
std::string valid_json_or_null(std::string_view text) {
  return JsonDocument::parse(text) ? std::string(text) : std::string("null");
}

// A page's JSON never repeats a key; a message that does is not one of ours.
Result<void> refuse_repeated_keys(JsonView json) {
  if (json.kind() == JsonKind::array) {
    for (JsonView element : json.elements()) SONDREL_TRY(refuse_repeated_keys(element));
  } else if (json.kind() == JsonKind::object) {
    std::vector<std::string_view> keys;
    for (JsonView::Member member : json.members()) {
      keys.push_back(member.key.as_string());
      SONDREL_TRY(refuse_repeated_keys(member.value));
    }
    std::sort(keys.begin(), keys.end());
    if (auto repeated = std::adjacent_find(keys.begin(), keys.end()); repeated != keys.end()) {
      return make_error("duplicate field `" + std::string(*repeated) + "`");
    }
  }
  return {};
}

struct Call {
  std::optional<std::string> cmd;
  std::optional<std::string> op;
  std::optional<Json> args;
  std::optional<std::string> raw;
  std::optional<Json> headers;
};

Result<void> read_json(JsonView json, Call& call) {
  auto unknown = [](std::string_view key, JsonView) -> Result<void> {
    return make_error("unknown field `" + std::string(key) + "`");
  };
  return JsonRecord("a bridge call")
      .field("cmd", call.cmd)
      .field("op", call.op)
      .field("args", call.args)
      .field("raw", call.raw)
      .field("headers", call.headers)
      .on_unknown(unknown)
      .read(json);
}

// Typed access to an operation's argument object.
class Args {
 public:
  explicit Args(const Json& args) : args_(args) {}

  Result<std::string> text(std::string_view key) const {
    const Json* value = find(key);
    if (!value || !value->is_string()) return make_error(missing(key, "a string"));
    return value->get<std::string>();
  }
  Result<std::string> text_or(std::string_view key, std::string_view fallback) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return std::string(fallback);
    if (!value->is_string()) return make_error(missing(key, "a string"));
    return value->get<std::string>();
  }
  Result<bool> flag_or(std::string_view key, bool fallback) const {
    const Json* value = find(key);
    if (!value || value->is_null()) return fallback;
    if (!value->is_boolean()) return make_error(missing(key, "a boolean"));
    return value->get<bool>();
  }
  const Json* find(std::string_view key) const {
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

 private:
  static std::string missing(std::string_view key, std::string_view kind) {
    return "argument `" + std::string(key) + "` must be " + std::string(kind);
  }
  const Json& args_;
};

Result<std::vector<FileFilter>> read_filters(const Json* filters) {
  std::vector<FileFilter> out;
  if (!filters || filters->is_null()) return out;
  if (!filters->is_array()) return make_error("argument `filters` must be a list");
  for (const Json& item : *filters) {
    FileFilter filter;
    if (!item.is_object()) return make_error("a filter must be an object");
    auto name = item.find("name");
    auto extensions = item.find("extensions");
    if (name == item.end() || !name->is_string() || extensions == item.end() ||
        !extensions->is_array()) {
      return make_error("a filter has a name and a list of extensions");
    }
    filter.name = name->get<std::string>();
    for (const Json& extension : *extensions) {
      if (!extension.is_string()) return make_error("a filter extension must be a string");
      filter.extensions.push_back(extension.get<std::string>());
    }
    out.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

struct PageBridge::State {
  std::string app_origin;
  PermissionTable permissions;
  std::string app_version;
  PageBridgeHooks hooks;

  std::mutex mutex;  // guards the three below
  Shell* shell = nullptr;
  CommandHandler commands;
  std::set<std::string, std::less<>> windows_called;  // for the start-up marks

  void run_command(Shell& shell, const CommandHandler& commands, std::string_view label, Call call,
                   const SharedReply& reply);
  void run_operation(Shell& shell, std::string_view label, const std::string& op, const Json& args,
                     const SharedReply& reply);
  Result<Json> store_operation(Shell& shell, std::string_view name, const Args& args);
  void open_dialog(Shell& shell, const Args& args, const SharedReply& reply, const std::string& op);
  Result<Json> window_query(Shell& shell, std::string_view label, std::string_view name,
                            const Args& args, const std::string& op);
};

PageBridge::PageBridge(std::string app_origin, PermissionTable permissions, std::string app_version,
                       PageBridgeHooks hooks)
    : state_(std::make_shared<State>()) {
  state_->app_origin = std::move(app_origin);
  state_->permissions = std::move(permissions);
  state_->app_version = std::move(app_version);
  state_->hooks = std::move(hooks);
}

PageBridge::~PageBridge() = default;

void PageBridge::attach(Shell& shell, CommandHandler commands) {
  std::lock_guard lock(state_->mutex);
  state_->shell = &shell;
  state_->commands = std::move(commands);
}

void PageBridge::handle_call(std::string_view window_label, std::string_view page_origin,
                             std::string_view message, Reply reply) {
  if (startup_marks_enabled()) {
    std::unique_lock lock(state_->mutex);
    if (state_->windows_called.emplace(window_label).second) {
      lock.unlock();
      startup_mark("first_command", window_label);
      reply = [reply = std::move(reply), label = std::string(window_label)](std::string json) {
        startup_mark("first_reply", label);
        reply(std::move(json));
      };
    }
  }
  auto once = std::make_shared<OnceReply>(std::move(reply));
  if (!same_origin(page_origin, state_->app_origin)) {
    once->error(origin_refused_text(page_origin));
    return;
  }
  Result<Call> parsed = [&]() -> Result<Call> {
    JsonDocument document = SONDREL_TRY(JsonDocument::parse(message));
    SONDREL_TRY(refuse_repeated_keys(document.root()));
    Call call;
    SONDREL_TRY(read_json(document.root(), call));
    return call;
  }();
  if (!parsed) {
    once->error(bad_call_text(parsed.error().message));
    return;
  }
  Call& call = *parsed;
  if (call.cmd.has_value() == call.op.has_value()) {
    once->error(bad_call_text("a call names either `cmd` or `op`"));
    return;
  }
  if (call.args && !call.args->is_object()) {
    once->error(bad_call_text("`args` must be an object"));
    return;
  }
  Shell* shell = nullptr;
  CommandHandler commands;
  {
    std::lock_guard lock(state_->mutex);
    shell = state_->shell;
    commands = state_->commands;
  }
  if (!shell) {
    once->error("the application is not running yet");
    return;
  }
  if (call.cmd) {
    state_->run_command(*shell, commands, window_label, std::move(call), once);
    return;
  }
  if (call.raw || call.headers) {
    once->error(bad_call_text("only commands take a raw body"));
    return;
  }
  state_->run_operation(*shell, window_label, *call.op, call.args.value_or(Json::object()), once);
}

void PageBridge::State::run_command(Shell& shell, const CommandHandler& commands,
                                    std::string_view label, Call call, const SharedReply& reply) {
  CommandRequest request;
  request.command = *call.cmd;
  request.window_label = std::string(label);
  request.shell = &shell;
  if (call.raw) {
    if (call.args) {
      reply->error(bad_call_text("a command call carries `args` or `raw`, not both"));
      return;
    }
    Result<std::string> bytes =
        base64_decode(*call.raw, Base64Alphabet::kStandard, Base64Padding::kPadded);
    if (!bytes) {
      reply->error(bad_call_text("`raw` is not base64: " + bytes.error().message));
      return;
    }
    CommandRequest::RawBody body;
    body.bytes = std::move(*bytes);
    if (call.headers) {
      if (!call.headers->is_object()) {
        reply->error(bad_call_text("`headers` must be an object"));
        return;
      }
      for (const auto& [name, value] : call.headers->items()) {
        if (!value.is_string()) {
          reply->error(bad_call_text("header `" + name + "` must be a string"));
          return;
        }
        body.headers.emplace_back(name, value.get<std::string>());
      }
    }
    request.raw = std::move(body);
  } else {
    if (call.headers) {
      reply->error(bad_call_text("`headers` go with a raw body"));
      return;
    }
    request.json_args = write_json_text(call.args.value_or(Json::object()));
  }
  std::string command = request.command;
  request.respond = [reply, command](CommandRequest::Reply answer) {
    std::string json = valid_json_or_null(answer.json);
    if (answer.ok) {
      reply->ok(json);
    } else {
      reply->error_json(json);
    }
  };
  if (!commands || !commands(request)) reply->error(command_not_found_text(command));
}

void PageBridge::State::run_operation(Shell& shell, std::string_view label, const std::string& op,
                                      const Json& args_value, const SharedReply& reply) {
  // The page's own label is no secret and every page needs it before it can show anything.
  if (op != "window.label" && !permissions.allows(op, label)) {
    reply->error(operation_not_allowed_text(op));
    return;
  }
  const size_t dot = op.find('.');
  const std::string_view facility = std::string_view(op).substr(0, dot);
  const std::string_view name =
      dot == std::string::npos ? std::string_view() : std::string_view(op).substr(dot + 1);
  Args args(args_value);
  auto answer = [&reply](Result<Json> result) {
    if (result) {
      reply->ok(write_json_text(*result));
    } else {
      reply->error(result.error().message);
    }
  };

  if (facility == "store") {
    answer(store_operation(shell, name, args));
  } else if (op == "event.emit" || op == "event.emit_to") {
    answer([&]() -> Result<Json> {
      std::string event = SONDREL_TRY(args.text("event"));
      const Json* payload = args.find("payload");
      std::string payload_text = payload ? write_json_text(*payload) : std::string("null");
      if (op == "event.emit") {
        SONDREL_TRY(shell.emit(event, std::move(payload_text)));
      } else {
        std::string target = SONDREL_TRY(args.text("target"));
        SONDREL_TRY(shell.emit_to(target, event, std::move(payload_text)));
      }
      return Json(nullptr);
    }());
  } else if (op == "event.listen" || op == "event.unlisten") {
    // A page's listeners live in the page; the shell hands every event to every page.
    reply->ok("null");
  } else if (op == "opener.open_url" || op == "opener.reveal") {
    answer([&]() -> Result<Json> {
      UrlOpener* opener = shell.url_opener();
      if (!opener) return make_error(not_supported_text(op));
      if (op == "opener.open_url") {
        std::string url = SONDREL_TRY(args.text("url"));
        if (!permissions.may_open_url(url)) return make_error(not_allowed_to_open_text(url));
        SONDREL_TRY(opener->open_url(url));
      } else {
        std::string path = SONDREL_TRY(args.text("path"));
        SONDREL_TRY(opener->reveal_in_folder(path));
      }
      return Json(nullptr);
    }());
  } else if (op == "dialog.open") {
    open_dialog(shell, args, reply, op);
  } else if (op == "app.version") {
    reply->ok(write_json_text(app_version));
  } else if (op == "app.name") {
    reply->ok(write_json_text(kProductName));
  } else if (op == "app.identifier") {
    reply->ok(write_json_text(kAppIdentifier));
  } else if (op == "window.label") {
    reply->ok(write_json_text(label));
  } else if (op == "window.start_dragging") {
    if (!hooks.start_dragging) return reply->error(not_supported_text(op));
    Result<void> started = hooks.start_dragging(label);
    if (!started) return reply->error(started.error().message);
    reply->ok("null");
  } else if (facility == "window") {
    answer(window_query(shell, label, name, args, op));
  } else {
    reply->error(not_supported_text(op));
  }
}

Result<Json> PageBridge::State::store_operation(Shell& shell, std::string_view name,
                                                const Args& args) {
  std::string file = SONDREL_TRY(args.text_or("file", kSettingsFileName));
  std::shared_ptr<SettingsStore> store = SONDREL_TRY(shell.open_store(file));
  if (!store) return make_error("no settings store " + file);
  if (name == "load" || name == "get_store") return Json(file);
  if (name == "save") {
    SONDREL_TRY(store->save());
    return Json(nullptr);
  }
  if (name == "reload") {
    SONDREL_TRY(store->reload());
    return Json(nullptr);
  }
  if (name == "clear" || name == "reset") {
    SONDREL_TRY(store->clear());
    return Json(nullptr);
  }
  if (name == "keys" || name == "values" || name == "entries" || name == "length") {
    std::vector<std::pair<std::string, Json>> all = SONDREL_TRY(store->entries());
    if (name == "length") return Json(all.size());
    Json out = Json::array();
    for (auto& [key, value] : all) {
      if (name == "keys") {
        out.push_back(key);
      } else if (name == "values") {
        out.push_back(std::move(value));
      } else {
        out.push_back(Json::array({key, std::move(value)}));
      }
    }
    return out;
  }
  std::string key = SONDREL_TRY(args.text("key"));
  if (name == "get") {
    std::optional<Json> value = store->get(key);
    return Json{{"exists", value.has_value()}, {"value", value.value_or(nullptr)}};
  }
  if (name == "has") return Json(store->get(key).has_value());
  if (name == "delete") return Json(store->remove(key));
  if (name == "set") {
    const Json* value = args.find("value");
    if (!value) return make_error("argument `value` is missing");
    store->set(key, *value);
    return Json(nullptr);
  }
  return make_error(not_supported_text("store." + std::string(name)));
}

void PageBridge::State::open_dialog(Shell& shell, const Args& args, const SharedReply& reply,
                                    const std::string& op) {
  auto options = [&]() -> Result<std::pair<std::string, std::vector<FileFilter>>> {
    std::string title = SONDREL_TRY(args.text_or("title", ""));
    bool multiple = SONDREL_TRY(args.flag_or("multiple", false));
    bool directory = SONDREL_TRY(args.flag_or("directory", false));
    // The file dialog facility picks one file.
    if (multiple || directory) return make_error(not_supported_text(op));
    std::vector<FileFilter> filters = SONDREL_TRY(read_filters(args.find("filters")));
    return std::pair{std::move(title), std::move(filters)};
  }();
  if (!options) return reply->error(options.error().message);
  FileDialogs* dialogs = shell.file_dialogs();
  if (!dialogs) return reply->error(not_supported_text(op));
  dialogs->pick_file(std::move(options->first), std::move(options->second),
                     [reply](std::optional<std::string> path) {
                       reply->ok(path ? write_json_text(*path) : std::string("null"));
                     });
}

Result<Json> PageBridge::State::window_query(Shell& shell, std::string_view label,
                                             std::string_view name, const Args& args,
                                             const std::string& op) {
  if (name == "list") return Json(shell.window_labels());
  std::string target = SONDREL_TRY(args.text_or("label", label));
  std::shared_ptr<Window> window = shell.window(target);
  if (!window) return make_error("window " + target + " not found");
  if (name == "is_visible") return Json(SONDREL_TRY(window->is_visible()));
  if (name == "is_minimized") return Json(SONDREL_TRY(window->is_minimized()));
  if (name == "is_focused") return Json(SONDREL_TRY(window->is_focused()));
  if (name == "scale_factor") return Json(SONDREL_TRY(window->scale_factor()));
  if (name == "outer_position") {
    PhysicalPosition p = SONDREL_TRY(window->outer_position());
    return Json{{"x", p.x}, {"y", p.y}};
  }
  if (name == "outer_size") {
    PhysicalSize s = SONDREL_TRY(window->outer_size());
    return Json{{"width", s.width}, {"height", s.height}};
  }
  return make_error(not_supported_text(op));
}

std::string PageBridge::event_message(std::string_view event, std::string_view payload_json) {
  return "{\"event\":" + write_json_text(event) +
         ",\"payload\":" + valid_json_or_null(payload_json) + "}";
}

bool same_origin(std::string_view a, std::string_view b) {
  struct Origin {
    std::string scheme;
    std::string host;
    int port = -1;
    bool operator==(const Origin&) const = default;
  };
  auto parse = [](std::string_view text) -> std::optional<Origin> {
    Result<Url> url = parse_url(text);
    if (!url || url->host.empty()) return std::nullopt;
    Origin origin{ascii_lowercase(url->scheme), ascii_lowercase(url->host), -1};
    if (url->port) {
      origin.port = *url->port;
    } else if (origin.scheme == "http" || origin.scheme == "ws") {
      origin.port = 80;
    } else if (origin.scheme == "https" || origin.scheme == "wss") {
      origin.port = 443;
    }
    return origin;
  };
  std::optional<Origin> first = parse(a);
  std::optional<Origin> second = parse(b);
  return first && second && *first == *second;
}

}  // namespace sondrel::shell::web
