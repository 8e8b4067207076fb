#pragma once

#include <filesystem>

namespace sondrel::shell::gtk {

// Whether `dri_folder` (normally /dev/dri) holds a GPU render node ("renderD128", ...).
bool has_render_node(const std::filesystem::path& dri_folder);

// WebKit's DMA-BUF renderer shares GPU buffers between its processes. Without a render node (no
// GPU, or a virtual display) it renders in software into emulated buffers, which costs the web
// process far more memory than WebKit's shared-memory path and is no faster; there WebKit is told
// to take that path, unless the environment already decides. It sets an environment variable, so
// call it first thing in main, before any thread starts.
void prefer_shared_memory_rendering_without_gpu();

}  // namespace sondrel::shell::gtk
