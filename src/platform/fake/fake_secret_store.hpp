#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/secret_store.hpp"

namespace sondrel::platform::fake {

// Secrets in a map. Each operation can be told to fail, leaving the map as it was.
class FakeSecretStore : public SecretStore {
 public:
  enum class Operation { kRead, kWrite, kDelete };

  Result<std::optional<std::string>> read_secret(std::string_view service,
                                                 std::string_view user) override;
  Result<void> write_secret(std::string_view service, std::string_view user,
                            std::string_view secret) override;
  Result<void> delete_secret(std::string_view service, std::string_view user) override;

  // `operation` fails with `error` from now on; none: it works again.
  void fail(Operation operation, std::optional<std::string> error);
  // What is stored now, bypassing any failure.
  std::optional<std::string> stored(std::string_view service, std::string_view user) const;

 private:
  using Key = std::pair<std::string, std::string>;

  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::map<Key, std::string> secrets_;
  std::map<Operation, std::string> failures_;
};

}  // namespace sondrel::platform::fake
