#pragma once

// The one way into Boost.Asio: coroutines, executors, the runtime's two pools and timers. Code
// that talks over sockets includes base/asio_net.hpp as well. Boost 1.74's awaitable.hpp uses
// std::exchange without including <utility>, which g++ 12 refuses; include it first.
// clang-format off
#include <utility>
// clang-format on

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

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
