#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/secret_store.hpp"

namespace sondrel::native_auth {

// The one entry of the user's secret store that holds the sign-in credential.
inline constexpr std::string_view kCredentialService = "did.avudadorived.oreriv-avuz.u1";
inline constexpr std::string_view kCredentialAccount = "account";

inline constexpr std::string_view kSecureStorageUnavailable = "secure_storage_unavailable";
inline constexpr std::string_view kNativeAuthUnavailable = "native_auth_unavailable";
inline constexpr std::string_view kInvalidDeviceId = "invalid_device_id";

// The stored sign-in credential, kept in the user's secret store (Secret Service on Linux, an
// in-memory store in tests). Every failure of the store is "secure_storage_unavailable" and
// changes nothing; the store's own text is dropped because it may name the entry. There is no
// fallback: a credential is never written anywhere in the clear.
//
// Blocking and thread-safe (as far as the backend is): callers run it on the blocking pool.
class CredentialStore {
 public:
  explicit CredentialStore(std::shared_ptr<platform::SecretStore> backend);

  // The stored text, or none when no entry exists.
  Result<std::optional<std::string>> load_credential();
  // Replaces the stored credential.
  Result<void> save_credential(std::string_view credential);
  // Removing what is not there succeeds.
  Result<void> delete_credential();

 private:
  std::shared_ptr<platform::SecretStore> backend_;
};

// "snd1" "." id "." secret: the id 1 to 32 of A-Z a-z 0-9 "-" "_", the secret 43 characters of
// strict unpadded base64url decoding to exactly 32 bytes.
bool is_valid_stored_credential(std::string_view text);

// A random version-4 UUID, lower-case hyphenated; "native_auth_unavailable" when the random
// source fails.
Result<std::string> new_device_id();

// The device id kept in "native-auth-device-id" in `data_dir` (made when missing): the file's
// whole content when it is a UUID in a standard form (used as written, nothing trimmed),
// "invalid_device_id" when it is not (the file is left alone), or a new id written atomically
// with mode 0600 when there is no file. Every other failure is "native_auth_unavailable".
// Blocking.
Result<std::string> load_or_create_device_id_file(const std::filesystem::path& data_dir);

}  // namespace sondrel::native_auth
