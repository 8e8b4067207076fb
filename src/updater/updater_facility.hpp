#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/runtime.hpp"
#include "updater/minisign.hpp"
#include "updater/package_buffer.hpp"
#include "updater/package_writer.hpp"
#include "updater/update_manifest.hpp"

namespace sondrel::updater {

inline constexpr std::string_view kNoReleaseJson =
    "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kHttpsRequired = "The update address must use https";

// A newer version the server offers, with where its package is.
struct AvailableUpdate {
  std::string version;  // as the manifest writes it
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PackageLocation package;
};

// Whether nothing that an install would cut off is running; a failure carries the text to show.
using IdleCheck = std::function<Result<void>()>;

// The updater facility: asks the update server, downloads and verifies a package, installs it
// and restarts into it.
class UpdaterFacility {
 public:
  virtual ~UpdaterFacility() = default;
  // Makes the facility ready to use; the public key is read here, once.
  virtual Result<void> obtain() = 0;
  // The update the server offers, when it is newer than the running version.
  virtual Task<Result<std::optional<AvailableUpdate>>> check() = 0;
  // The package's bytes, verified against the update's signature.
  virtual Task<Result<std::shared_ptr<const PackageBuffer>>> download(AvailableUpdate update) = 0;
  // Installs the package (verifying it again); `still_idle` is asked once more right before the
  // switch. Blocks; on success the new version starts at the next restart.
  virtual Result<void> install(const AvailableUpdate& update, std::string_view bytes,
                               const IdleCheck& still_idle) = 0;
  // Replaces the process with the installed version, started with `args` (argv[0] included).
  // Returns only when that failed, having logged why.
  virtual void restart(const std::vector<std::string>& args) = 0;
};

struct UpdateTimeouts {
  std::chrono::milliseconds manifest_connect{30'000};
  std::chrono::milliseconds manifest_total{60'000};
  std::chrono::milliseconds package_connect{30'000};
  std::chrono::milliseconds package_idle{60'000};
  std::chrono::milliseconds package_total{30 * 60'000};
};

inline constexpr uint64_t kMaxManifestBytes = uint64_t{1} << 20;
inline constexpr uint64_t kMaxPackageBytes = uint64_t{512} << 20;

struct LinuxUpdaterOptions {
  Runtime* runtime = nullptr;
  // The endpoint with its placeholders, read at every check (setup may change the service
  // addresses after the facility is made).
  std::function<std::string()> endpoint;
  std::string public_key;  // base64 of a minisign public-key file
  std::string current_version;
  // The running program; its folder must be a versioned install.
  std::filesystem::path executable = "/proc/self/exe";
  uint64_t max_package_bytes = kMaxPackageBytes;
  UpdateTimeouts timeouts;
  PackageWriter* writer = nullptr;  // null: the disk
};

// Whether `url` may be asked: https, or http to a loopback IP literal; else "The update address
// must use https".
Result<void> check_update_address(std::string_view url);

// The facility on Linux: libcurl, libsodium, libarchive and a versioned install folder.
class LinuxUpdaterFacility final : public UpdaterFacility {
 public:
  explicit LinuxUpdaterFacility(LinuxUpdaterOptions options);

  Result<void> obtain() override;
  Task<Result<std::optional<AvailableUpdate>>> check() override;
  Task<Result<std::shared_ptr<const PackageBuffer>>> download(AvailableUpdate update) override;
  Result<void> install(const AvailableUpdate& update, std::string_view bytes,
                       const IdleCheck& still_idle) override;
  void restart(const std::vector<std::string>& args) override;

 private:
  Result<std::filesystem::path> executable() const;

  LinuxUpdaterOptions options_;
  DiskPackageWriter disk_;
  std::optional<Result<MinisignPublicKey>> key_;  // read by the first obtain()
};

}  // namespace sondrel::updater
