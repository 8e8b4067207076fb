#include "account_gate/gate_config.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gate_test_support.hpp"

namespace sondrel::account_gate {
namespace {

using gate_testing::backend_config;
using gate_testing::native_config;

// The reader's error for `text` as a command argument arrives (already parsed), or "ok".
std::string argument_error(std::string_view text) {
  Result<AccountGateConfig> read = read_json_value<AccountGateConfig>(nlohmann::json::parse(text));
  return read ? std::string("ok") : read.error().message;
}

AccountGateConfig read_ok(std::string_view text) {
  Result<AccountGateConfig> read = read_json_text<AccountGateConfig>(text);
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().message);
  return read ? *read : AccountGateConfig{};
}

TEST(AccountGateConfigReading, ObjectAndArrayForms) {
  const AccountGateConfig full{.native_broker = true,
                               .supabase_url = "https://x.supabase.co",
                               .anon_key = "anon",
                               .access_token = "tok",
                               .expires_at = 1700000000,
                               .user_id = "u-1",
                               .sondrel_api_url = "https://api.example/",
                               .sondrel_capability = "cap",
                               .generation = 0};
  EXPECT_EQ(
      read_ok(
          R"({"sondrelCapability":"cap","nativeBroker":true,"supabaseUrl":"https://x.supabase.co",)"
          R"("anonKey":"anon","accessToken":"tok","expiresAt":1700000000,"userId":"u-1",)"
          R"("sondrelApiUrl":"https://api.example/","theme":"dark"})"),
      full);
  EXPECT_EQ(read_ok(R"([true,"https://x.supabase.co","anon","tok",1700000000,"u-1",)"
                    R"("https://api.example/","cap"])"),
            full);
  EXPECT_EQ(read_ok("{}"), AccountGateConfig{});
  EXPECT_EQ(read_ok(R"({"supabaseUrl":null,"anonKey":null,"accessToken":null,"expiresAt":null,)"
                    R"("userId":null,"sondrelApiUrl":null,"sondrelCapability":null})"),
            AccountGateConfig{});
  EXPECT_EQ(read_ok("[false,null,null,null,null,null,null,null]"), AccountGateConfig{});
  // Empty texts are kept as they came; completeness judges them later.
  EXPECT_EQ(read_ok(R"({"userId":"","accessToken":""})").user_id, "");
  EXPECT_EQ(read_ok(R"({"expiresAt":-5})").expires_at, -5);
}

TEST(AccountGateConfigReading, RefusalTexts) {
  struct Case {
    const char* json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"[]", "invalid length 1, expected struct AccountGateConfig with 8 elements"},
      {"[true]", "invalid length 1, expected struct AccountGateConfig with 8 elements"},
      {"[true,null]", "invalid length 2, expected struct AccountGateConfig with 8 elements"},
      {"[true,null,null,null,null,null,null]",
       "invalid length 7, expected struct AccountGateConfig with 8 elements"},
      {"[true,null,null,null,null,null,null,null,null]",
       "invalid length 9, expected fewer elements in array"},
      {"[null,null,null,null,null,null,null,null]", "invalid type: null, expected a boolean"},
      {"null", "invalid type: null, expected struct AccountGateConfig"},
      {"true", "invalid type: boolean `true`, expected struct AccountGateConfig"},
      {"5", "invalid type: integer `5`, expected struct AccountGateConfig"},
      {R"("cfg")", "invalid type: string \"cfg\", expected struct AccountGateConfig"},
      {R"({"nativeBroker":null})", "invalid type: null, expected a boolean"},
      {R"({"nativeBroker":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"nativeBroker":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"userId":5})", "invalid type: integer `5`, expected a string"},
      {R"({"anonKey":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"sondrelApiUrl":[]})", "invalid type: sequence, expected a string"},
      {R"({"accessToken":{}})", "invalid type: map, expected a string"},
      {R"({"expiresAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"expiresAt":1700000000.0})",
       "invalid type: floating point `1700000000.0`, expected i64"},
      {R"({"expiresAt":"1700000000"})", "invalid type: string \"1700000000\", expected i64"},
      {R"({"expiresAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const Case& c : cases) EXPECT_EQ(argument_error(c.json), c.error) << c.json;

  // Text read strictly refuses a repeated key, naming it.
  Result<AccountGateConfig> twice =
      read_json_text<AccountGateConfig>(R"({"userId":"a","nativeBroker":false,"userId":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `userId` at line 1 column 43");
}

TEST(GateCompleteness, ModeRuleAndSafeForms) {
  auto with = [](AccountGateConfig config, auto change) {
    change(config);
    return config;
  };
  using Fault = std::optional<GateConfigFault>;
  const Fault complete;
  const Fault missing = GateConfigFault::kMissingCredentials;
  const Fault bad_user = GateConfigFault::kInvalidUserId;
  const Fault insecure = GateConfigFault::kInsecureAddress;
  struct Case {
    const char* name;
    AccountGateConfig config;
    Fault fault;
  };
  const std::vector<Case> cases = {
      {"native", native_config(), complete},
      {"native, no user", with(native_config(), [](auto& c) { c.user_id.reset(); }), missing},
      {"native, empty user", native_config(""), missing},
      {"native, empty capability", native_config("user-1", ""), missing},
      {"native, address of slashes", native_config("user-1", "cap-1", "///"), missing},
      {"native, three trailing slashes", native_config("user-1", "cap-1", "https://api.example///"),
       complete},
      {"native, backend fields only",
       with(backend_config(), [](auto& c) { c.native_broker = true; }), missing},
      {"backend", backend_config(), complete},
      {"backend, no user", backend_config(std::nullopt), complete},
      {"backend, expiry long past", with(backend_config(), [](auto& c) { c.expires_at = 1; }),
       complete},
      {"backend, no anon key", with(backend_config(), [](auto& c) { c.anon_key.reset(); }),
       missing},
      {"backend, empty access token", backend_config("user-1", ""), missing},
      {"backend, native fields of the other mode ignored",
       with(backend_config(), [](auto& c) { c.sondrel_api_url = "https://api.example"; }),
       complete},
      // A user id names folders on disk.
      {"backend, empty user", backend_config(""), bad_user},
      {"user with a slash", native_config("a/b"), bad_user},
      {"user climbing out", native_config("../x"), bad_user},
      {"user dot", native_config("."), bad_user},
      {"user dot dot", native_config(".."), bad_user},
      {"user not ASCII", native_config("\xc3\xbc"), bad_user},
      {"user of 128 characters", native_config(std::string(128, 'a')), complete},
      {"user of 129 characters", native_config(std::string(129, 'a')), bad_user},
      {"user of every allowed kind", native_config("Ab-9_.x"), complete},
      // Credentials go out over https, or plain http to a loopback address only.
      {"native, plain http", native_config("user-1", "cap-1", "http://api.example"), insecure},
      {"native, loopback http", native_config("user-1", "cap-1", "http://127.0.0.1:8080"),
       complete},
      {"native, loopback 127/8", native_config("user-1", "cap-1", "http://127.9.8.7/"), complete},
      {"native, IPv6 loopback", native_config("user-1", "cap-1", "http://[::1]:9"), complete},
      {"native, localhost by name", native_config("user-1", "cap-1", "http://localhost:9"),
       insecure},
      {"native, loopback-looking name",
       native_config("user-1", "cap-1", "http://127.0.0.1.example.com"), insecure},
      {"native, user info before a loopback host",
       native_config("user-1", "cap-1", "http://127.0.0.1@api.example"), insecure},
      {"native, other scheme", native_config("user-1", "cap-1", "ftp://api.example"), insecure},
      {"native, not an address", native_config("user-1", "cap-1", "api.example"), insecure},
      {"native, upper-case https", native_config("user-1", "cap-1", "HTTPS://api.example"),
       complete},
      {"backend, plain http", backend_config("user-1", "access-1", "http://x.supabase.co"),
       insecure},
      {"backend, a slash only", backend_config("user-1", "access-1", "/"), insecure},
      // The route follows the native target, so its address is the one that must be safe.
      {"backend with an insecure native target",
       with(backend_config(),
            [](auto& c) {
              c.sondrel_api_url = "http://api.example";
              c.sondrel_capability = "cap-1";
            }),
       insecure},
      {"backend with a native target and an unused insecure backend",
       with(backend_config("user-1", "access-1", "http://x.supabase.co"),
            [](auto& c) {
              c.sondrel_api_url = "https://api.example";
              c.sondrel_capability = "cap-1";
            }),
       complete},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gate_config_fault(c.config), c.fault) << c.name;
    EXPECT_EQ(gate_config_is_complete(c.config), !c.fault.has_value()) << c.name;
  }
}

TEST(NativeApiTarget, TrimsEveryTrailingSlashWhateverTheModeFlag) {
  struct Case {
    std::optional<std::string> api;
    std::optional<std::string> capability;
    bool native_broker;
    std::optional<NativeApiTarget> target;
  };
  const std::vector<Case> cases = {
      {"https://api.example", "cap", true, NativeApiTarget{"https://api.example", "cap"}},
      {"https://api.example///", "cap", true, NativeApiTarget{"https://api.example", "cap"}},
      {"https://api.example/v2/", "cap", false, NativeApiTarget{"https://api.example/v2", "cap"}},
      {"///", "cap", true, std::nullopt},
      {"", "cap", true, std::nullopt},
      {std::nullopt, "cap", true, std::nullopt},
      {"https://api.example", "", true, std::nullopt},
      {"https://api.example", std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    AccountGateConfig config;
    config.native_broker = c.native_broker;
    config.sondrel_api_url = c.api;
    config.sondrel_capability = c.capability;
    EXPECT_EQ(native_api_target(config), c.target) << c.api.value_or("(none)");
    EXPECT_EQ(is_native_mode(config), c.target.has_value()) << c.api.value_or("(none)");
  }
}

TEST(SameGateSession, NeedsACompleteFirstAndTheSameGenerationUserAndFlag) {
  AccountGateConfig a = native_config();
  a.generation = 4;
  auto b_with = [&a](auto change) {
    AccountGateConfig b = a;
    change(b);
    return b;
  };
  AccountGateConfig incomplete_a = a;
  incomplete_a.sondrel_capability = "";
  struct Case {
    const char* name;
    AccountGateConfig a;
    AccountGateConfig b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"identical", a, a, true},
      {"other credential of the same session", a,
       b_with([](auto& b) { b.sondrel_capability = "cap-2"; }), true},
      {"B incomplete but of the same session", a,
       b_with([](auto& b) { b.sondrel_capability.reset(); }), true},
      {"A incomplete", incomplete_a, incomplete_a, false},
      {"other generation", a, b_with([](auto& b) { b.generation = 5; }), false},
      {"other user", a, b_with([](auto& b) { b.user_id = "user-2"; }), false},
      {"user absent in B", a, b_with([](auto& b) { b.user_id.reset(); }), false},
      {"other mode flag", a, b_with([](auto& b) { b.native_broker = false; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_gate_session(c.a, c.b), c.same) << c.name;
}

}  // namespace
}  // namespace sondrel::account_gate
