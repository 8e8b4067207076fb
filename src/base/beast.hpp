#pragma once

// The one way into Boost.Beast, for the few .cpp files that speak HTTP or WebSocket themselves.
// Never include it from a header that other modules include: it costs seconds per translation
// unit. The build precompiles it for the files that use it.

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "base/asio_net.hpp"

namespace sondrel {

namespace beast = boost::beast;

}  // namespace sondrel
