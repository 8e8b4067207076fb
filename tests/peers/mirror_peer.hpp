#pragma once

#include "base/result.hpp"
#include "peer_host.hpp"

namespace sondrel::peers {

// `sondrel-peer mirror`: the model mirror, or (a second instance) a fallback host. Script:
//   {"files": [{"file": "/tmp/a.gguf", "name": "a.gguf", "paths": ["/org/repo/resolve/r/a.gguf"]}],
//    "faults": {"/v1/SHA/a.gguf": [FAULT, ...]}, "bytes_per_second": N}
// Each file is read once at start and served under "/v1/{its sha256}/{name}" ("name" defaults to
// the file's own name) and under every path in "paths" (the hub's, the runtime releases' and the
// raw host's shapes). With "bytes_per_second", every body without pieces of its own streams at
// about that rate. "Range: bytes=N-" is answered 206 with "Content-Range: bytes
// N-{last}/{total}"; a start at or past the end 416. Other paths get 404.
//
// The n-th request to a path in "faults" is answered as the n-th FAULT says; requests past the
// end of the list are served normally. FAULT, by "kind":
//   "serve"                         as normal
//   "drop_after", "bytes": N        N bytes of the normal reply's body, then the connection drops
//   "stall_after", "bytes": N       N bytes, then nothing until the client leaves
//   "pause_after", "bytes": N, "ms": T   N bytes, a pause of T ms, then the rest
//   "stall_head", "ms": T           nothing for T ms, then the normal reply
//   "ignore_range"                  200 with the whole file, whatever the Range
//   "wrong_start"                   206 with the whole file, claiming "bytes 0-{last}/{total}"
//   "content_length", "delta": D    the normal body announced as D bytes longer (or shorter)
//   "flip_byte", "at": I            the normal reply with byte I of the file changed
//   "extra_byte"                    the normal reply with one byte more at the end
//   "end_after", "bytes": N         only N bytes, announced as N: a clean, early end
//   "status", "status": S           S with a short text body (no file)
//   "redirect", "to": PATH          302 to PATH on this host
Result<PeerService> make_mirror_peer(PeerContext& context);

}  // namespace sondrel::peers
