#include "rich_text/paste_target.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel::rich_text {
namespace {

TEST(ClassifyPasteTarget, FirstListWithAContainedEntryWins) {
  using K = PasteTargetKind;
  struct Case {
    std::string name;
    K kind;
  };
  for (const auto& [name, kind] : std::vector<Case>{
           {"", K::Unknown},
           {"   ", K::Unknown},
           {"Unknown App", K::Unknown},
           {"Notepad", K::Unknown},
           {"Google Chrome", K::Browser},
           {"Microsoft Edge", K::Browser},
           {"Archive Utility", K::Browser},
           {"Firefox", K::Browser},
           {"Slack", K::Chat},
           {"zoom.us", K::Chat},
           {"Microsoft Teams", K::Chat},
           {"Visual Studio Code", K::Editor},
           {"Xcode", K::Editor},
           {"Sublime Text", K::Editor},
           {"Windows Terminal", K::Terminal},
           {"  GHOSTTY \u3000", K::Terminal},
           {"Warp", K::Terminal},
           {"Mail", K::Native},
           {"TextEdit", K::Native},
           {"Calendar", K::Native},
           {"CALENDAR\u00a0", K::Native},
           {"\u00c9diteur", K::Unknown},
       }) {
    EXPECT_EQ(classify_paste_target(name), kind) << name;
  }
}

}  // namespace
}  // namespace sondrel::rich_text
