#include "platform/fake/fake_secret_store.hpp"

namespace sondrel::platform::fake {

Result<std::optional<std::string>> FakeSecretStore::read_secret(std::string_view service,
                                                                std::string_view user) {
  std::lock_guard lock(mutex_);
  if (auto failure = failures_.find(Operation::kRead); failure != failures_.end()) {
    return make_error(failure->second);
  }
  auto found = secrets_.find(Key(service, user));
  if (found == secrets_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Result<void> FakeSecretStore::write_secret(std::string_view service, std::string_view user,
                                           std::string_view secret) {
  std::lock_guard lock(mutex_);
  if (auto failure = failures_.find(Operation::kWrite); failure != failures_.end()) {
    return make_error(failure->second);
  }
  secrets_[Key(service, user)] = std::string(secret);
  return {};
}

Result<void> FakeSecretStore::delete_secret(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  if (auto failure = failures_.find(Operation::kDelete); failure != failures_.end()) {
    return make_error(failure->second);
  }
  secrets_.erase(Key(service, user));
  return {};
}

void FakeSecretStore::fail(Operation operation, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    failures_[operation] = std::move(*error);
  } else {
    failures_.erase(operation);
  }
}

std::optional<std::string> FakeSecretStore::stored(std::string_view service,
                                                   std::string_view user) const {
  std::lock_guard lock(mutex_);
  auto found = secrets_.find(Key(service, user));
  if (found == secrets_.end()) return std::nullopt;
  return found->second;
}

}  // namespace sondrel::platform::fake
