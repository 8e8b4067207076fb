#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

// Signatures in minisign's format, checked with libsodium the way minisign checks them.
namespace sondrel::updater {

inline constexpr std::string_view kInvalidMinisignEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedSignatureAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kSignatureKeyMismatch =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kSignatureVerificationFailed =
    "The signature verification failed";

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};

  // `base64_file` is the base64 of a whole public-key file: an untrusted comment line, then the
  // base64 of "Ed", the key id and the Ed25519 key (42 bytes).
  static Result<MinisignPublicKey> parse(std::string_view base64_file);
};

// Checks `message` against `base64_signature_file`, the base64 of a whole .minisig file (an
// untrusted comment, the signature line, the trusted comment, the global signature). The
// signature is over the message itself ("Ed") or its BLAKE2b-512 hash ("ED"); the global
// signature covers the signature and the trusted comment, so that neither can be swapped.
Result<void> verify_minisign(const MinisignPublicKey& key, std::string_view message,
                             std::string_view base64_signature_file);

}  // namespace sondrel::updater
