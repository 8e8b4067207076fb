#include "base/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sondrel {
namespace {

struct Coding {
  std::string in;
  std::string out;
};

TEST(Url, PercentEncodingKeepsOnlyUnreservedCharacters) {
  const std::vector<Coding> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"{{target}}", "%7B%7Btarget%7D%7D"},
      {"a+b/c?d=e&f#g", "a%2Bb%2Fc%3Fd%3De%26f%23g"},
      {"*!'()", "%2A%21%27%28%29"},
      {"é", "%C3%A9"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const Coding& c : cases) {
    EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
    EXPECT_EQ(percent_decode(c.out), c.in) << c.out;
  }
}

TEST(Url, PercentDecodingLeavesBrokenEscapesAndPlusAlone) {
  const std::vector<Coding> cases = {
      {"A%20B%3A%25", "A B:%"},
      {"%7b%7B", "{{"},
      {"a+b", "a+b"},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%zz%4g%g4", "%zz%4g%g4"},
      {"%%41", "%A"},
      {"%FF", "\xff"},
      {"%00", std::string(1, '\0')},
  };
  for (const Coding& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(Url, FormEncodingWritesSpacesAsPlus) {
  const std::vector<Coding> cases = {
      {"New York", "New+York"},     {"R&D", "R%26D"},
      {"a+b=c", "a%2Bb%3Dc"},       {"*-._", "*-._"},
      {"~!'()", "%7E%21%27%28%29"}, {"Zoë Ñ", "Zo%C3%AB+%C3%91"},
      {"/?#%", "%2F%3F%23%25"},     {"\t\n", "%09%0A"},
  };
  for (const Coding& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
}

TEST(Url, BuildsAndParsesFormQueriesInOrder) {
  const QueryPairs pairs = {{"model_id", "scribe_v3_live"}, {"audio_format", "pcm_16000"},
                            {"keyterms", "New York"},       {"keyterms", "R&D"},
                            {"language_code", ""},          {"k=y", "a+b%"}};
  const std::string query = build_form_query(pairs);
  EXPECT_EQ(query,
            "model_id=scribe_v3_live&audio_format=pcm_16000&keyterms=New+York&keyterms=R%26D&"
            "language_code=&k%3Dy=a%2Bb%25");
  EXPECT_EQ(parse_form_query(query), pairs);
  EXPECT_EQ(build_form_query({}), "");
}

TEST(Url, ParsesFormQueries) {
  struct Case {
    std::string query;
    QueryPairs pairs;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"&&code=abc&&", {{"code", "abc"}}},
      {"flag", {{"flag", ""}}},
      {"a=&=b", {{"a", ""}, {"", "b"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"x+y=%2B+%20", {{"x y", "+  "}}},
      {"q=%zz%4", {{"q", "%zz%4"}}},
      {"q=%FFok", {{"q", "\xEF\xBF\xBDok"}}},
      {"q=%C3%A9", {{"q", "é"}}},
      {"code=a&code=b", {{"code", "a"}, {"code", "b"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_form_query(c.query), c.pairs) << c.query;
}

TEST(Url, ParsesUrlsIntoParts) {
  struct Case {
    std::string text;
    Url url;
  };
  const std::vector<Case> cases = {
      {"wss://api.elevenlabs.io/v1/speech-to-text/realtime?model_id=x&keyterms=New+York",
       {"wss", "api.elevenlabs.io", std::nullopt, "/v1/speech-to-text/realtime",
        "model_id=x&keyterms=New+York", std::nullopt}},
      {"http://127.0.0.1:17632/auth/callback?code=a%20b&state=s",
       {"http", "127.0.0.1", 17632, "/auth/callback", "code=a%20b&state=s", std::nullopt}},
      {"http://[::1]:8080/health", {"http", "[::1]", 8080, "/health", std::nullopt, std::nullopt}},
      {"https://updates.sondrel.app",
       {"https", "updates.sondrel.app", std::nullopt, "/", std::nullopt, std::nullopt}},
      {"https://h/p?", {"https", "h", std::nullopt, "/p", "", std::nullopt}},
      {"https://h/p#", {"https", "h", std::nullopt, "/p", std::nullopt, ""}},
      {"https://h/p?#", {"https", "h", std::nullopt, "/p", "", ""}},
      {"https://h/p#f?x", {"https", "h", std::nullopt, "/p", std::nullopt, "f?x"}},
      {"https://h/p?a=1#frag", {"https", "h", std::nullopt, "/p", "a=1", "frag"}},
      {"https://h:443/a/../b/./c", {"https", "h", 443, "/b/c", std::nullopt, std::nullopt}},
      {"https://user:secret@h/p", {"https", "h", std::nullopt, "/p", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().message;
    EXPECT_EQ(url->scheme, c.url.scheme) << c.text;
    EXPECT_EQ(url->host, c.url.host) << c.text;
    EXPECT_EQ(url->port, c.url.port) << c.text;
    EXPECT_EQ(url->path, c.url.path) << c.text;
    EXPECT_EQ(url->query, c.url.query) << c.text;
    EXPECT_EQ(url->fragment, c.url.fragment) << c.text;
  }
}

TEST(Url, FormattingAParsedUrlGivesItBack) {
  for (const char* text :
       {"wss://api.elevenlabs.io/v1/speech-to-text/realtime?token=t&x=%26",
        "http://127.0.0.1:17632/auth/callback?code=c&state=s", "http://[::1]:8080/", "https://h/",
        "https://h/p?", "https://h/p#", "https://h/p?q=1#f", "https://h/%7B%7Btarget%7D%7D.json"}) {
    auto url = parse_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(format_url(*url), text);
    auto again = parse_url(format_url(*url));
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, *url) << text;
  }
}

TEST(Url, RefusesWhatIsNotAnAbsoluteUrl) {
  for (std::string text : {std::string(), std::string("not a url"), std::string("/auth/callback"),
                           std::string("127.0.0.1:17632/x"), std::string("http://h/a b"),
                           std::string("http://h:99999/"), std::string("http://h:x/"),
                           std::string("http://h/\r\nHost: evil"), std::string("http://h/\0x", 10),
                           std::string("http://")}) {
    auto url = parse_url(text);
    EXPECT_FALSE(url) << ::testing::PrintToString(text) << " gave " << format_url(*url);
    if (!url) {
      EXPECT_FALSE(url.error().message.empty());
    }
  }
}

TEST(Url, LoopbackIpLiterals) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", true},  {"127.10.20.30", true},      {"::1", true},
      {"[::1]", true},      {"localhost", false},        {"10.0.0.7", false},
      {"128.0.0.1", false}, {"::ffff:127.0.0.1", false}, {"0:0:0:0:0:0:0:2", false},
      {"", false},          {"127.0.0.1.5", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_ip_literal(c.address), c.loopback) << c.address;
}

}  // namespace
}  // namespace sondrel
