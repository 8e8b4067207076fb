#include "native_auth/native_auth_state.hpp"

#include "native_auth/broker_client.hpp"

namespace sondrel::native_auth {

std::shared_ptr<NativeAuthState> create_native_auth_state(NativeAuthServices services) {
  return std::make_shared<NativeAuthState>(std::move(services));
}

Result<void> ensure_generation(const NativeAuthState& state, uint64_t expected) {
  if (state.auth_generation.load() != expected) return make_error(std::string(kLoginCancelled));
  return {};
}

}  // namespace sondrel::native_auth
