#include "hotkeys/foreground_app_name.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_foreground_window.hpp"

namespace sondrel::hotkeys {
namespace {

TEST(ForegroundAppName, NoForegroundWindow) {
  platform::fake::FakeForegroundWindow foreground;
  EXPECT_EQ(foreground_app_name(foreground), (ForegroundAppName{"Unknown App", "Unknown App"}));
}

TEST(ForegroundAppName, BrowsersAndTitles) {
  struct Case {
    std::string process, description, title;
    ForegroundAppName expected;
  };
  const std::vector<Case> cases = {
      {"chrome",
       "Google Chrome",
       "Inbox (3) - someone@example.com - Gmail",
       {"Google Chrome", "Gmail"}},
      {"chrome", "Google Chrome", "Inbox - GMAIL", {"Google Chrome", "Gmail"}},
      {"soffice",
       "LibreOffice Writer",
       "Notes - Gmail",
       {"LibreOffice Writer", "LibreOffice Writer"}},
      {"firefox", "firefox", "Slack", {"firefox", "Slack"}},
      {"firefox", "Firefox", "My Slack notes", {"Firefox", "Firefox"}},
      {"msedge",
       "Microsoft Edge",
       "Chat | Project - Microsoft Teams",
       {"Microsoft Edge", "Microsoft Teams"}},
      {"msedge",
       "Microsoft Edge",
       "Mail - Jane - Outlook",
       {"Microsoft Edge", "Microsoft Outlook"}},
      {"brave", "Brave", "Slack \u2013 general", {"Brave", "Brave"}},  // en dash only at the end
      {"brave", "Brave", "general \u2014 Slack", {"Brave", "Slack"}},
      {"brave", "Brave", "Board | Trello", {"Brave", "Trello"}},
      {"brave", "Brave", "Notion | page", {"Brave", "Notion"}},
      {"brave", "Brave", "  Figma  ", {"Brave", "Figma"}},
      {"brave", "Brave", "Google Docs - Sheet", {"Brave", "Google Docs"}},
      {"brave", "Brave", "Budget - Google Sheets", {"Brave", "Google Sheets"}},
      {"brave", "Brave", "gemini", {"Brave", "Google Gemini"}},
      {"brave", "Brave", "Le Chat - Mistral AI", {"Brave", "Mistral"}},
      // Linux process names, with a desktop entry's name or none.
      {"firefox-esr", "Firefox ESR", "Board - Jira", {"Firefox ESR", "Jira"}},
      {"google-chrome", "google-chrome", "Claude", {"google-chrome", "Claude"}},
      {" Chromium ", "Chromium Web Browser", "Home - Linear", {"Chromium Web Browser", "Linear"}},
      // Bundle ids, whole or with a further component.
      {"com.google.Chrome", "Chrome Helper", "Zoom", {"Chrome Helper", "Zoom"}},
      {"com.google.chrome.canary", "Canary", "Zoom", {"Canary", "Zoom"}},
      {"com.google.chromex", "Other", "Zoom", {"Other", "Other"}},
      {"gedit", "  Text Editor  ", "", {"Text Editor", "Text Editor"}},
      {"gedit", "   ", "", {"Unknown App", "Unknown App"}},
  };
  platform::fake::FakeForegroundWindow foreground;
  for (const Case& c : cases) {
    foreground.set_app({c.process, c.description, c.title});
    EXPECT_EQ(foreground_app_name(foreground), c.expected) << c.process << " / " << c.title;
  }
}

TEST(WebAppForTitle, PatternOrderWithinAndAcrossRows) {
  EXPECT_EQ(web_app_for_title("Inbox - Microsoft Outlook"), "Microsoft Outlook");
  EXPECT_EQ(web_app_for_title("Chat - Microsoft Copilot"), "Microsoft Copilot");
  EXPECT_EQ(web_app_for_title("Team - Teams"), "Microsoft Teams");
  EXPECT_EQ(web_app_for_title("Poem"), std::nullopt);
  EXPECT_EQ(web_app_for_title("Slack -"), std::nullopt);
  EXPECT_EQ(web_app_for_title(""), std::nullopt);
}

TEST(SessionAppName, OnlyTheNewestSessionsName) {
  SessionAppName slot;
  EXPECT_EQ(slot.session_app_name(0), std::nullopt);
  slot.set_session_app_name(4, "Gmail");
  EXPECT_EQ(slot.session_app_name(4), "Gmail");
  slot.set_session_app_name(5, "Slack");
  EXPECT_EQ(slot.session_app_name(4), std::nullopt);
  EXPECT_EQ(slot.session_app_name(5), "Slack");
}

}  // namespace
}  // namespace sondrel::hotkeys
