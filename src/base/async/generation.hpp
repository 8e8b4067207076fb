#pragma once

#include <atomic>
#include <cstdint>

namespace sondrel {

// Cancellation by generation: long work takes a token when it starts and checks it between
// steps; once something bumps the generation, the work sees that it is stale and gives up
// without reporting anything. All members may be called from any thread; the Generation must
// outlive its tokens.
class Generation {
 public:
  class Token {
   public:
    // False once the generation has moved on since the token was taken.
    bool is_current() const { return generation_->current() == value_; }
    uint64_t value() const { return value_; }

   private:
    friend class Generation;
    Token(const Generation* generation, uint64_t value) : generation_(generation), value_(value) {}
    const Generation* generation_;
    uint64_t value_;
  };

  Generation() = default;
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  Token token() const { return Token(this, current()); }
  uint64_t current() const { return value_.load(std::memory_order_acquire); }
  // Makes every token taken so far stale; returns the new generation.
  uint64_t bump() { return value_.fetch_add(1, std::memory_order_acq_rel) + 1; }

 private:
  std::atomic<uint64_t> value_{0};
};

}  // namespace sondrel
