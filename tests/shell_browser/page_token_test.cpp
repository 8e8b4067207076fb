#include "shell/browser/page_token.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sondrel::shell::browser {
namespace {

TEST(PageToken, IsSixtyFourHexDigitsAndFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    Result<std::string> token = make_page_token();
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos) << *token;
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(PageToken, MatchesOnlyTheWholeToken) {
  const std::string token(64, 'c');
  struct Case {
    std::string given;
    bool matches;
  };
  for (const auto& [given, matches] : std::vector<Case>{
           {token, true},
           {token.substr(0, 63), false},
           {token + "c", false},
           {std::string(63, 'c') + "d", false},
           {"", false},
       }) {
    EXPECT_EQ(token_matches(token, given), matches) << given;
  }
  EXPECT_FALSE(token_matches("", ""));
}

TEST(PageToken, IsFoundInTheQueryOrInThisPortsCookie) {
  const std::string token(64, 'e');
  const std::string cookie = token_cookie_name(4100) + "=" + token;
  struct Case {
    std::string target;
    std::optional<std::string> cookie;
    bool carries;
  };
  for (const auto& [target, cookie_header, carries] : std::vector<Case>{
           {"/?window=main&token=" + token, std::nullopt, true},
           {"/x?token=" + token + "#frag", std::nullopt, true},
           {"/assets/a.js", cookie, true},
           {"/assets/a.js", "theme=dark;  " + cookie + " ; z=1", true},
           {"/?token=wrong", cookie, true},  // the cookie still counts
           {"/assets/a.js", std::nullopt, false},
           {"/token=" + token, std::nullopt, false},  // in the path, not the query
           {"/?tok=" + token, std::nullopt, false},
           {"/assets/a.js", token_cookie_name(4101) + "=" + token, false},
           {"/assets/a.js", "x" + cookie, false},
           {"/assets/a.js", token_cookie_name(4100) + "=", false},
       }) {
    EXPECT_EQ(request_has_token(token, 4100, target, cookie_header), carries)
        << target << " / " << cookie_header.value_or("(no cookie)");
    // The query alone never counts the cookie.
    EXPECT_EQ(query_has_token(token, target), carries && !cookie_header) << target;
  }
}

}  // namespace
}  // namespace sondrel::shell::browser
