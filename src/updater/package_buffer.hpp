#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.hpp"

namespace sondrel::updater {

// A downloaded package in memory. The room for the largest package allowed is reserved up front
// as address space only, so the bytes grow in place without the copies (and the doubled peak) of
// a growing string; only what was received occupies memory.
class PackageBuffer {
 public:
  static Result<PackageBuffer> reserve(uint64_t max_bytes);
  // A copy of `bytes`, for tests and for packages that arrive whole.
  static Result<PackageBuffer> copy_of(std::string_view bytes);

  PackageBuffer(PackageBuffer&& other) noexcept;
  PackageBuffer& operator=(PackageBuffer&& other) noexcept;
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  ~PackageBuffer();

  // False (and nothing appended) when the chunk would pass the reserved size.
  bool append(std::string_view chunk);
  // Gives the unused part of the reservation back.
  void shrink_to_fit();

  std::string_view bytes() const { return {data_, size_}; }
  size_t size() const { return size_; }

 private:
  PackageBuffer(char* data, size_t capacity) : data_(data), capacity_(capacity) {}
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // bytes mapped
};

}  // namespace sondrel::updater
