#pragma once

// Boost.Asio's networking on top of base/asio.hpp: TCP sockets and addresses, buffers and their
// reads and writes, signal sets, TLS. Only the few files that own sockets include it.
#include "base/asio.hpp"

// clang-format off
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/write.hpp>
// clang-format on
