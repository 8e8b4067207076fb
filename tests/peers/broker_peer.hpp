#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer broker`: the auth broker.
//
// Every request needs "Authorization: Bearer {credential}" (else 401 {"error":"invalid_session"}),
// then gets the first matching scripted reply, else the built-in one:
//   GET  /api/session, POST /api/session/refresh   {"version":1, the six session keys}
//   POST /api/capability   a capability for the session, signed by the peer: a token of three
//                          base64url parts whose payload is {"sub": user id}; server_time is now
//                          plus "skew_s", refresh_after 2700 s and expires_at 3600 s after it
//   POST /auth/logout      204
//   /api/native/redeem, /api/account, /api/account/{operation}: scripted replies only (404)
//
// Script, every key optional:
//   {"credential": "snd1....", "user_id": "{uuid}", "generation": 7,
//    "refreshed_generation": 7, "skew_s": 0, "routes": [...]}   (routes as in scripted_routes.hpp)
Result<PeerService> make_broker_peer(PeerContext& context);

}  // namespace sondrel::peers
