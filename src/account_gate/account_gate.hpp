#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "account_gate/gate_config.hpp"
#include "account_gate/mint_reply.hpp"
#include "base/async/watch.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "platform/time_zone.hpp"
#include "shell/shell.hpp"

// The account gate: the one place that knows whether, and with which credentials, the signed-in
// account may use the product's cloud services. Everything that talks to the service or files
// data per user reads the gate; nothing keeps credentials of its own. The requests themselves are
// in gated_requests.hpp and speech_tokens.hpp.
namespace sondrel::account_gate {

// A speech token minted ahead of the next dictation.
struct PrewarmedToken {
  std::string token;
  std::string user_id;
  uint64_t generation = 0;  // the gate generation it was minted for
  Clock::SteadyTime created_at;
  Clock::SystemTime expires_at;
};

struct PrewarmHit {
  std::string token;
  uint64_t age_ms = 0;
};

// Why take_prewarmed_token gave nothing: the message of its error. The code is superseded for a
// changed session, not_found for the rest.
inline constexpr std::string_view kPrewarmSessionChanged = "session_changed";
inline constexpr std::string_view kPrewarmEmpty = "empty";
inline constexpr std::string_view kPrewarmUserMismatch = "user_mismatch";
inline constexpr std::string_view kPrewarmExpired = "expired";

// A prewarmed token is handed out only with more than this much life left.
inline constexpr std::chrono::seconds kPrewarmMinimumLife{45};
// The life of a minted token whose reply names no readable expiry.
inline constexpr std::chrono::seconds kMintedTokenDefaultLife{900};
// A gate update prewarms a token only when a dictation used the gate less than this long ago.
inline constexpr std::chrono::seconds kPrewarmAfterUseWindow{1800};

// What the gate uses of other modules.
struct AccountGateServices {
  // The local time zone for mint requests; null sends "UTC".
  platform::TimeZone* time_zone = nullptr;
  // Asks the native sign-in to prepare the dictation again, in the background; it ends by
  // calling update_account_gate with a fresh native configuration. With `force_new_capability`
  // the sign-in asks the broker for a new capability instead of reusing its cached one.
  std::function<void(shell::Shell&, bool force_new_capability)> start_native_dictation_prepare;
};

// One per process, owned by the Core; tests make their own. Always held by a shared_ptr, so that
// background prewarms can keep it alive.
//
// State and locks: the configuration behind the gate lock; the prewarm slot behind its own lock,
// always taken after the gate lock when both are held; the application handle and the last use
// each behind a lock taken alone; the prewarm marker is an atomic changed only by
// compare-and-swap. No lock is held across a request, a wait or an event emission.
class AccountGate : public std::enable_shared_from_this<AccountGate> {
 public:
  using Services = AccountGateServices;

  // `runtime` and `clock` must outlive the gate and every task it starts.
  static std::shared_ptr<AccountGate> create(Runtime& runtime, Clock& clock,
                                             Services services = {});

  AccountGate(const AccountGate&) = delete;
  AccountGate& operator=(const AccountGate&) = delete;

  // A copy of the configuration when it can authorise calls, else nothing. The only way other
  // modules read the gate.
  std::optional<AccountGateConfig> account_gate_snapshot() const;
  // The snapshot's user id, or nothing: absent whenever the gate is not complete.
  std::optional<std::string> current_account_user_id() const;

  // Replaces the configuration. The generation is kept when the current configuration is
  // complete and of the same user and `nativeBroker`, and grows by one otherwise; a prewarmed
  // token of another generation is dropped; every waiter for a token change wakes; and when a
  // dictation used the gate within the last 1800 s, a token is prewarmed for the new generation.
  void update_account_gate(AccountGateConfig config);
  // Empties the configuration and the prewarm slot; the generation grows by one.
  void clear_account_gate();

  // The application handle for work the gate starts on its own; kept until replaced, so the
  // shell must outlive the gate.
  void remember_gate_app_handle(shell::Shell& shell);
  shell::Shell* gate_app_handle() const;

  // The dictation session calls this each time it starts to acquire a speech token while the
  // gate is complete.
  void note_dictation_gate_use();

  // Stores the reply's token in the prewarm slot when the gate still holds the session of
  // `snapshot`; the token lives until the reply's "expires_at", or 900 s without a readable one.
  void store_prewarmed_token(const AccountGateConfig& snapshot,
                             const MintElevenLabsTokenResponse& reply);
  // Hands out the prewarmed token (emptying the slot) when it belongs to the caller's session and
  // has more than 45 s of life left; otherwise the miss reason. An expired token stays.
  Result<PrewarmHit> take_prewarmed_token(const AccountGateConfig& snapshot);
  // Whether the slot holds a token for `snapshot`'s user and generation `generation` with more
  // than 45 s of life left. Takes the slot lock alone.
  bool has_fresh_prewarmed_token(const AccountGateConfig& snapshot, uint64_t generation) const;

  // The gate generation a prewarm is running for, or 0 when none is.
  uint64_t prewarm_generation() const { return prewarm_generation_.load(); }
  // Claims the prewarm for the current generation: a copy of the complete configuration when no
  // prewarm runs for its generation, or nothing.
  std::optional<AccountGateConfig> claim_prewarm();
  // Releases the claim on `generation`, unless a newer one replaced it.
  void finish_prewarm(uint64_t generation);

  // A receiver of the gate-change signal, raised after every update. Make it before looking at
  // the gate, then wait with changed(): no update after the look is missed (one made before it
  // may wake the receiver once more).
  Watch<uint64_t>::Receiver gate_token_changed() const { return token_changed_receiver_; }

  Runtime& runtime() const { return runtime_; }
  Clock& clock() const { return clock_; }
  std::string time_zone_name() const;
  void start_native_dictation_prepare(shell::Shell& shell, bool force_new_capability) const;

 private:
  using TokenChangeWatch = std::pair<Watch<uint64_t>::Sender, Watch<uint64_t>::Receiver>;
  AccountGate(Runtime& runtime, Clock& clock, Services services, TokenChangeWatch watch);

  Runtime& runtime_;
  Clock& clock_;
  const Services services_;

  mutable std::mutex gate_mutex_;
  AccountGateConfig config_;  // guarded by gate_mutex_

  mutable std::mutex slot_mutex_;       // after gate_mutex_
  std::optional<PrewarmedToken> slot_;  // guarded by slot_mutex_

  std::atomic<uint64_t> prewarm_generation_{0};

  mutable std::mutex handle_mutex_;
  shell::Shell* app_handle_ = nullptr;  // guarded by handle_mutex_

  mutable std::mutex last_use_mutex_;
  std::optional<Clock::SteadyTime> last_dictation_gate_use_;  // guarded by last_use_mutex_

  Watch<uint64_t>::Sender token_changed_;
  Watch<uint64_t>::Receiver token_changed_receiver_;
};

}  // namespace sondrel::account_gate
