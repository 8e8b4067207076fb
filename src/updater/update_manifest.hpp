#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "updater/semver.hpp"

// The update server's manifest: what it says, how its address is filled in, and which of its
// entries this build takes.
namespace sondrel::updater {

// What the placeholders of the endpoint stand for in this build.
struct PlaceholderValues {
  std::string current_version;  // the running version
  std::string target;           // "linux"
  std::string arch;             // "x86_64", "aarch64"
  std::string bundle_type;      // "tgz"
};

// This build's values: the running version given, the rest compiled in.
PlaceholderValues build_placeholder_values(std::string current_version);

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}", and the same
// percent-encoded ("%7B%7Btarget%7D%7D", hex digits of either case), everywhere in `address`.
std::string fill_placeholders(std::string_view address, const PlaceholderValues& values);

// The platform names looked up in `platforms`, most specific first:
// "linux-x86_64-tgz", "linux-x86_64".
std::vector<std::string> fallback_platforms(const PlaceholderValues& values);

struct PackageLocation {
  std::string url;
  std::string signature;  // base64 of a minisign signature file
};

struct PlatformEntry {
  std::string name;
  PackageLocation location;
};

struct UpdateManifest {
  std::string version;  // as written; a valid SemVer
  SemVer semver;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;   // RFC 3339 when present
  std::vector<PlatformEntry> platforms;  // empty when the manifest has no `platforms`
  bool has_platforms = false;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads the manifest with the strict JSON reader; a failure's text is the reader's description,
// a `version` that is not SemVer 2.0.0 and a `pub_date` that is not RFC 3339 included.
Result<UpdateManifest> read_update_manifest(std::string_view text);

// The package for this platform: the first of `names` in `platforms`, else the top-level `url`
// and `signature`; otherwise "None of the fallback platforms `[...]` were found in the response
// `platforms` object".
Result<PackageLocation> select_platform(const UpdateManifest& manifest,
                                        const std::vector<std::string>& names);

// Whether `offered` should be offered to a build running `running`: only when it is greater
// by SemVer precedence.
bool is_newer(const SemVer& offered, const SemVer& running);

}  // namespace sondrel::updater
