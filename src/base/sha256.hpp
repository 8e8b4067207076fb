#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct evp_md_ctx_st;

namespace sondrel {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(const Sha256Digest& digest);

// Incremental SHA-256 through OpenSSL. OpenSSL can fail here only when it cannot allocate; that
// ends the process like any other allocation failure. Not thread-safe; movable, and a moved-from
// object may only be assigned to or destroyed.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  ~Sha256();

  // A digest in the same state, to go on with apart from this one.
  Sha256 clone() const;

  void update(std::string_view bytes);
  // Ends this digest and starts a fresh one, so the object can be reused.
  Sha256Digest finish();
  std::string finish_hex() { return to_hex(finish()); }

 private:
  evp_md_ctx_st* context_;
};

Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

// The digest of a file's whole content, read in blocks; failures are the system's error text.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

}  // namespace sondrel
