#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer desktop`: every outside service a signed-in dictation reaches, on one port, for
// the whole-application tests: the auth broker (see broker_peer.hpp) at "/api/..." and
// "/auth/...", and the speech peer (see speech_peer.hpp: the api peer with the realtime socket)
// at every other path.
//
// Script, both keys optional: {"broker": {the broker's script}, "speech": {the speech peer's}}.
Result<PeerService> make_desktop_peer(PeerContext& context);

}  // namespace sondrel::peers
