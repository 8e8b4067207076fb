#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer broker`: the auth broker.
//
// Every request but the sign-in page and the redemption needs "Authorization: Bearer {credential}"
// (else 401 {"error":"invalid_session"}), then gets the first matching scripted reply, else the
// built-in one:
//   GET  /api/session, POST /api/session/refresh   {"version":1, the six session keys}
//   POST /api/capability   a capability for the session, signed by the peer: a token of three
//                          base64url parts whose payload is {"sub": user id}; server_time is now
//                          plus "skew_s", refresh_after 2700 s and expires_at 3600 s after it
//   POST /auth/logout      204
//   GET  /auth/native      the sign-in page once the provider is done: a 302 to "redirectUri"
//                          with a new code and the state, the code bound to "codeChallenge"
//   POST /api/native/redeem  {"version":1, "credential", "session"} for a code issued and not yet
//                          redeemed whose verifier hashes (S256) to its challenge, with the same
//                          state, redirectUri and deviceId; else 400 {"error":"invalid_request"}
//   GET  /api/account      {"version":1, "user"}
//   POST /api/account/sync_account_data  {"kind", "changes"?}: the changes are kept per kind
//                          (by "id", the latest wins, tombstones too), the reply is
//                          {"records": every record of the kind}
//   POST /api/account/get_usage_analytics  {"start_inclusive", "end_exclusive": ISO instants,
//                          "time_zone": IANA name}: {"startInclusive", "endExclusive", "timeZone",
//                          "days"}, the scripted days whose local dates in that zone fall in the
//                          range, in date order; more than 120 local days is refused with 400
//                          {"error":"request_too_large"}
//   POST /api/account/sync_meetings  the account's meeting table (meeting_sync_table.hpp);
//                          GET or POST /api/__peer/sync_meetings (no credential) reads the
//                          tables or queues faults
//   POST /api/account/generate_note_title  the scripted "note_title" object
//   POST /api/account/{operation}  {"operation", "body": the request body}
//
// Script, every key optional:
//   {"credential": "snd1....", "user_id": "{uuid}", "generation": 7,
//    "refreshed_generation": 7, "skew_s": 0, "routes": [...],   (routes as in scripted_routes.hpp)
//    "created_at": "ISO text" (the session user's), "usage_days": [{"localDate", "words", ...}],
//    "note_title": {"title", "category"},
//    "accounts": [{"credential", "user_id"}] (further accounts, each its own table and session
//    user), "sync_policy": "later_wins" | "last_arrival", "sync_faults": [{"request", "kind"}]}
Result<PeerService> make_broker_peer(PeerContext& context);

}  // namespace sondrel::peers
