#include "updater/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.hpp"

namespace sondrel::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Error invalid_encoding() {
  return Error{std::string(kInvalidMinisignEncoding), ErrorCode::invalid_input};
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a file that ends each line with "\n" (a last line without one is taken too);
// a "\r" before the line feed is dropped, as minisign does.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

Result<std::string> decode(std::string_view base64) {
  Result<std::string> bytes =
      base64_decode(base64, Base64Alphabet::kStandard, Base64Padding::kPadded);
  if (!bytes) return make_error(invalid_encoding());
  return bytes;
}

}  // namespace

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view base64_file) {
  std::string file = SONDREL_TRY(decode(base64_file));
  std::vector<std::string_view> lines = split_lines(file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return make_error(invalid_encoding());
  }
  std::string raw = SONDREL_TRY(decode(lines[1]));
  if (raw.size() != 42) return make_error(invalid_encoding());
  if (raw.compare(0, 2, "Ed") != 0) {
    return make_error(std::string(kUnexpectedSignatureAlgorithm), ErrorCode::invalid_input);
  }
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                             std::string_view base64_signature_file) {
  if (!sodium_ready()) return make_error("libsodium could not be initialised");
  std::string file = SONDREL_TRY(decode(base64_signature_file));
  std::vector<std::string_view> lines = split_lines(file);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return make_error(invalid_encoding());
  }
  std::string signature = SONDREL_TRY(decode(lines[1]));
  std::string global_signature = SONDREL_TRY(decode(lines[3]));
  if (signature.size() != 2 + 8 + crypto_sign_BYTES ||
      global_signature.size() != crypto_sign_BYTES) {
    return make_error(invalid_encoding());
  }
  std::string_view algorithm = std::string_view(signature).substr(0, 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") {
    return make_error(std::string(kUnexpectedSignatureAlgorithm), ErrorCode::invalid_input);
  }
  if (std::memcmp(signature.data() + 2, key.key_id.data(), 8) != 0) {
    return make_error(std::string(kSignatureKeyMismatch), ErrorCode::refused);
  }
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  const unsigned char* sig = bytes(signature) + 10;

  bool signed_ok;
  if (prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    static_assert(crypto_generichash_BYTES_MAX == 64);
    crypto_generichash(hash, sizeof hash, bytes(message), message.size(), nullptr, 0);
    signed_ok = crypto_sign_verify_detached(sig, hash, sizeof hash, key.key.data()) == 0;
  } else {
    signed_ok =
        crypto_sign_verify_detached(sig, bytes(message), message.size(), key.key.data()) == 0;
  }
  if (!signed_ok) return make_error(std::string(kSignatureVerificationFailed), ErrorCode::refused);

  std::string trusted(lines[2].substr(kTrustedPrefix.size()));
  std::string covered(signature.data() + 10, crypto_sign_BYTES);
  covered += trusted;
  if (crypto_sign_verify_detached(bytes(global_signature), bytes(covered), covered.size(),
                                  key.key.data()) != 0) {
    return make_error(std::string(kSignatureVerificationFailed), ErrorCode::refused);
  }
  return {};
}

}  // namespace sondrel::updater
