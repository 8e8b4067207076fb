#include "native_auth/credential_store.hpp"

#include <cerrno>
#include <utility>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "native_auth/records.hpp"

namespace sondrel::native_auth {
namespace {

constexpr std::string_view kCredentialTag = "snd1";
constexpr size_t kCredentialIdMaxLength = 32;
constexpr size_t kCredentialSecretLength = 43;
constexpr size_t kCredentialSecretBytes = 32;

bool is_credential_id_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

CredentialStore::CredentialStore(std::shared_ptr<platform::SecretStore> backend)
    : backend_(std::move(backend)) {}

Result<std::optional<std::string>> CredentialStore::load_credential() {
  if (!backend_) return make_error(std::string(kSecureStorageUnavailable));
  Result<std::optional<std::string>> read =
      backend_->read_secret(kCredentialService, kCredentialAccount);
  if (!read) return make_error(std::string(kSecureStorageUnavailable));
  return read;
}

Result<void> CredentialStore::save_credential(std::string_view credential) {
  if (!backend_ || !backend_->write_secret(kCredentialService, kCredentialAccount, credential)) {
    return make_error(std::string(kSecureStorageUnavailable));
  }
  return {};
}

Result<void> CredentialStore::delete_credential() {
  if (!backend_ || !backend_->delete_secret(kCredentialService, kCredentialAccount)) {
    return make_error(std::string(kSecureStorageUnavailable));
  }
  return {};
}

bool is_valid_stored_credential(std::string_view text) {
  size_t first = text.find('.');
  if (first == std::string_view::npos) return false;
  size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  if (text.find('.', second + 1) != std::string_view::npos) return false;
  std::string_view tag = text.substr(0, first);
  std::string_view id = text.substr(first + 1, second - first - 1);
  std::string_view secret = text.substr(second + 1);
  if (tag != kCredentialTag) return false;
  if (id.empty() || id.size() > kCredentialIdMaxLength) return false;
  for (char c : id) {
    if (!is_credential_id_char(c)) return false;
  }
  if (secret.size() != kCredentialSecretLength) return false;
  Result<std::string> decoded =
      base64_decode(secret, Base64Alphabet::kUrlSafe, Base64Padding::kUnpadded);
  return decoded && decoded->size() == kCredentialSecretBytes;
}

Result<std::string> new_device_id() {
  Result<std::string> id = random_uuid_v4();
  if (!id) return make_error(std::string(kNativeAuthUnavailable));
  return id;
}

Result<std::string> load_or_create_device_id_file(const std::filesystem::path& data_dir) {
  if (!ensure_directory(data_dir)) return make_error(std::string(kNativeAuthUnavailable));
  std::filesystem::path file = data_dir / kDeviceIdFileName;
  // A UUID text is at most 45 bytes; a larger file is not one.
  Result<std::string> content = read_file(file, ReadFileOptions{.max_bytes = 64});
  if (content) {
    if (!is_uuid_text(*content)) return make_error(std::string(kInvalidDeviceId));
    return content;
  }
  if (content.error().code == ErrorCode::too_large)
    return make_error(std::string(kInvalidDeviceId));
  if (content.error().code != ErrorCode::not_found)
    return make_error(std::string(kNativeAuthUnavailable));
  Result<std::string> id = new_device_id();
  if (!id) return id;
  if (!write_file_atomically(file, *id)) return make_error(std::string(kNativeAuthUnavailable));
  return id;
}

}  // namespace sondrel::native_auth
