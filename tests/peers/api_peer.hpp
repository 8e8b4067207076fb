#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// The speech tokens the built-in mint handed out and nobody has used yet; the speech route takes
// each one once. Safe from every connection's strand.
class MintedTokens {
 public:
  void add(std::string token) {
    std::lock_guard lock(mutex_);
    unused_.insert(std::move(token));
  }
  // True, and the token spent, when it was minted and not used before.
  bool use(const std::string& token) {
    std::lock_guard lock(mutex_);
    return unused_.erase(token) == 1;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> unused_;  // guarded by mutex_
};

// `sondrel-peer api`: the product's API and its functions backend on one port.
//
// Product API (credential "Authorization: Bearer {capability}"):
//   POST /v1/dictation/token    the speech-token mint; also needs "X-Sondrel-Platform: windows"
//                               and "Idempotency-Key: mint-{digits}"
//   POST /v1/dictation/cleanup  the cloud cleanup
//   GET /v1/weather             the home weather: no query and no body; without a scripted
//                               reply, a report of Paris valid for ten minutes
//   POST /v1/meetings/live-token  a live token for one meeting socket; the body must be exactly
//                               {}; without a scripted reply {"token": "live-token-{n}"}
//   POST /v1/command, any other /v1/meetings/{operation}: scripted replies only
// Functions backend (credentials "apikey: {anon key}", "Authorization: Bearer {access token}"):
//   POST /functions/v1/mint_elevenlabs_token, /functions/v1/cleanup_transcript,
//   /functions/v1/command_mode_chat (scripted replies only)
//
// Every request is checked first: method, credentials, and for a POST a JSON body sent as
// "application/json"; a mint body must be exactly {"time_zone": a non-empty text} and a cleanup
// body an object with a "transcript" text. A failed check is answered by the peer itself with a
// refusal of the reply forms the client reads ({"reason", "detail"} or {"error": {"code",
// "message"}}): 405, 401, 415 or 400. A request that passes gets the first matching scripted
// reply, else the built-in one: a mint gives {"token": "speech-token-{n}", "expires_at": now
// plus the token life, RFC 3339}, a cleanup {"text": the transcript, "provider": "peer",
// "model": "peer-echo"}; any other path is 404.
//
// Script, every key optional:
//   {"capabilities": ["cap-1"], "anon_key": "anon-1", "access_tokens": ["access-1"],
//    "token_ttl_s": 900, "routes": [...], "meetings": {...}}   (routes as in scripted_routes.hpp,
//    meetings as in meetings_uploads.hpp: with it, the four file-transcription routes are served
//    by that stand-in, their bodies streamed)
Result<PeerService> make_api_peer(PeerContext& context);
// The same service from `script`, telling `minted` (when given) every speech token it mints and
// `live_minted` (when given) every live token.
Result<PeerService> make_api_service(const nlohmann::ordered_json& script,
                                     std::shared_ptr<MintedTokens> minted,
                                     std::shared_ptr<MintedTokens> live_minted = nullptr);

// `sondrel-peer weather`: the product API's GET /v1/weather alone, checked and answered as
// `sondrel-peer api` does; any other path is 404. Script, every key optional:
//   {"capabilities": ["cap-1"], "replies": [REPLY, ...]}   (REPLY as in scripted_routes.hpp:
//   reports, 401, 404, 500, HTML, a delay before the head, a body that stalls or breaks off)
Result<PeerService> make_weather_peer(PeerContext& context);

}  // namespace sondrel::peers
