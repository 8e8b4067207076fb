#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.hpp"

namespace sondrel::platform::linux_desktop {

// Secrets in the Secret Service (GNOME Keyring, KWallet) through libsecret, one item per service
// and user name (attributes "service" and "account"), in the default collection. Without a
// reachable, unlocked service every call fails with libsecret's text; nothing falls back to a
// file. Blocking, on the session bus the environment names; callable from any thread.
class LibsecretStore : public SecretStore {
 public:
  Result<std::optional<std::string>> read_secret(std::string_view service,
                                                 std::string_view user) override;
  Result<void> write_secret(std::string_view service, std::string_view user,
                            std::string_view secret) override;
  Result<void> delete_secret(std::string_view service, std::string_view user) override;
};

}  // namespace sondrel::platform::linux_desktop
