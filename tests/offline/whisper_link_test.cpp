#include <gtest/gtest.h>
#include <whisper.h>

#include <string>

namespace {

TEST(WhisperLibrary, IsLinkedAndFailsCleanlyOnAMissingModel) {
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params("/nonexistent/ggml-tiny.bin", params);
  EXPECT_EQ(ctx, nullptr);
  if (ctx != nullptr) whisper_free(ctx);

  const char* info = whisper_print_system_info();
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(std::string(info).empty());
}

}  // namespace
