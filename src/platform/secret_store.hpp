#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sondrel::platform {

// The user's secret store (Credential Manager, Secret Service): small secrets addressed by a
// service name and a user name, kept across runs. Blocking: callers run it on the blocking pool.
// Errors carry the system's text; nothing stored changes on an error.
class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // None when no secret is stored under the names.
  virtual Result<std::optional<std::string>> read_secret(std::string_view service,
                                                         std::string_view user) = 0;
  // Replaces any earlier secret.
  virtual Result<void> write_secret(std::string_view service, std::string_view user,
                                    std::string_view secret) = 0;
  // Deleting what is not there succeeds.
  virtual Result<void> delete_secret(std::string_view service, std::string_view user) = 0;
};

}  // namespace sondrel::platform
