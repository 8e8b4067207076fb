#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "base/asio.hpp"
#include "base/async/detail/channel_core.hpp"

namespace sondrel {

// A queue of at most `capacity` items (at least 1) from any number of senders to one receiver;
// a send waits while the queue is full, and waiting senders get room in the order they came.
//
//   auto [sender, receiver] = BoundedChannel<Result<Reply>>::make(1);
//   co_await sender.send(reply);
//   auto first = co_await receiver.receive();
//
// Senders are copyable handles; send() and receive() are awaited on runtime coroutines, while
// close() and dropping a handle may happen on any thread. The channel closes when close() is
// called on any sender, when the last sender is dropped, or when the receiver is dropped; the
// receiver first drains what was queued before, then gets nullopt. Senders still waiting for room
// when it closes get false and their items are dropped.
template <typename T>
class BoundedChannel {
 public:
  class Sender : public detail::ChannelSender<T> {
   public:
    // True once `item` is queued; false, and `item` dropped, when the channel is or becomes
    // closed first. A stop request while waiting for room throws operation_aborted; the item is
    // then dropped and the queue is untouched.
    Task<bool> send(T item, std::stop_token stop = {}) {
      using State = detail::ChannelState<T>;
      std::shared_ptr<State> state = this->state_;
      if (!state) return closed();
      return detail::suspend<bool>(
          state, std::move(stop),
          [state, item = std::move(item)](const detail::WaiterPtr<bool>& waiter,
                                          detail::Wakeups& wakeups) mutable {
            if (state->closed) {
              waiter->complete(wakeups, false);
            } else if (state->has_room()) {
              state->push(wakeups, std::move(item));
              waiter->complete(wakeups, true);
            } else {
              state->pending_sends.push_back(typename State::PendingSend{waiter, std::move(item)});
            }
          },
          [state](const detail::WaiterPtr<bool>& waiter) {
            std::erase_if(state->pending_sends,
                          [&](const typename State::PendingSend& p) { return p.waiter == waiter; });
          });
    }

   private:
    friend class BoundedChannel;
    using detail::ChannelSender<T>::ChannelSender;
    static Task<bool> closed() { co_return false; }
  };

  class Receiver : public detail::ChannelReceiver<T> {
    friend class BoundedChannel;
    using detail::ChannelReceiver<T>::ChannelReceiver;
  };

  static std::pair<Sender, Receiver> make(size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(std::max<size_t>(capacity, 1));
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace sondrel
