#include "base/sha256.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sondrel {
namespace {

struct Vector {
  std::string message;
  const char* digest;
};

const std::vector<Vector>& known_vectors() {
  static const std::vector<Vector> vectors = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return vectors;
}

TEST(Sha256, KnownVectors) {
  for (const Vector& v : known_vectors()) {
    EXPECT_EQ(sha256_hex(v.message), v.digest) << v.message.size();
    EXPECT_EQ(to_hex(sha256(v.message)), v.digest);
  }
}

TEST(Sha256, StreamingEqualsOneShotAcrossChunkSplits) {
  std::string message;
  for (int i = 0; i < 200; ++i) message += static_cast<char>(i * 31 + 7);
  const std::string whole = sha256_hex(message);
  for (size_t first = 0; first <= message.size(); ++first) {
    for (size_t second : {first, (first + message.size()) / 2, message.size()}) {
      Sha256 hasher;
      hasher.update(message.substr(0, first));
      hasher.update(message.substr(first, second - first));
      hasher.update(message.substr(second));
      ASSERT_EQ(hasher.finish_hex(), whole) << first << " " << second;
    }
  }
  const std::string million(1000000, 'a');
  for (size_t chunk : {1u, 63u, 64u, 65u, 4096u, 999999u}) {
    Sha256 hasher;
    for (size_t at = 0; at < million.size(); at += chunk) {
      hasher.update(std::string_view(million).substr(at, chunk));
    }
    EXPECT_EQ(hasher.finish_hex(), known_vectors().back().digest) << chunk;
  }
}

TEST(Sha256, FinishStartsAFreshDigest) {
  Sha256 hasher;
  hasher.update("abc");
  EXPECT_EQ(hasher.finish_hex(), known_vectors()[1].digest);
  EXPECT_EQ(hasher.finish_hex(), known_vectors()[0].digest);
  hasher.update("a");
  hasher.update("bc");
  Sha256 moved = std::move(hasher);
  EXPECT_EQ(moved.finish_hex(), known_vectors()[1].digest);
}

TEST(Sha256, FileDigestStreamsTheWholeFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-sha-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  std::filesystem::path dir = pattern;

  // Sizes around the read block, so that the last partial block and an empty read both happen.
  std::string content;
  for (size_t i = 0; content.size() < (3u << 20) + 5; ++i) content += static_cast<char>(i % 251);
  for (size_t size : {size_t{0}, size_t{3}, size_t{1} << 20, content.size()}) {
    std::ofstream(dir / "file", std::ios::binary | std::ios::trunc) << content.substr(0, size);
    auto digest = sha256_file_hex(dir / "file");
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, sha256_hex(content.substr(0, size))) << size;
  }
  std::ofstream(dir / "file", std::ios::binary | std::ios::trunc) << std::string(1000000, 'a');
  EXPECT_EQ(sha256_file_hex(dir / "file").value_or(""), known_vectors().back().digest);

  auto missing = sha256_file_hex(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, std::strerror(ENOENT));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sondrel
