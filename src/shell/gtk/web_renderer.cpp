#include "shell/gtk/web_renderer.hpp"

#include <cstdlib>
#include <string>

namespace sondrel::shell::gtk {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void prefer_shared_memory_rendering_without_gpu() {
  constexpr const char* kVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";
  if (std::getenv(kVariable) != nullptr || has_render_node("/dev/dri")) return;
  ::setenv(kVariable, "1", 0);
}

}  // namespace sondrel::shell::gtk
