#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/ocr_engine.hpp"

namespace sondrel::platform::fake {

// Answers with scripted results: queued ones first, one per call, then the standing one (no
// lines at first). Keeps every image it was given.
class FakeOcrEngine : public OcrEngine {
 public:
  Result<std::vector<OcrLine>> recognize(const BgraImage& image) override;

  void queue_result(Result<std::vector<OcrLine>> result);
  void set_standing_result(Result<std::vector<OcrLine>> result);

  std::vector<BgraImage> images() const;

 private:
  // Guards the members that follow.
  mutable std::mutex mutex_;
  std::deque<Result<std::vector<OcrLine>>> queued_;
  Result<std::vector<OcrLine>> standing_;
  std::vector<BgraImage> images_;
};

}  // namespace sondrel::platform::fake
