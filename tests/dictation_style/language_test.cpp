#include "dictation_style/language.hpp"

#include <gtest/gtest.h>

#include "shell/fake/fake_shell.hpp"

namespace sondrel::dictation_style {
namespace {

using nlohmann::json;

TEST(IsAutomaticLanguage, BlankAutoAndSystem) {
  struct Case {
    const char* language;
    bool automatic;
  };
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"   ", true},
                                         {"\t\u3000", true},
                                         {" AUTO ", true},
                                         {"  system\n", true},
                                         {"Auto", true},
                                         {"en", false},
                                         {"automatic", false},
                                         {"sys", false},
                                         {"auto-detect", false}}) {
    EXPECT_EQ(is_automatic_language(c.language), c.automatic) << '"' << c.language << '"';
  }
}

TEST(IsEnglishLanguage, EnAndEnDashRegionOnly) {
  struct Case {
    const char* language;
    bool english;
  };
  for (const Case& c : std::vector<Case>{{"en", true},
                                         {" EN ", true},
                                         {"en-GB", true},
                                         {"En-us", true},
                                         {"en-", true},
                                         {"en_US", false},
                                         {"english", false},
                                         {"fr", false},
                                         {"e", false},
                                         {"", false},
                                         {"auto", false}}) {
    EXPECT_EQ(is_english_language(c.language), c.english) << '"' << c.language << '"';
  }
}

TEST(LoadDictationLanguage, DefaultsToEnglish) {
  shell::fake::FakeSettingsStore store;
  EXPECT_EQ(load_dictation_language(&store), "en");
  store.set("language", 3);
  EXPECT_EQ(load_dictation_language(&store), "en");
  store.set("language", "");
  EXPECT_EQ(load_dictation_language(&store), "");
  store.set("language", " fr ");
  EXPECT_EQ(load_dictation_language(&store), " fr ");
  EXPECT_EQ(load_dictation_language(nullptr), "en");
}

TEST(LoadTranslationTarget, ReducesToASupportedCode) {
  struct Case {
    json stored;
    std::optional<std::string> code;
  };
  for (const Case& c : std::vector<Case>{{"es", "es"},
                                         {"  PT_br ", "pt"},
                                         {"zh-Hans", "zh"},
                                         {"VI", "vi"},
                                         {"de-AT_x", "de"},
                                         {"-es", std::nullopt},
                                         {"_es", std::nullopt},
                                         {"auto", std::nullopt},
                                         {"none", std::nullopt},
                                         {"System", std::nullopt},
                                         {"xx", std::nullopt},
                                         {"eng", std::nullopt},
                                         {"e s", std::nullopt},
                                         {"", std::nullopt},
                                         {"   ", std::nullopt},
                                         {7, std::nullopt},
                                         {nullptr, std::nullopt},
                                         {json::array({"es"}), std::nullopt}}) {
    shell::fake::FakeSettingsStore store;
    store.set("translationTargetLanguage", c.stored);
    EXPECT_EQ(load_translation_target(&store), c.code) << c.stored.dump();
  }
  shell::fake::FakeSettingsStore empty;
  EXPECT_EQ(load_translation_target(&empty), std::nullopt);
  EXPECT_EQ(load_translation_target(nullptr), std::nullopt);
}

TEST(TranslationLanguages, EveryCodeIsATargetWithItsName) {
  for (const TranslationLanguage& language : kTranslationLanguages) {
    shell::fake::FakeSettingsStore store;
    store.set("translationTargetLanguage", std::string(language.code));
    EXPECT_EQ(load_translation_target(&store), std::string(language.code));
    EXPECT_EQ(translation_language_name(language.code), language.name);
  }
  EXPECT_EQ(translation_language_name("ko"), "Korean");
  EXPECT_EQ(translation_language_name("KO"), std::nullopt);
}

}  // namespace
}  // namespace sondrel::dictation_style
