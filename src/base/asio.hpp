#pragma once

// The one way into Boost.Asio. Boost 1.74's awaitable.hpp uses std::exchange without including
// <utility>, which g++ 12 refuses; include it first.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace sondrel {

namespace asio = boost::asio;

// A coroutine on the runtime.
//
// g++ 12 destroys a capturing lambda twice when the lambda expression is written inside a
// co_await expression (`co_await f([x] { ... })`). Bind such a lambda to a named local first and
// move it in: `auto work = [x] { ... }; co_await f(std::move(work));`.
template <typename T>
using Task = asio::awaitable<T>;

}  // namespace sondrel
