#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer http`: answers HTTP requests as the script's "routes" say (404 for anything
// else) and echoes every WebSocket message back, on any path. Script: {"routes": [...]}.
Result<PeerService> make_http_peer(PeerContext& context);

}  // namespace sondrel::peers
