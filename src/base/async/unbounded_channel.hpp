#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "base/async/detail/channel_core.hpp"

namespace sondrel {

// A queue of items from any number of senders to one receiver, without a size limit.
//
//   auto [sender, receiver] = UnboundedChannel<Block>::make();
//   sender.send(block);                                 // any thread, never waits
//   while (auto block = co_await receiver.receive()) {}  // a runtime coroutine
//
// Senders are copyable handles and may be used and dropped on any thread, plain threads
// included: send() only takes a short lock and posts the receiver's wake-up. The channel closes
// when close() is called on any sender, when the last sender is dropped, or when the receiver is
// dropped; the receiver first drains what was queued before, then gets nullopt. Items from one
// sender arrive in the order it sent them.
template <typename T>
class UnboundedChannel {
 public:
  class Sender : public detail::ChannelSender<T> {
   public:
    // False, and `item` dropped, when the channel is closed.
    bool send(T item) {
      if (!this->state_) return false;
      detail::Wakeups wakeups;
      std::lock_guard lock(this->state_->mutex);
      if (this->state_->closed) return false;
      this->state_->push(wakeups, std::move(item));
      return true;
    }

   private:
    friend class UnboundedChannel;
    using detail::ChannelSender<T>::ChannelSender;
  };

  class Receiver : public detail::ChannelReceiver<T> {
    friend class UnboundedChannel;
    using detail::ChannelReceiver<T>::ChannelReceiver;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<detail::ChannelState<T>>(0);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace sondrel
