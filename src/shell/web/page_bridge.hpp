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
// A call whose page origin is not the application's is refused before anything runs; so is a
// message that is not one JSON object of the forms above (repeated keys included). Program
// commands go to the CommandHandler from any window; facility operations only when the
// PermissionTable grants them to the calling window ("window.label" excepted), and a refusal is
// the error "<operation> not allowed".
//
// Facility operations the bridge runs itself (on the running Shell), with their "args" and the
// reply value:
//   store.load, store.get_store {file?}                  -> the file name
//   store.get {file?, key}                               -> {"exists": bool, "value": json|null}
//   store.set {file?, key, value}                        -> null
//   store.has, store.delete {file?, key}                 -> bool (delete: whether it was there)
//   store.keys / values / entries / length {file?}       -> [key...] / [value...] /
//                                                           [[key, value]...] / number
//   store.clear, store.reset, store.reload, store.save {file?} -> null
//     ("file" defaults to "settings.json"; every store is the one Shell::open_store gives)
//   event.emit {event, payload?}, event.emit_to {target, event, payload?} -> null
//   event.listen, event.unlisten {...}                   -> null (page listeners live in the page)
//   opener.open_url {url} (scope-checked), opener.reveal {path} -> null
//   dialog.open {title?, filters?: [{name, extensions}], multiple?: false, directory?: false}
//                                                        -> the path, or null when cancelled
//   app.version, app.name, app.identifier, window.label  -> text
//   window.list                                          -> [label...]
//   window.is_visible / is_minimized / is_focused / scale_factor / outer_position / outer_size
//     {label?: defaults to the calling window}           -> bool / number / {x, y} /
//                                                           {width, height}
//   window.start_dragging                                -> null, through the hook
// Any other granted operation is answered "<operation> is not supported by this shell".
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
