#include "spoken_snippets/spoken_snippets.hpp"

#include <gtest/gtest.h>

#include "shell/fake/fake_shell.hpp"

namespace sondrel::spoken_snippets {
namespace {

using nlohmann::json;
using Snippets = std::vector<SpokenSnippetEntry>;

TEST(ExpandSpokenSnippets, Table) {
  const Snippets brb{{"brb", "be right back"}};
  struct Case {
    const char* name;
    Snippets snippets;
    const char* text;
    const char* expected;
  };
  std::vector<Case> cases{
      {"plain", brb, "ok brb then", "ok be right back then"},
      {"whole text", brb, "brb", "be right back"},
      {"empty text", brb, "", ""},
      {"no snippets", {}, "brb", "brb"},
      {"inside a word, before", brb, "xbrb", "xbrb"},
      {"inside a word, after", brb, "brbx", "brbx"},
      {"before an apostrophe", brb, "brb's", "brb's"},
      {"before a right quotation mark", brb, "brb\u2019s", "brb\u2019s"},
      {"after an underscore", brb, "_brb", "_brb"},
      {"after a digit", brb, "2brb", "2brb"},
      {"after a non-ASCII letter", brb, "ébrb", "ébrb"},
      {"after punctuation", brb, "(brb)", "(be right back)"},
      {"full stop stays", brb, "brb.", "be right back."},
      {"comma stays", brb, "brb, ok", "be right back, ok"},
      {"case ignored in text", brb, "Brb and BRB", "be right back and be right back"},
      {"expansion keeps its own case", {{"sig", "  Best,\nAnn  "}}, "SIG", "Best,\nAnn"},
      {"trigger punctuation and space stripped", {{"  brb! ?. ", "x"}}, "brb?", "x?"},
      {"leading punctuation stays", {{"#tag", "TAG"}}, "a #tag b tag", "a TAG b tag"},
      {"first of equal triggers wins", {{"brb!", "first"}, {"BRB", "second"}}, "brb", "first"},
      {"longest first",
       {{"address", "short"}, {"my address", "1 Long Road"}},
       "my address please, address",
       "1 Long Road please, short"},
      {"two triggers of equal length", {{"ab", "1"}, {"cd", "2"}}, "ab cd", "1 2"},
      {"expansion not scanned again", {{"brb", "see ya"}, {"ya", "you"}}, "brb", "see ya"},
      {"blank expansion ignored", {{"brb", "   "}, {"brb", "later"}}, "brb", "later"},
      {"trigger of marks only ignored", {{"!!!", "bang"}}, "!!! wow", "!!! wow"},
      {"blank trigger ignored", {{"  ", "x"}}, "a  b", "a  b"},
      {"adjacent matches", {{"a", "X"}}, "a a,a.a", "X X,X.X"},
      {"multi-word trigger across white space kept as written",
       {{"my  address", "home"}},
       "my address my  address",
       "my address home"},
      {"full lower-casing in text", {{"straße", "street"}}, "STRAßE", "street"},
      {"non-ASCII triggers", {{"Ünïcode", "U"}}, "ÜNÏCODE ünïcode", "U U"},
      {"dictionary pairs",
       {{"acme corp", "ACME Corp."}},
       "i work at acme corp",
       "i work at ACME Corp."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_spoken_snippets(c.text, c.snippets), c.expected) << c.name;
  }
}

TEST(ExpandSpokenSnippets, LengthIsCountedBeforeLowerCasing) {
  // "İ" lower-cases to two characters; the trigger is still one character long, so text whose
  // characters spell the same lower-cased form over a different count does not match.
  Snippets snippets{{"İx", "dotted"}};
  EXPECT_EQ(expand_spoken_snippets("İx", snippets), "dotted");
  EXPECT_EQ(expand_spoken_snippets("i\u0307x", snippets), "i\u0307x");
}

TEST(ProtectSpokenSnippets, ReplacesTriggersByTokens) {
  Snippets snippets{
      {"brb", "be right back"}, {"blank", "  "}, {"addr", " 1 Road "}, {"unused", "never"}};
  SnippetProtection p = protect_spoken_snippets("brb, addr and brb", snippets);
  EXPECT_EQ(p.prefix, "__SONDREL_SNIPPET_");
  // The blank snippet is no candidate, so "addr" takes index 1.
  EXPECT_EQ(p.text, "__SONDREL_SNIPPET_0__, __SONDREL_SNIPPET_1__ and __SONDREL_SNIPPET_0__");
  EXPECT_EQ(p.placeholders,
            (std::vector<SnippetPlaceholder>{{"__SONDREL_SNIPPET_0__", "be right back"},
                                             {"__SONDREL_SNIPPET_1__", "1 Road"}}));
}

TEST(ProtectSpokenSnippets, PrefixGrowsUntilUnique) {
  struct Case {
    const char* text;
    Snippets snippets;
    const char* prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"brb __SONDREL_SNIPPET_", {{"brb", "x"}}, "__SONDREL_SNIPPET__"},
           {"brb __SONDREL_SNIPPET__", {{"brb", "x"}}, "__SONDREL_SNIPPET___"},
           {"brb", {{"brb", "see __SONDREL_SNIPPET_0__"}}, "__SONDREL_SNIPPET__"},
           // A snippet with a blank trigger is still a candidate: its expansion counts.
           {"brb", {{"brb", "x"}, {"  ", "__SONDREL_SNIPPET_"}}, "__SONDREL_SNIPPET__"},
           {"brb", {{"brb", "x"}}, "__SONDREL_SNIPPET_"},
       }) {
    SnippetProtection p = protect_spoken_snippets(c.text, c.snippets);
    EXPECT_EQ(p.prefix, c.prefix) << c.text;
    EXPECT_EQ(p.text.substr(0, p.prefix.size() + 3), p.prefix + "0__") << c.text;
    EXPECT_EQ(restore_snippet_placeholders(p, p.text), expand_spoken_snippets(c.text, c.snippets))
        << c.text;
  }
}

TEST(ProtectSpokenSnippets, TokenForOneIsNotInsideTokenForTen) {
  Snippets snippets;
  for (int i = 0; i < 11; ++i)
    snippets.push_back({"w" + std::to_string(i), "E" + std::to_string(i)});
  SnippetProtection p = protect_spoken_snippets("w10", snippets);
  ASSERT_EQ(p.placeholders.size(), 1u);
  EXPECT_EQ(p.placeholders[0].placeholder, "__SONDREL_SNIPPET_10__");
  EXPECT_EQ(restore_snippet_placeholders(p, p.text), "E10");
}

TEST(RestoreSnippetPlaceholders, RefusesWhenACountChanged) {
  Snippets snippets{{"brb", "be right back"}, {"addr", "1 Road"}};
  SnippetProtection p = protect_spoken_snippets("brb at addr", snippets);
  ASSERT_EQ(p.text, "__SONDREL_SNIPPET_0__ at __SONDREL_SNIPPET_1__");
  struct Case {
    const char* name;
    const char* returned;
    std::optional<std::string> restored;
  };
  for (const Case& c : std::vector<Case>{
           {"unchanged", "__SONDREL_SNIPPET_0__ at __SONDREL_SNIPPET_1__",
            "be right back at 1 Road"},
           {"moved and reworded", "At __SONDREL_SNIPPET_1__: __SONDREL_SNIPPET_0__!",
            "At 1 Road: be right back!"},
           {"dropped", "__SONDREL_SNIPPET_0__ at the place", std::nullopt},
           {"repeated", "__SONDREL_SNIPPET_0__ __SONDREL_SNIPPET_0__ at __SONDREL_SNIPPET_1__",
            std::nullopt},
           {"closing shortened", "__SONDREL_SNIPPET_0_ at __SONDREL_SNIPPET_1__", std::nullopt},
           {"invented token",
            "__SONDREL_SNIPPET_0__ at __SONDREL_SNIPPET_1__ __SONDREL_SNIPPET_2__", std::nullopt},
           {"bare prefix added",
            "__SONDREL_SNIPPET_0__ at __SONDREL_SNIPPET_1__ __SONDREL_SNIPPET_", std::nullopt},
           {"swapped for each other", "__SONDREL_SNIPPET_1__ at __SONDREL_SNIPPET_1__",
            std::nullopt},
       }) {
    EXPECT_EQ(restore_snippet_placeholders(p, c.returned), c.restored) << c.name;
  }
}

TEST(RestoreSnippetPlaceholders, NoSnippetsMeansNoPrefixMayAppear) {
  SnippetProtection p = protect_spoken_snippets("hello", {});
  EXPECT_EQ(p.text, "hello");
  EXPECT_TRUE(p.placeholders.empty());
  EXPECT_EQ(restore_snippet_placeholders(p, "Hello."), "Hello.");
  EXPECT_EQ(restore_snippet_placeholders(p, "Hello __SONDREL_SNIPPET_0__"), std::nullopt);
}

TEST(LoadSpokenSnippets, WholeListOrNothing) {
  json good{{"id", "1"}, {"trigger", "brb"}, {"expansion", "be right back"}, {"updatedAt", "x"}};
  struct Case {
    const char* name;
    std::optional<json> stored;
    Snippets expected;
  };
  for (const Case& c : std::vector<Case>{
           {"absent", std::nullopt, {}},
           {"not an array", json{{"trigger", "a"}, {"expansion", "b"}}, {}},
           {"valid",
            json::array({good, json{{"expansion", "B"}, {"trigger", "a"}}}),
            {{"brb", "be right back"}, {"a", "B"}}},
           {"missing expansion", json::array({good, json{{"trigger", "a"}}}), {}},
           {"null trigger",
            json::array({good, json{{"trigger", nullptr}, {"expansion", "b"}}}),
            {}},
           {"number expansion", json::array({good, json{{"trigger", "a"}, {"expansion", 1}}}), {}},
       }) {
    shell::fake::FakeSettingsStore store;
    if (c.stored) store.set("spokenSnippets", *c.stored);
    EXPECT_EQ(load_spoken_snippets(&store), c.expected) << c.name;
  }
  EXPECT_TRUE(load_spoken_snippets(nullptr).empty());
}

TEST(ApplySpokenSnippets, ExpandsWithTheStoredList) {
  shell::fake::FakeSettingsStore store;
  EXPECT_EQ(apply_spoken_snippets(&store, "brb."), "brb.");
  store.set("spokenSnippets", json::array({json{{"trigger", "brb"}, {"expansion", "later"}}}));
  EXPECT_EQ(apply_spoken_snippets(&store, "brb."), "later.");
  EXPECT_EQ(apply_spoken_snippets(&store, "  "), "  ");
  EXPECT_EQ(apply_spoken_snippets(nullptr, "brb"), "brb");
}

}  // namespace
}  // namespace sondrel::spoken_snippets
