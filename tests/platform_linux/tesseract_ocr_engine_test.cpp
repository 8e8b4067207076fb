#include "platform/linux/tesseract_ocr_engine.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace sondrel::platform::linux_desktop {
namespace {

EnvLookup lookup_of(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) -> std::optional<std::string> {
    auto found = vars.find(std::string(name));
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

TEST(TesseractLanguages, FollowTheLocaleVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::vector<std::string> languages;
  };
  const std::vector<Case> cases = {
      {{}, {"eng"}},
      {{{"LANG", "C"}}, {"eng"}},
      {{{"LANG", "POSIX"}}, {"eng"}},
      {{{"LANG", "de_DE.UTF-8"}}, {"deu"}},
      {{{"LANGUAGE", "fr_CA:pt_BR::zh_TW"}, {"LC_ALL", "nl_NL.UTF-8@euro"}, {"LANG", "en_GB"}},
       {"fra", "por", "chi_tra", "nld", "eng"}},
      {{{"LC_MESSAGES", "xx_YY"}, {"LANG", "sv_SE.UTF-8"}}, {"swe"}},  // an unknown one is skipped
      {{{"LANGUAGE", ""}, {"LANG", "zh_CN.UTF-8"}}, {"chi_sim"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile_ocr_languages(lookup_of(c.vars)), c.languages) << c.vars.size();
  }
}

TEST(TesseractLanguages, TakesTheFirstInstalledOneAndFailsWithoutAny) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "sondrel-tessdata-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path folder = pattern;
  EXPECT_EQ(installed_ocr_language({"deu", "eng"}, folder), std::nullopt);
  // The packaged English model is installed by setup.
  EXPECT_EQ(installed_ocr_language({"xyz", "eng"}, kTesseractDataFolder), "eng");

  TesseractOcrEngine none(lookup_of({{"LANG", "de_DE.UTF-8"}}), folder);
  BgraImage image{.width = 32, .height = 32, .stride = 128};
  image.pixels.assign(128 * 32, 0);
  EXPECT_FALSE(none.recognize(image).has_value());
  std::filesystem::remove_all(folder);
}

// White labels on a dark strip, drawn as a meeting application draws them.
BgraImage strip_with(const std::vector<std::pair<std::string, double>>& labels) {
  const int width = 640, height = 60;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.12, 0.12, 0.14);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 26);
  for (const auto& [text, x] : labels) {
    cairo_move_to(cr, x, 40);
    cairo_show_text(cr, text.c_str());
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  BgraImage image{.width = static_cast<uint32_t>(width),
                  .height = static_cast<uint32_t>(height),
                  .stride = static_cast<uint32_t>(width * 4)};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    image.pixels.insert(image.pixels.end(), data + y * stride, data + y * stride + width * 4);
  }
  cairo_surface_destroy(surface);
  return image;
}

TEST(TesseractOcrEngine, ReadsANameAndAFarMutedAsTwoLines) {
  TesseractOcrEngine engine(lookup_of({{"LANG", "en_US.UTF-8"}}));
  Result<std::vector<OcrLine>> lines =
      engine.recognize(strip_with({{"Jane Doe", 12}, {"Muted", 520}}));
  ASSERT_TRUE(lines.has_value()) << lines.error().message;
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[0].text, "Jane Doe");
  ASSERT_EQ((*lines)[0].word_bounds.size(), 2u);
  EXPECT_NEAR((*lines)[0].word_bounds[0].x, 12, 4);
  EXPECT_LT((*lines)[0].word_bounds[0].x, (*lines)[0].word_bounds[1].x);
  EXPECT_EQ((*lines)[1].text, "Muted");
  EXPECT_NEAR((*lines)[1].word_bounds[0].x, 520, 4);
  // The engine kept for this thread reads again, the same.
  Result<std::vector<OcrLine>> again =
      engine.recognize(strip_with({{"Jane Doe", 12}, {"Muted", 520}}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *lines);
}

}  // namespace
}  // namespace sondrel::platform::linux_desktop
