#include "account_gate/account_gate.hpp"

#include <algorithm>

#include "account_gate/rfc3339.hpp"
#include "account_gate/speech_tokens.hpp"
#include "base/log.hpp"

namespace sondrel::account_gate {
namespace {

constexpr std::string_view kTag = "AccountGate";
constexpr std::string_view kUtc = "UTC";

bool same_session_as(const AccountGateConfig& gate, const AccountGateConfig& snapshot) {
  return gate_config_is_complete(gate) && gate.generation == snapshot.generation &&
         gate.user_id == snapshot.user_id && gate.native_broker == snapshot.native_broker;
}

// Presence only: no token, key or capability value ever reaches the console.
std::string config_updated_line(const AccountGateConfig& config) {
  bool capability = config.sondrel_capability && !config.sondrel_capability->empty();
  return std::string("config updated mint_target=") +
         (is_native_mode(config) ? "cloudflare" : "supabase") +
         " api_url=" + config.sondrel_api_url.value_or("(none)") +
         " capability=" + (capability ? "present" : "absent");
}

}  // namespace

std::shared_ptr<AccountGate> AccountGate::create(Runtime& runtime, Clock& clock,
                                                 Services services) {
  return std::shared_ptr<AccountGate>(
      new AccountGate(runtime, clock, std::move(services), Watch<uint64_t>::make(0)));
}

AccountGate::AccountGate(Runtime& runtime, Clock& clock, Services services, TokenChangeWatch watch)
    : runtime_(runtime),
      clock_(clock),
      services_(std::move(services)),
      token_changed_(std::move(watch.first)),
      token_changed_receiver_(std::move(watch.second)) {}

std::optional<AccountGateConfig> AccountGate::account_gate_snapshot() const {
  AccountGateConfig copy;
  {
    std::lock_guard lock(gate_mutex_);
    copy = config_;
  }
  if (!gate_config_is_complete(copy)) return std::nullopt;
  return copy;
}

std::optional<std::string> AccountGate::current_account_user_id() const {
  std::optional<AccountGateConfig> snapshot = account_gate_snapshot();
  if (!snapshot) return std::nullopt;
  return snapshot->user_id;
}

void AccountGate::update_account_gate(AccountGateConfig config) {
  std::optional<GateConfigFault> fault = gate_config_fault(config);
  {
    std::lock_guard gate(gate_mutex_);
    bool keep = gate_config_is_complete(config_) && config_.user_id == config.user_id &&
                config_.native_broker == config.native_broker;
    config.generation = keep ? config_.generation : config_.generation + 1;
    {
      std::lock_guard slot(slot_mutex_);
      if (slot_ && slot_->generation != config.generation) slot_.reset();
    }
    log_info(kTag, config_updated_line(config));
    config_ = std::move(config);
  }
  // Plain incompleteness (signed out, a half-filled record) is normal; a record refused for
  // safety is worth saying why.
  if (fault && *fault != GateConfigFault::kMissingCredentials) {
    log_failure(kTag, "config incomplete reason=" + std::string(gate_config_fault_name(*fault)));
  }
  token_changed_.send(0);

  std::optional<Clock::SteadyTime> last_use;
  {
    std::lock_guard lock(last_use_mutex_);
    last_use = last_dictation_gate_use_;
  }
  if (!last_use || clock_.steady_now() - *last_use >= kPrewarmAfterUseWindow) return;
  shell::Shell* handle = gate_app_handle();
  if (handle == nullptr) return;
  schedule_token_prewarm(*this, *handle);
}

void AccountGate::clear_account_gate() {
  std::lock_guard gate(gate_mutex_);
  AccountGateConfig empty;
  empty.generation = config_.generation + 1;
  config_ = std::move(empty);
  std::lock_guard slot(slot_mutex_);
  slot_.reset();
}

void AccountGate::remember_gate_app_handle(shell::Shell& shell) {
  std::lock_guard lock(handle_mutex_);
  app_handle_ = &shell;
}

shell::Shell* AccountGate::gate_app_handle() const {
  std::lock_guard lock(handle_mutex_);
  return app_handle_;
}

void AccountGate::note_dictation_gate_use() {
  Clock::SteadyTime now = clock_.steady_now();
  std::lock_guard lock(last_use_mutex_);
  last_dictation_gate_use_ = now;
}

void AccountGate::store_prewarmed_token(const AccountGateConfig& snapshot,
                                        const MintElevenLabsTokenResponse& reply) {
  if (!reply.token || reply.token->empty() || !snapshot.user_id || snapshot.user_id->empty()) {
    return;
  }
  std::lock_guard gate(gate_mutex_);
  if (!same_session_as(config_, snapshot)) return;
  std::optional<Clock::SystemTime> expires_at;
  if (reply.expires_at) expires_at = parse_rfc3339(*reply.expires_at);
  if (!expires_at) expires_at = clock_.system_now() + kMintedTokenDefaultLife;
  std::lock_guard slot(slot_mutex_);
  slot_ = PrewarmedToken{*reply.token, *snapshot.user_id, snapshot.generation, clock_.steady_now(),
                         *expires_at};
}

Result<PrewarmHit> AccountGate::take_prewarmed_token(const AccountGateConfig& snapshot) {
  std::lock_guard gate(gate_mutex_);
  if (!same_session_as(config_, snapshot))
    return make_error(kPrewarmSessionChanged, ErrorCode::superseded);
  std::lock_guard slot(slot_mutex_);
  if (!slot_) return make_error(kPrewarmEmpty, ErrorCode::not_found);
  if (!snapshot.user_id || slot_->user_id != *snapshot.user_id ||
      slot_->generation != config_.generation) {
    return make_error(kPrewarmUserMismatch, ErrorCode::not_found);
  }
  if (!(clock_.system_now() + kPrewarmMinimumLife < slot_->expires_at)) {
    return make_error(kPrewarmExpired, ErrorCode::not_found);
  }
  auto age = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now() -
                                                                   slot_->created_at);
  PrewarmHit hit{std::move(slot_->token), static_cast<uint64_t>(std::max<int64_t>(age.count(), 0))};
  slot_.reset();
  return hit;
}

bool AccountGate::has_fresh_prewarmed_token(const AccountGateConfig& snapshot,
                                            uint64_t generation) const {
  std::lock_guard slot(slot_mutex_);
  return slot_ && snapshot.user_id && *snapshot.user_id == slot_->user_id &&
         slot_->generation == generation &&
         clock_.system_now() + kPrewarmMinimumLife < slot_->expires_at;
}

std::optional<AccountGateConfig> AccountGate::claim_prewarm() {
  std::lock_guard gate(gate_mutex_);
  if (!gate_config_is_complete(config_)) return std::nullopt;
  uint64_t generation = config_.generation;
  uint64_t running = prewarm_generation_.load();
  if (running == generation || !prewarm_generation_.compare_exchange_strong(running, generation)) {
    return std::nullopt;
  }
  return config_;
}

void AccountGate::finish_prewarm(uint64_t generation) {
  prewarm_generation_.compare_exchange_strong(generation, 0);
}

std::string AccountGate::time_zone_name() const {
  std::optional<std::string> name;
  if (services_.time_zone != nullptr) name = services_.time_zone->local_time_zone_name();
  return name && !name->empty() ? *name : std::string(kUtc);
}

void AccountGate::start_native_dictation_prepare(shell::Shell& shell,
                                                 bool force_new_capability) const {
  if (services_.start_native_dictation_prepare) {
    services_.start_native_dictation_prepare(shell, force_new_capability);
  }
}

}  // namespace sondrel::account_gate
