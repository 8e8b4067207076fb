#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "updater_test_support.hpp"

namespace sondrel::updater {
namespace {

using testing::KeyPair;

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_minisign()) GTEST_SKIP() << "minisign is not installed";
    folder_ = testing::fresh_folder("minisign");
    std::optional<KeyPair> key = testing::make_key_pair(folder_, "release");
    std::optional<KeyPair> other = testing::make_key_pair(folder_, "other");
    ASSERT_TRUE(key && other);
    key_ = *key;
    other_ = *other;
    Result<MinisignPublicKey> parsed = MinisignPublicKey::parse(key_.public_base64);
    ASSERT_TRUE(parsed) << parsed.error().message;
    public_key_ = *parsed;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // The .minisig file as text, for edits.
  static std::string file_of(const std::string& base64) {
    return *base64_decode(base64, Base64Alphabet::kStandard, Base64Padding::kPadded);
  }

  std::filesystem::path folder_;
  KeyPair key_, other_;
  MinisignPublicKey public_key_;
};

TEST_F(MinisignTest, ChecksRealSignaturesWithTheirTexts) {
  const std::string package = "package bytes \x01\x02\x03";
  std::string prehashed = *testing::sign_bytes(key_, folder_, package, "timestamp:1 file:p.tgz");
  std::string legacy = *testing::sign_bytes(key_, folder_, package, "legacy", true);
  std::string by_other = *testing::sign_bytes(other_, folder_, package);
  std::string of_other_file = *testing::sign_bytes(key_, folder_, "another file");

  std::string flipped = package;
  flipped[3] ^= 0x01;

  std::string edited_comment = file_of(prehashed);
  size_t at = edited_comment.find("timestamp:1");
  edited_comment.replace(at, 11, "timestamp:2");

  std::string tagged = file_of(prehashed);
  {
    // The algorithm tag is the first two bytes of the signature line's payload.
    size_t line = tagged.find('\n') + 1;
    size_t end = tagged.find('\n', line);
    std::string payload = *base64_decode(tagged.substr(line, end - line), Base64Alphabet::kStandard,
                                         Base64Padding::kPadded);
    payload.replace(0, 2, "Xy");
    tagged.replace(line, end - line, base64_encode(payload));
  }

  std::string truncated = file_of(prehashed);
  truncated = truncated.substr(0, truncated.rfind("trusted comment"));

  struct Case {
    std::string name;
    std::string message;
    std::string signature;
    std::string error;  // empty: verifies
  };
  const std::vector<Case> cases = {
      {"prehashed", package, prehashed, ""},
      {"legacy", package, legacy, ""},
      {"a flipped package byte", flipped, prehashed, std::string(kSignatureVerificationFailed)},
      {"legacy over a flipped byte", flipped, legacy, std::string(kSignatureVerificationFailed)},
      {"another key", package, by_other, std::string(kSignatureKeyMismatch)},
      {"an edited trusted comment", package, base64_encode(edited_comment),
       std::string(kSignatureVerificationFailed)},
      {"another file's signature", package, of_other_file,
       std::string(kSignatureVerificationFailed)},
      {"truncated", package, base64_encode(truncated), std::string(kInvalidMinisignEncoding)},
      {"bad base64", package,
       prehashed.substr(0, prehashed.size() - 3) + "!!=", std::string(kInvalidMinisignEncoding)},
      {"not base64 at all", package, "not a signature", std::string(kInvalidMinisignEncoding)},
      {"the tag Xy", package, base64_encode(tagged), std::string(kUnexpectedSignatureAlgorithm)},
  };
  for (const Case& c : cases) {
    Result<void> verified = verify_minisign(public_key_, c.message, c.signature);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().message;
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
  }
}

TEST_F(MinisignTest, ReadsOnlyWellFormedPublicKeys) {
  std::string file = file_of(key_.public_base64);
  struct Case {
    std::string name;
    std::string key;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as minisign wrote it", key_.public_base64, true},
      {"not base64", "RWQ" + key_.public_base64, false},
      {"the key line alone", base64_encode(file.substr(file.find('\n') + 1)), false},
      {"a short key line", base64_encode(file.substr(0, file.size() - 6) + "\n"), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    Result<MinisignPublicKey> parsed = MinisignPublicKey::parse(c.key);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
    if (!parsed) {
      EXPECT_EQ(parsed.error().message, kInvalidMinisignEncoding) << c.name;
    }
  }
}

}  // namespace
}  // namespace sondrel::updater
