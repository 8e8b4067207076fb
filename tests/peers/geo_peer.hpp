#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer geo`: a public IP-geolocation JSON service. GET "/" gets the script's replies in
// order, the last one repeating; any other request a 404. Without replies it answers one success
// (Paris). The record at the control endpoint counts the requests.
//
// Script: {"replies": [REPLY, ...]}, REPLY as in scripted_routes.hpp: status, headers (the
// Content-Type as given), "body" or raw "body_base64" (text in another charset, or bytes that are
// no text), delays, a dropped connection, a streamed body that stalls or breaks off.
Result<PeerService> make_geo_peer(PeerContext& context);

}  // namespace sondrel::peers
