#include "updater/package_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/files.hpp"

namespace sondrel::updater {
namespace {

size_t page_rounded(uint64_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  size_t n = static_cast<size_t>(bytes);
  return n == 0 ? page : (n + page - 1) / page * page;
}

}  // namespace

Result<PackageBuffer> PackageBuffer::reserve(uint64_t max_bytes) {
  size_t capacity = page_rounded(max_bytes);
  void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) return make_error(os_error(errno));
  return PackageBuffer(static_cast<char*>(mapped), capacity);
}

Result<PackageBuffer> PackageBuffer::copy_of(std::string_view bytes) {
  PackageBuffer buffer = SONDREL_TRY(reserve(bytes.size()));
  buffer.append(bytes);
  return buffer;
}

PackageBuffer::PackageBuffer(PackageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

PackageBuffer::~PackageBuffer() { release(); }

void PackageBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

bool PackageBuffer::append(std::string_view chunk) {
  if (chunk.size() > capacity_ - size_) return false;
  std::memcpy(data_ + size_, chunk.data(), chunk.size());
  size_ += chunk.size();
  return true;
}

void PackageBuffer::shrink_to_fit() {
  size_t keep = page_rounded(size_);
  if (keep >= capacity_) return;
  if (::munmap(data_ + keep, capacity_ - keep) == 0) capacity_ = keep;
}

}  // namespace sondrel::updater
