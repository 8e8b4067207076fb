#include "native_auth/credential_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "platform/fake/fake_secret_store.hpp"

namespace sondrel::native_auth {
namespace {

using platform::fake::FakeSecretStore;

const std::string kSecret = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";  // 32 bytes

TEST(StoredCredentialForm, AcceptsOnlyTheThreePartForm) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"snd1.a." + kSecret, true},
      {"snd1." + std::string(32, 'Z') + "." + kSecret, true},
      {"snd1.a-b_C9." + kSecret, true},
      {"snd1." + std::string(33, 'a') + "." + kSecret, false},
      {"snd1.." + kSecret, false},
      {"snd1.a." + kSecret + ".x", false},
      {"SND1.a." + kSecret, false},
      {"snd2.a." + kSecret, false},
      {"snd1.a!." + kSecret, false},
      {"snd1.a." + kSecret.substr(0, 42) + "+", false},
      {"snd1.a." + kSecret.substr(0, 42) + "/", false},
      {"snd1.a." + kSecret + "=", false},
      {"snd1.a." + kSecret.substr(0, 42), false},
      // "h" leaves non-zero bits after the 32nd byte; "g" is the canonical last character.
      {"snd1.a." + kSecret.substr(0, 42) + "h", false},
      {"snd1.a." + kSecret.substr(0, 42) + "g", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_stored_credential(c.text), c.valid) << c.text;
}

TEST(CredentialStoreTest, UsesTheOneEntryAndHidesStoreFailures) {
  auto backend = std::make_shared<FakeSecretStore>();
  CredentialStore store(backend);
  EXPECT_EQ(store.load_credential().value(), std::nullopt);
  EXPECT_TRUE(store.delete_credential());
  ASSERT_TRUE(store.save_credential("snd1.a." + kSecret));
  EXPECT_EQ(backend->stored(kCredentialService, kCredentialAccount), "snd1.a." + kSecret);
  EXPECT_EQ(store.load_credential().value(), "snd1.a." + kSecret);

  for (auto operation : {FakeSecretStore::Operation::kRead, FakeSecretStore::Operation::kWrite,
                         FakeSecretStore::Operation::kDelete}) {
    backend->fail(operation, "The name org.freedesktop.secrets was not provided");
  }
  EXPECT_EQ(store.load_credential().error().message, "secure_storage_unavailable");
  EXPECT_EQ(store.save_credential("other").error().message, "secure_storage_unavailable");
  EXPECT_EQ(store.delete_credential().error().message, "secure_storage_unavailable");
  EXPECT_EQ(backend->stored(kCredentialService, kCredentialAccount), "snd1.a." + kSecret);
}

TEST(NewDeviceId, IsAVersionFourUuidInLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = new_device_id().value();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

class DeviceIdFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "sondrel-device-XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

TEST_F(DeviceIdFileTest, CreatesTheFolderAndTheFileOnceThenReadsItBack) {
  std::filesystem::path data = root_ / "a" / "b";
  Result<std::string> first = load_or_create_device_id_file(data);
  ASSERT_TRUE(first) << first.error().message;
  std::filesystem::path file = data / "native-auth-device-id";
  EXPECT_EQ(read_file(file).value(), *first);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(load_or_create_device_id_file(data).value(), *first);
}

TEST_F(DeviceIdFileTest, ReadsEveryUuidFormAsWrittenAndRefusesAnythingElse) {
  struct Case {
    std::string content;
    std::optional<std::string> error;  // none: read back as written
  };
  const std::vector<Case> cases = {
      {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", std::nullopt},
      {"0f8fad5bd9cb469fa16570867728950e", std::nullopt},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950e\n", "invalid_device_id"},
      {"", "invalid_device_id"},
      {std::string(100, 'a'), "invalid_device_id"},
  };
  std::filesystem::path file = root_ / "native-auth-device-id";
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file_atomically(file, c.content));
    Result<std::string> read = load_or_create_device_id_file(root_);
    if (c.error) {
      ASSERT_FALSE(read) << c.content;
      EXPECT_EQ(read.error().message, *c.error);
      EXPECT_EQ(read_file(file).value(), c.content) << "an invalid file is never repaired";
    } else {
      EXPECT_EQ(read.value(), c.content);
    }
  }
}

TEST_F(DeviceIdFileTest, AnUnusableFolderIsUnavailable) {
  ASSERT_TRUE(write_file_atomically(root_ / "plain-file", "x"));
  EXPECT_EQ(load_or_create_device_id_file(root_ / "plain-file").error().message,
            "native_auth_unavailable");
}

}  // namespace
}  // namespace sondrel::native_auth
