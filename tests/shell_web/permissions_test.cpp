#include "shell/web/permissions.hpp"

#include <gtest/gtest.h>

#include <set>

namespace sondrel::shell::web {
namespace {

const std::vector<std::string> kWindows = {"main", "permission-guide", "recorder", "tray-popover",
                                           "visualizer"};

TEST(PermissionTable, GrantsTheClosedListOnceEach) {
  PermissionTable table;
  const auto& granted = table.granted_operations();
  EXPECT_EQ(granted.size(), 117u);
  EXPECT_EQ(std::set<std::string>(granted.begin(), granted.end()).size(), granted.size())
      << "an operation is listed twice";
  for (const std::string& op : granted) {
    EXPECT_NE(op.find('.'), std::string::npos) << op;
    for (const std::string& label : kWindows) EXPECT_TRUE(table.allows(op, label)) << op << label;
    EXPECT_FALSE(table.allows(op, "settings")) << op;
  }
}

TEST(PermissionTable, DecidesByOperationAndWindow) {
  struct Case {
    std::string operation;
    std::string label;
    bool allowed;
  };
  std::vector<Case> cases;
  for (const std::string& label : kWindows) {
    cases.push_back({"store.set", label, true});
    cases.push_back({"window.start_dragging", label, true});
    cases.push_back({"dialog.open", label, true});
  }
  cases.insert(cases.end(), {
                                {"store.set", "other", false},
                                {"store.set", "", false},
                                {"store.set", "Main", false},
                                {"store.set", "main ", false},
                                {"window.show", "main", false},
                                {"window.hide", "main", false},
                                {"window.set_focus", "main", false},
                                {"window.unminimize", "main", false},
                                {"window.center", "main", false},
                                {"window.set_size", "main", false},
                                {"window.set_position", "main", false},
                                {"window.close", "main", false},
                                {"window.create", "main", false},
                                {"dialog.save", "main", false},
                                {"dialog.message", "main", false},
                                {"dialog.ask", "main", false},
                                {"dialog.confirm", "main", false},
                                {"updater.check", "main", false},
                                {"updater.download_and_install", "main", false},
                                {"app.exit", "main", false},
                                {"app.hide", "main", false},
                                {"global_shortcut.unregister", "main", false},
                                {"webview.create_webview", "main", false},
                                {"store", "main", false},
                                {"store.", "main", false},
                                {"store.set.x", "main", false},
                                {"", "main", false},
                            });
  PermissionTable table;
  for (const Case& c : cases) {
    EXPECT_EQ(table.allows(c.operation, c.label), c.allowed) << c.operation << " from " << c.label;
  }
}

TEST(PermissionTable, OpensOnlyWebMailAndTelephoneAddresses) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://example.com/path?q=1", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234567", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"sondrel://localhost/index.html", false},
      {"https:example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  PermissionTable table;
  for (const Case& c : cases) EXPECT_EQ(table.may_open_url(c.url), c.allowed) << c.url;
  EXPECT_EQ(not_allowed_to_open_text("file:///x"), "Not allowed to open url file:///x");
  EXPECT_EQ(operation_not_allowed_text("window.show"), "window.show not allowed");
}

}  // namespace
}  // namespace sondrel::shell::web
