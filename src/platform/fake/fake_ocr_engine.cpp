#include "platform/fake/fake_ocr_engine.hpp"

namespace sondrel::platform::fake {

Result<std::vector<OcrLine>> FakeOcrEngine::recognize(const BgraImage& image) {
  std::lock_guard lock(mutex_);
  images_.push_back(image);
  if (queued_.empty()) return standing_;
  Result<std::vector<OcrLine>> result = std::move(queued_.front());
  queued_.pop_front();
  return result;
}

void FakeOcrEngine::queue_result(Result<std::vector<OcrLine>> result) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(result));
}

void FakeOcrEngine::set_standing_result(Result<std::vector<OcrLine>> result) {
  std::lock_guard lock(mutex_);
  standing_ = std::move(result);
}

std::vector<BgraImage> FakeOcrEngine::images() const {
  std::lock_guard lock(mutex_);
  return images_;
}

}  // namespace sondrel::platform::fake
