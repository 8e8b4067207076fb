#include "updater/update_manifest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.hpp"
#include "updater/semver.hpp"
#include "updater/update_info.hpp"

namespace sondrel::updater {
namespace {

TEST(UpdateInfo, NotesAreNullOnlyWhenAbsentOrBlank) {
  struct Case {
    std::optional<std::string> notes;
    std::optional<std::string> shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"\u3000", std::nullopt},  // ideographic space is White_Space
      {"  Faster start.\n", "  Faster start.\n"},
  };
  for (const Case& c : cases) {
    UpdateInfo info = make_update_info("1.0.16", c.notes);
    EXPECT_EQ(info.notes, c.shown) << (c.notes ? *c.notes : "<absent>");
  }
}

TEST(UpdateInfo, WritesVersionThenNotes) {
  EXPECT_EQ(write_json_text(make_update_info("1.0.16", std::nullopt)),
            R"({"version":"1.0.16","notes":null})");
  EXPECT_EQ(write_json_text(make_update_info("1.0.16", " x")),
            R"({"version":"1.0.16","notes":" x"})");
}

TEST(FillPlaceholders, ReplacesPlainAndPercentEncodedForms) {
  PlaceholderValues values{"1.0.15", "linux", "x86_64", "tgz"};
  struct Case {
    std::string address;
    std::string filled;
  };
  const std::vector<Case> cases = {
      {"https://u/{{current_version}}", "https://u/1.0.15"},
      {"https://u/{{target}}.json", "https://u/linux.json"},
      {"https://u/{{arch}}", "https://u/x86_64"},
      {"https://u/{{bundle_type}}", "https://u/tgz"},
      {"https://u/%7B%7Bcurrent_version%7D%7D", "https://u/1.0.15"},
      {"https://u/%7B%7Btarget%7D%7D.json", "https://u/linux.json"},
      {"https://u/%7b%7barch%7d%7d", "https://u/x86_64"},
      {"https://u/%7B%7Bbundle_type%7D%7D", "https://u/tgz"},
      {"https://u/{{target}}/{{arch}}?v=%7B%7Bcurrent_version%7D%7D",
       "https://u/linux/x86_64?v=1.0.15"},
      {"https://u/{{unknown}}/{target}", "https://u/{{unknown}}/{target}"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_placeholders(c.address, values), c.filled);
}

TEST(FallbackPlatforms, TriesTheBundleKindFirst) {
  EXPECT_EQ(fallback_platforms({"1.0.15", "linux", "x86_64", "tgz"}),
            (std::vector<std::string>{"linux-x86_64-tgz", "linux-x86_64"}));
  EXPECT_EQ(build_placeholder_values("1.0.15").target, "linux");
}

TEST(SemVer, OffersOnlyGreaterVersionsThan1_0_15) {
  SemVer running = *SemVer::parse("1.0.15");
  struct Case {
    std::string offered;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"1.0.16", true},      {"1.1.0", true},        {"1.0.15", false},  {"1.0.9", false},
      {"1.0.16-beta", true}, {"1.0.15-beta", false}, {"1.0.16+b", true}, {"1.0.15+b", false},
      {"2.0.0-rc.1", true},  {"0.99.99", false},     {"1.0.100", true},
  };
  for (const Case& c : cases) {
    Result<SemVer> offered = SemVer::parse(c.offered);
    ASSERT_TRUE(offered) << c.offered << ": " << offered.error().message;
    EXPECT_EQ(is_newer(*offered, running), c.newer) << c.offered;
  }
}

TEST(SemVer, OrdersPreReleasesByTheirIdentifiers) {
  // The chain of the SemVer 2.0.0 text, lowest first.
  const std::vector<std::string> chain = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0"};
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_TRUE(compare_precedence(*SemVer::parse(chain[i]), *SemVer::parse(chain[i + 1])) < 0)
        << chain[i] << " < " << chain[i + 1];
  }
  EXPECT_TRUE(compare_precedence(*SemVer::parse("1.0.16+a"), *SemVer::parse("1.0.16+b")) == 0);
}

TEST(SemVer, RefusesWhatIsNotSemVer) {
  for (std::string text :
       {"v1.0.16", "1.0", "01.0.16", "1.00.16", "1.0.16-", "1.0.16-01", "1.0.16+", "1.0.16-be_ta",
        "1.0.16.1", "", "1..16", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
  EXPECT_TRUE(SemVer::parse("1.0.16-0.3.7+build.007"));
}

struct ManifestCase {
  std::string name;
  std::string json;
  // Either the URL chosen for "linux-x86_64-tgz"/"linux-x86_64", or the failure's text (a
  // prefix, for the reader's texts that end with a position).
  std::string url;
  std::string error_prefix;
};

TEST(ReadUpdateManifest, PicksThePlatformOrFails) {
  const std::vector<std::string> names = {"linux-x86_64-tgz", "linux-x86_64"};
  const std::string entry = R"({"url":"https://p/K.tgz","signature":"S"})";
  const std::vector<ManifestCase> cases = {
      {"both keys: the bundle kind wins",
       R"({"version":"1.0.16","platforms":{"linux-x86_64":{"url":"https://p/plain","signature":"s"},
           "linux-x86_64-tgz":{"url":"https://p/tgz","signature":"s"}}})",
       "https://p/tgz", ""},
      {"only the plain key",
       R"({"version":"1.0.16","platforms":{"linux-x86_64":{"url":"https://p/plain","signature":"s"}}})",
       "https://p/plain", ""},
      {"top-level url", R"({"version":"1.0.16","url":"https://p/top","signature":"s"})",
       "https://p/top", ""},
      {"platform missing",
       R"({"version":"1.0.16","platforms":{"windows-x86_64":{"url":"https://p/w","signature":"s"}}})",
       "",
       "None of the fallback platforms `[\"linux-x86_64-tgz\",\"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"no package at all", R"({"version":"1.0.16"})", "",
       "None of the fallback platforms `[\"linux-x86_64-tgz\",\"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {"bad JSON", R"({"version":"1.0.16",)", "", "syntax error while parsing object key"},
      {"not an object", R"([1])", "", "invalid type: sequence, expected struct RemoteRelease"},
      {"no version", R"({"url":"u","signature":"s"})", "", "missing field `version`"},
      {"bad SemVer", R"({"version":"v1.0.16","url":"u","signature":"s"})", "",
       "invalid value: string \"v1.0.16\", expected a semantic version"},
      {"bad pub_date", R"({"version":"1.0.16","pub_date":"yesterday","url":"u","signature":"s"})",
       "", "invalid value: string \"yesterday\", expected an RFC 3339 date and time"},
      {"good pub_date",
       R"({"version":"1.0.16","pub_date":"2026-12-01T10:00:00Z","url":"https://p/d","signature":"s"})",
       "https://p/d", ""},
      {"entry without signature",
       R"({"version":"1.0.16","platforms":{"linux-x86_64":{"url":"https://p/x"}}})", "",
       "missing field `signature`"},
  };
  for (const ManifestCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<UpdateManifest> manifest = read_update_manifest(c.json);
    Result<PackageLocation> chosen = manifest
                                         ? select_platform(*manifest, names)
                                         : Result<PackageLocation>(make_error(manifest.error()));
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(chosen) << chosen.error().message;
      EXPECT_EQ(chosen->url, c.url);
    } else {
      ASSERT_FALSE(chosen);
      EXPECT_EQ(chosen.error().message.substr(0, c.error_prefix.size()), c.error_prefix)
          << chosen.error().message;
    }
  }
  (void)entry;
}

TEST(ReadUpdateManifest, KeepsVersionAndNotesAsWritten) {
  Result<UpdateManifest> manifest = read_update_manifest(
      R"({"version":"1.0.16+b","notes":"  Faster.","url":"u","signature":"s"})");
  ASSERT_TRUE(manifest) << manifest.error().message;
  EXPECT_EQ(manifest->version, "1.0.16+b");
  EXPECT_EQ(manifest->notes, "  Faster.");
}

}  // namespace
}  // namespace sondrel::updater
