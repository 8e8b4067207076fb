#include "shell/gtk/web_renderer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace sondrel::shell::gtk {
namespace {

TEST(WebRenderer, FindsARenderNodeOnlyWhereOneIs) {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("sondrel-dri-" + std::to_string(::getpid()));
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool render_node;
  };
  const std::vector<Case> cases = {
      {"no folder", {}, false},
      {"a display card only", {"card0"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a render node alone", {"renderD129"}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::filesystem::path folder = root / std::to_string(i);
    if (!c.files.empty()) std::filesystem::create_directories(folder);
    for (const std::string& file : c.files) std::ofstream(folder / file).put('\n');
    EXPECT_EQ(has_render_node(folder), c.render_node) << c.what;
  }
  std::filesystem::remove_all(root);
}

TEST(WebRenderer, LeavesAChoiceOfTheEnvironmentAlone) {
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  prefer_shared_memory_rendering_without_gpu();
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  prefer_shared_memory_rendering_without_gpu();
  const char* chosen = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  if (has_render_node("/dev/dri")) {
    EXPECT_EQ(chosen, nullptr);
  } else {
    EXPECT_STREQ(chosen, "1");
  }
  ::unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

}  // namespace
}  // namespace sondrel::shell::gtk
