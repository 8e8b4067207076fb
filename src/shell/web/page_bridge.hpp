#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/shell.hpp"
#include "shell/web/permissions.hpp"

// The protocol between the pages and the core, the same in every shell; a shell only carries the
// texts. A call from a page is one JSON object:
//   {"cmd": "<command>", "args": {...}}                           a program command, JSON form
//   {"cmd": "<command>", "raw": "<base64>", "headers": {"k": "v"}} a program command, raw body
//   {"op": "<facility>.<operation>", "args": {...}}               a facility operation
// and gets exactly one reply, {"ok": true, "value": <json>} or {"ok": false, "error": <json>}.
// Events reach a page as {"event": "<name>", "payload": <json>}.
//
// Facility operations the bridge runs itself (on the running Shell): "store.*" (load, get, set,
// has, delete, clear, reset, keys, values, entries, length, reload, save), "event.emit",
// "event.emit_to", "event.listen", "event.unlisten", "opener.open_url", "opener.reveal",
// "dialog.open", "app.version"/"app.name"/"app.identifier", "window.label", and the window
// queries the Window interface answers. Backend-specific ones go to the hooks.
namespace sondrel::shell::web {

struct PageBridgeHooks {
  // Starts a window drag with the pointer (frameless windows). Null: not supported.
  std::function<Result<void>(std::string_view window_label)> start_dragging;
};

class PageBridge {
 public:
  using Reply = std::function<void(std::string reply_json)>;

  // `app_origin` is the origin of the application's own pages in this shell, e.g.
  // "sondrel://localhost" or "http://127.0.0.1:41234".
  PageBridge(std::string app_origin, PermissionTable permissions, std::string app_version,
             PageBridgeHooks hooks = {});
  ~PageBridge();

  // The shell and the command handler the calls go to; set once the shell runs.
  void attach(Shell& shell, CommandHandler commands);

  // One call from a page of window `window_label` whose document has origin `page_origin`
  // (as the shell observed it, never as the page claims). A foreign origin, a malformed call
  // or a refused operation is answered with an error reply; `reply` is called exactly once,
  // possibly later and from another thread.
  void handle_call(std::string_view window_label, std::string_view page_origin,
                   std::string_view message, Reply reply);

  static std::string event_message(std::string_view event, std::string_view payload_json);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Exact origin comparison after parsing: scheme and host case-insensitive, default ports
// dropped; anything that does not parse is no match.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace sondrel::shell::web
