#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer update`: the update server. Script:
//   {"files": {"/updates/linux.json": "/tmp/manifest.json", "/p/x.tgz": "/tmp/x.tgz"},
//    "file_delays_ms": {"/p/x.tgz": 500}, "routes": [...]}
// A path in "files" is answered with that file's bytes as they are at the time of the request
// (so a test may rewrite them), after its delay when one is given; a missing file gets 404.
// "routes" (as ScriptedRoutes reads them) take precedence, for statuses, delays, stalls, drops and
// announced lengths. A manifest path that still holds a placeholder ("{{...}}" or its
// percent-encoded form) is answered 400, and a package request that does not ask for
// "application/octet-stream" 406, so that the record shows what the client sent.
Result<PeerService> make_update_peer(PeerContext& context);

}  // namespace sondrel::peers
