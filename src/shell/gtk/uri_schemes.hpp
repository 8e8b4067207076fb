#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/web/embedded_files.hpp"

namespace sondrel::shell::gtk {

// Registers on `context` the page scheme, answered from `files` (which must outlive the
// context), and the asset scheme, answered from disk inside `asset_scope`; both are secure and
// CORS-enabled. Requests are answered from GLib's worker threads, never on the UI thread.
void register_app_schemes(WebKitWebContext* context, const web::EmbeddedFiles& files,
                          std::filesystem::path asset_scope);

}  // namespace sondrel::shell::gtk
