#include "weather_data/ip_location.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "support/run_task.hpp"

namespace sondrel::weather_data::ip_location_test {
namespace {

using testing::ScriptedReply;

Result<IpLocation> parse(const std::string& text) {
  return parse_ip_location(nlohmann::json::parse(text));
}

TEST(ParseIpLocation, RepliesGiveALabelOrTheirErrorText) {
  struct Case {
    std::string reply;
    std::string label_or_error;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"success":true,"latitude":48.85,"longitude":2.35,"city":"Paris",)"
            R"("region":"Île-de-France","country":"France"})",
            "Paris, Île-de-France, France", true},
           {R"({"success":true,"latitude":45,"longitude":-75,"city":"  ","region":"",)"
            R"("country":"Canada"})",
            "Canada", true},
           {R"({"success":true,"latitude":45,"longitude":-75,"city":"\u3000Ottawa\n",)"
            R"("region":null,"country":5})",
            "Ottawa", true},
           {R"({"success":true,"latitude":40,"longitude":-74.006})", "40, -74.006", true},
           {R"({"success":true,"latitude":1e-7,"longitude":1e21,"city":7})",
            "0.0000001, 1000000000000000000000", true},
           {R"({"success":true,"latitude":-0.5,"longitude":18446744073709551615})",
            "-0.5, 18446744073709551616", true},
           {R"({"success":false,"message":"Reserved range"})", "Reserved range", false},
           {R"({"success":false,"message":""})", "", false},
           {R"({"success":false,"message":"Reserved\nrange\u0085!"})", "Reserved range !", false},
           {R"({"success":false})", "unsuccessful response", false},
           {R"({"success":false,"message":5})", "unsuccessful response", false},
           {R"({"success":"true","latitude":1,"longitude":2})", "unsuccessful response", false},
           {R"({"latitude":1,"longitude":2})", "unsuccessful response", false},
           {R"([{"success":true}])", "unsuccessful response", false},
           {"5", "unsuccessful response", false},
           {R"({"success":true,"latitude":"48.85","longitude":2.35})", "missing latitude", false},
           {R"({"success":true,"longitude":2.35})", "missing latitude", false},
           {R"({"success":true,"latitude":48.85,"longitude":null})", "missing longitude", false},
       }) {
    Result<IpLocation> got = parse(c.reply);
    ASSERT_EQ(got.has_value(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? got->label : got.error().message, c.label_or_error) << c.reply;
  }
  Result<IpLocation> paris = parse(R"({"success":true,"latitude":48.85,"longitude":2})");
  ASSERT_TRUE(paris.has_value());
  EXPECT_EQ(paris->latitude, 48.85);
  EXPECT_EQ(paris->longitude, 2.0);
}

TEST(ParseIpLocation, AServiceMessageIsCutForTheContext) {
  std::string long_message(500, 'x');
  Result<IpLocation> got =
      parse(nlohmann::json{{"success", false}, {"message", "é" + long_message}}.dump());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "é" + std::string(199, 'x'));
}

constexpr std::string_view kOslo =
    R"({"success":true,"latitude":59.9,"longitude":10.75,"city":"Oslo","country":"Norway"})";

class IpLocationLookupTest : public ::testing::Test {
 protected:
  Result<IpLocation> lookup_now() {
    return testing::run_task(runtime_, lookup_ip_location(lookup_));
  }

  // A reply for "/", counted.
  void reply(ScriptedReply scripted) {
    server_.on("/", [this, scripted](const testing::RecordedRequest&) {
      ++requests_;
      return scripted;
    });
  }
  static ScriptedReply json(std::string_view body, int status = 200) {
    ScriptedReply r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = std::string(body);
    return r;
  }

  ManualClock clock_;
  LocationCache cache_{clock_};
  testing::LoopbackHttpServer server_;
  Runtime runtime_;  // ends first, with any lookup still running
  LocationLookup lookup_{runtime_, clock_, cache_, server_.url("")};
  std::atomic<int> requests_{0};
};

TEST_F(IpLocationLookupTest, SendsOnePlainGetOfTheRoot) {
  reply(json(kOslo));
  Result<IpLocation> got = lookup_now();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(*got, (IpLocation{"Oslo, Norway", 59.9, 10.75}));
  std::vector<testing::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(IpLocationLookupTest, FailuresOfTheExchangeAndTheReply) {
  struct Case {
    ScriptedReply reply;
    std::string error;  // exact, or the start of it when ending with "*"
  };
  ScriptedReply slow_down = json("slow down", 429);
  slow_down.headers = {{"Content-Type", "text/plain"}};
  ScriptedReply too_large = json(std::string(kLocationBodyLimit + 1, ' '));
  ScriptedReply too_large_chunked = json("");
  too_large_chunked.chunks = {std::string(40000, ' '), std::string(40000, ' ')};
  ScriptedReply dropped = json(R"({"success":true,)");
  dropped.announced_length = 100;
  ScriptedReply html_page =
      json("<html>\n<body>\tno\x7f</body></html>" + std::string(300, '!'), 502);
  // Control characters become spaces, and 200 characters are quoted.
  const std::string html_quoted = "<html> <body> no </body></html>" + std::string(200 - 31, '!');
  ScriptedReply redirect = json("", 301);
  redirect.headers.push_back({"Location", "https://elsewhere.example/"});
  ScriptedReply nothing = json("");
  nothing.drop_before_reply = true;
  for (const Case& c : std::vector<Case>{
           // The support server's reason phrase is "Status"; the error names the standard one.
           {slow_down, "ip lookup HTTP 429 Too Many Requests: slow down"},
           {json(R"({"message":"slow down"})", 429),
            R"(ip lookup HTTP 429 Too Many Requests: {"message":"slow down"})"},
           {json("x", 599), "ip lookup HTTP 599 <unknown status code>: x"},
           {redirect, "ip lookup HTTP 301 Moved Permanently: "},
           {html_page, "ip lookup HTTP 502 Bad Gateway: " + html_quoted},
           {too_large, "ip lookup body: response too large"},
           {too_large_chunked, "ip lookup body: response too large"},
           {dropped, "ip lookup body: *"},
           {nothing, "ip lookup: *"},
           {json(std::string(kOslo) + " trailing"), "ip lookup JSON: *"},
           {json(""), "ip lookup JSON: *"},
           {json(R"({"success":false,"message":"Reserved range"})"), "Reserved range"},
       }) {
    reply(c.reply);
    Result<IpLocation> got = lookup_now();
    ASSERT_FALSE(got.has_value()) << c.error;
    if (c.error.ends_with("*")) {
      EXPECT_TRUE(got.error().message.starts_with(c.error.substr(0, c.error.size() - 1)))
          << got.error().message;
    } else {
      EXPECT_EQ(got.error().message, c.error);
    }
  }
  // The JSON reader says where it stopped.
  reply(json(std::string(kOslo) + " trailing"));
  std::string error = lookup_now().error().message;
  EXPECT_NE(error.find(" at line 1 column "), std::string::npos) << error;
}

TEST_F(IpLocationLookupTest, TheBodyIsDecodedByItsCharset) {
  struct Case {
    std::string content_type;
    std::string body;
    std::string label;
  };
  std::string utf16;
  for (char c : std::string(R"({"success":true,"latitude":1,"longitude":2,"city":"Z)")) {
    utf16 += c;
    utf16 += '\0';
  }
  utf16 += std::string("\xFC\0\"\0}\0", 6);
  for (const Case& c : std::vector<Case>{
           {"application/json; charset=ISO-8859-1",
            "{\"success\":true,\"latitude\":1,\"longitude\":2,\"city\":\"Montr\xE9"
            "al\x80\"}",
            "Montréal€"},
           {"application/json; charset=Shift_JIS",
            "{\"success\":true,\"latitude\":1,\"longitude\":2,\"city\":\"\x93\x8C\x8B\x9E\"}",
            "東京"},
           {"application/json; charset=latin1", "\xFF\xFE" + utf16, "Zü"},
           {"application/json",
            "{\"success\":true,\"latitude\":1,\"longitude\":2,\"city\":\"a\xFF\"}",
            "a\xEF\xBF\xBD"},
       }) {
    ScriptedReply r = json(c.body);
    r.headers = {{"Content-Type", c.content_type}};
    reply(r);
    Result<IpLocation> got = lookup_now();
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->label, c.label) << c.content_type;
    clock_.advance(kLocationCacheLifetime);  // the next case asks again
  }
}

TEST_F(IpLocationLookupTest, ASuccessIsServedForThirtyMinutes) {
  reply(json(kOslo));
  ASSERT_TRUE(lookup_now().has_value());
  clock_.advance(std::chrono::seconds(1799) + std::chrono::milliseconds(999));
  Result<IpLocation> served = lookup_now();
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->label, "Oslo, Norway");
  EXPECT_EQ(requests_, 1);
  clock_.advance(std::chrono::milliseconds(1));
  reply(json(R"({"success":true,"latitude":1,"longitude":2,"city":"Bergen"})"));
  Result<IpLocation> fetched = lookup_now();
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(fetched->label, "Bergen");
  EXPECT_EQ(requests_, 2);
}

TEST_F(IpLocationLookupTest, FailuresAreNotCachedAndKeepTheEntry) {
  reply(json("", 500));
  EXPECT_FALSE(lookup_now().has_value());
  reply(json(kOslo));
  ASSERT_TRUE(lookup_now().has_value());
  EXPECT_EQ(requests_, 2);
  // A stale entry stays stale after a failure: the next call asks again.
  clock_.advance(kLocationCacheLifetime);
  reply(json("", 500));
  EXPECT_FALSE(lookup_now().has_value());
  EXPECT_FALSE(lookup_now().has_value());
  EXPECT_EQ(requests_, 4);
}

TEST_F(IpLocationLookupTest, OnlyHttpsOrLoopbackAddressesAreAsked) {
  for (std::string address : {"http://example.com", "ftp://127.0.0.1", "http://localhost:1"}) {
    lookup_.service_url = address;
    Result<IpLocation> got = lookup_now();
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message.starts_with("ip lookup: ")) << got.error().message;
  }
  EXPECT_EQ(requests_, 0);
}

}  // namespace
}  // namespace sondrel::weather_data::ip_location_test
