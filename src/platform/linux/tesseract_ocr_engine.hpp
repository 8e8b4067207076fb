#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "platform/ocr_engine.hpp"

namespace sondrel::platform::linux_desktop {

// Debian's packaged Tesseract data: always this folder, so no variable of the environment can
// point the engine at other model files.
inline constexpr const char* kTesseractDataFolder = "/usr/share/tesseract-ocr/5/tessdata";

// The user's languages as Tesseract names them, in the order of preference: LANGUAGE's list,
// then LC_ALL, LC_MESSAGES and LANG; "C", "POSIX" or nothing at all mean English.
std::vector<std::string> profile_ocr_languages(const EnvLookup& lookup);

// The first of `languages` whose model is installed in `data_folder`.
std::optional<std::string> installed_ocr_language(const std::vector<std::string>& languages,
                                                  const std::filesystem::path& data_folder);

// Text recognition with libtesseract in the first installed profile language, sparse text (so a
// name and a "Muted" far apart are two lines). The language is chosen on every call; each
// calling thread keeps one initialised engine per language (an initialisation costs a few
// hundred milliseconds) and recognises on that thread alone. Tesseract prints nothing.
class TesseractOcrEngine final : public OcrEngine {
 public:
  explicit TesseractOcrEngine(EnvLookup lookup,
                              std::filesystem::path data_folder = kTesseractDataFolder);
  Result<std::vector<OcrLine>> recognize(const BgraImage& image) override;

 private:
  const EnvLookup lookup_;
  const std::filesystem::path data_folder_;
};

}  // namespace sondrel::platform::linux_desktop
