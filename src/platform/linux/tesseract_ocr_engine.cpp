#include "platform/linux/tesseract_ocr_engine.hpp"

#include <dlfcn.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <map>
#include <memory>
#include <string_view>

#include "base/text.hpp"

namespace sondrel::platform::linux_desktop {
namespace {

// Locale language codes (ISO 639-1, or a language with its region) and Tesseract's names.
struct LanguageName {
  std::string_view locale;
  std::string_view tesseract;
};
constexpr LanguageName kLanguages[] = {
    {"zh_tw", "chi_tra"}, {"zh_hk", "chi_tra"}, {"zh", "chi_sim"}, {"af", "afr"}, {"ar", "ara"},
    {"bg", "bul"},        {"ca", "cat"},        {"cs", "ces"},     {"cy", "cym"}, {"da", "dan"},
    {"de", "deu"},        {"el", "ell"},        {"en", "eng"},     {"es", "spa"}, {"et", "est"},
    {"eu", "eus"},        {"fa", "fas"},        {"fi", "fin"},     {"fr", "fra"}, {"ga", "gle"},
    {"gl", "glg"},        {"he", "heb"},        {"hi", "hin"},     {"hr", "hrv"}, {"hu", "hun"},
    {"id", "ind"},        {"is", "isl"},        {"it", "ita"},     {"ja", "jpn"}, {"ko", "kor"},
    {"lt", "lit"},        {"lv", "lav"},        {"ms", "msa"},     {"mt", "mlt"}, {"nb", "nor"},
    {"nl", "nld"},        {"nn", "nor"},        {"no", "nor"},     {"pl", "pol"}, {"pt", "por"},
    {"ro", "ron"},        {"ru", "rus"},        {"sk", "slk"},     {"sl", "slv"}, {"sq", "sqi"},
    {"sr", "srp"},        {"sv", "swe"},        {"th", "tha"},     {"tr", "tur"}, {"uk", "ukr"},
    {"vi", "vie"},
};

// "de_DE.UTF-8@euro" -> "deu"; none for an unknown language.
std::optional<std::string> tesseract_code(std::string_view locale) {
  const size_t cut = locale.find_first_of(".@");
  std::string base = ascii_lowercase(locale.substr(0, cut));
  if (base == "c" || base == "posix" || base.empty()) return "eng";
  for (const LanguageName& entry : kLanguages) {
    if (base == entry.locale) return std::string(entry.tesseract);
  }
  const std::string language = base.substr(0, base.find('_'));
  for (const LanguageName& entry : kLanguages) {
    if (language == entry.locale) return std::string(entry.tesseract);
  }
  return std::nullopt;
}

// The calling thread's parallel regions run on it alone: Tesseract's name their own team sizes,
// which only a zero level limit (a setting of the calling thread) overrides. libtesseract brings
// the OpenMP runtime in, so its functions are looked up rather than linked.
void use_calling_thread_only() {
  using SetInt = void (*)(int);
  static const auto set_threads =
      reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
  static const auto set_levels =
      reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
  if (set_threads != nullptr) set_threads(1);
  if (set_levels != nullptr) set_levels(0);
}

struct Engines {
  std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> by_language;
};

tesseract::TessBaseAPI* engine_for(const std::filesystem::path& data_folder,
                                   const std::string& language) {
  thread_local Engines engines;
  const std::string key = data_folder.string() + "\n" + language;
  auto found = engines.by_language.find(key);
  if (found != engines.by_language.end()) return found->second.get();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  std::vector<std::string> names = {"debug_file"};
  std::vector<std::string> values = {"/dev/null"};
  if (api->Init(data_folder.c_str(), language.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, &names,
                &values, false) != 0) {
    return nullptr;
  }
  api->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  tesseract::TessBaseAPI* raw = api.get();
  engines.by_language.emplace(key, std::move(api));
  return raw;
}

std::string take_text(char* text) {
  if (text == nullptr) return {};
  std::string out(trim(text));
  delete[] text;
  return out;
}

}  // namespace

std::vector<std::string> profile_ocr_languages(const EnvLookup& lookup) {
  std::vector<std::string> languages;
  auto add = [&](std::string_view locale) {
    if (std::optional<std::string> code = tesseract_code(locale)) languages.push_back(*code);
  };
  bool any = false;
  if (std::optional<std::string> list = lookup("LANGUAGE"); list && !list->empty()) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view item = rest.substr(0, colon);
      if (!item.empty()) {
        add(item);
        any = true;
      }
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (std::optional<std::string> value = lookup(name); value && !value->empty()) {
      add(*value);
      any = true;
    }
  }
  if (!any) languages.push_back("eng");
  return languages;
}

std::optional<std::string> installed_ocr_language(const std::vector<std::string>& languages,
                                                  const std::filesystem::path& data_folder) {
  for (const std::string& language : languages) {
    std::error_code error;
    if (std::filesystem::is_regular_file(data_folder / (language + ".traineddata"), error)) {
      return language;
    }
  }
  return std::nullopt;
}

TesseractOcrEngine::TesseractOcrEngine(EnvLookup lookup, std::filesystem::path data_folder)
    : lookup_(std::move(lookup)), data_folder_(std::move(data_folder)) {}

Result<std::vector<OcrLine>> TesseractOcrEngine::recognize(const BgraImage& image) {
  std::optional<std::string> language =
      installed_ocr_language(profile_ocr_languages(lookup_), data_folder_);
  if (!language) return make_error("No text recognition language is installed.");
  if (image.width == 0 || image.height == 0 || image.stride < image.width * 4 ||
      image.pixels.size() < static_cast<size_t>(image.stride) * image.height) {
    return make_error("The picture is empty.");
  }
  tesseract::TessBaseAPI* api = engine_for(data_folder_, *language);
  if (api == nullptr) return make_error("Tesseract could not load the " + *language + " model.");

  std::vector<uint8_t> rgba(static_cast<size_t>(image.width) * image.height * 4);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* from = &image.pixels[static_cast<size_t>(y) * image.stride];
    uint8_t* to = &rgba[static_cast<size_t>(y) * image.width * 4];
    for (uint32_t x = 0; x < image.width; ++x) {
      to[x * 4 + 0] = from[x * 4 + 2];
      to[x * 4 + 1] = from[x * 4 + 1];
      to[x * 4 + 2] = from[x * 4 + 0];
      to[x * 4 + 3] = 255;
    }
  }
  use_calling_thread_only();
  api->SetImage(rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 4,
                static_cast<int>(image.width * 4));
  const int failed = api->Recognize(nullptr);
  if (failed != 0) {
    api->Clear();
    return make_error("Tesseract could not read the picture.");
  }
  std::vector<OcrLine> lines;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (it) {
    do {
      if (it->Empty(tesseract::RIL_WORD)) continue;
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || lines.empty()) {
        lines.push_back(
            {.text = take_text(it->GetUTF8Text(tesseract::RIL_TEXTLINE)), .word_bounds = {}});
      }
      int left = 0, top = 0, right = 0, bottom = 0;
      if (it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom)) {
        lines.back().word_bounds.push_back({.x = static_cast<float>(left),
                                            .y = static_cast<float>(top),
                                            .width = static_cast<float>(right - left),
                                            .height = static_cast<float>(bottom - top)});
      }
    } while (it->Next(tesseract::RIL_WORD));
  }
  api->Clear();
  return lines;
}

}  // namespace sondrel::platform::linux_desktop
