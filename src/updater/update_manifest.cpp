#include "updater/update_manifest.hpp"

#include "account_gate/rfc3339.hpp"
#include "base/json_reader.hpp"
#include "base/json_writer.hpp"

namespace sondrel::updater {
namespace {

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "i686";
#elif defined(__arm__)
constexpr std::string_view kArch = "armv7";
#else
#error "no update platform name for this processor"
#endif

// Compares the escape's hex digits in either case, as a decoder would read them.
bool matches_encoded(std::string_view text, size_t at, std::string_view encoded) {
  if (text.size() - at < encoded.size()) return false;
  for (size_t i = 0; i < encoded.size(); ++i) {
    char a = text[at + i], b = encoded[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

Result<void> read_location(JsonView json, PackageLocation& out) {
  return JsonRecord("struct ReleaseManifestPlatform")
      .field("url", out.url)
      .field("signature", out.signature)
      .read(json);
}

Result<void> read_platforms(JsonView json, std::vector<PlatformEntry>& out) {
  if (json.kind() != JsonKind::object) return make_error(json.invalid_type("a map"));
  for (JsonView::Member member : json.members()) {
    PlatformEntry entry;
    entry.name = std::string(member.key.as_string());
    SONDREL_TRY(read_location(member.value, entry.location));
    for (const PlatformEntry& seen : out) {
      if (seen.name == entry.name) {
        return make_error(member.key.error("duplicate platform `" + entry.name + "`"));
      }
    }
    out.push_back(std::move(entry));
  }
  return {};
}

Result<void> read_version(JsonView json, std::string& out) {
  SONDREL_TRY(read_json(json, out));
  if (!SemVer::parse(out)) return make_error(json.invalid_value("a semantic version"));
  return {};
}

Result<void> read_pub_date(JsonView json, std::string& out) {
  SONDREL_TRY(read_json(json, out));
  if (!account_gate::parse_rfc3339(out)) {
    return make_error(json.invalid_value("an RFC 3339 date and time"));
  }
  return {};
}

}  // namespace

PlaceholderValues build_placeholder_values(std::string current_version) {
  return {std::move(current_version), "linux", std::string(kArch), "tgz"};
}

std::string fill_placeholders(std::string_view address, const PlaceholderValues& values) {
  const std::pair<std::string_view, const std::string*> names[] = {
      {"current_version", &values.current_version},
      {"target", &values.target},
      {"arch", &values.arch},
      {"bundle_type", &values.bundle_type},
  };
  std::string out;
  size_t i = 0;
  while (i < address.size()) {
    bool replaced = false;
    for (const auto& [name, value] : names) {
      std::string plain = "{{" + std::string(name) + "}}";
      std::string encoded = "%7B%7B" + std::string(name) + "%7D%7D";
      if (address.substr(i, plain.size()) == plain) {
        out += *value;
        i += plain.size();
        replaced = true;
      } else if (matches_encoded(address, i, encoded)) {
        out += *value;
        i += encoded.size();
        replaced = true;
      }
      if (replaced) break;
    }
    if (!replaced) out += address[i++];
  }
  return out;
}

std::vector<std::string> fallback_platforms(const PlaceholderValues& values) {
  std::string plain = values.target + "-" + values.arch;
  return {plain + "-" + values.bundle_type, plain};
}

Result<UpdateManifest> read_update_manifest(std::string_view text) {
  JsonDocument document = SONDREL_TRY(JsonDocument::parse(text));
  UpdateManifest manifest;
  std::optional<std::vector<PlatformEntry>> platforms;
  SONDREL_TRY(JsonRecord("struct RemoteRelease")
                  .field("version", manifest.version,
                         [](JsonView json, std::string& out) { return read_version(json, out); })
                  .field("notes", manifest.notes)
                  .field("pub_date", manifest.pub_date,
                         [](JsonView json, std::string& out) { return read_pub_date(json, out); })
                  .field("platforms", platforms,
                         [](JsonView json, std::vector<PlatformEntry>& out) {
                           return read_platforms(json, out);
                         })
                  .field("url", manifest.url)
                  .field("signature", manifest.signature)
                  .read(document.root()));
  manifest.semver = *SemVer::parse(manifest.version);
  if (platforms) {
    manifest.has_platforms = true;
    manifest.platforms = std::move(*platforms);
  }
  return manifest;
}

Result<PackageLocation> select_platform(const UpdateManifest& manifest,
                                        const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    for (const PlatformEntry& entry : manifest.platforms) {
      if (entry.name == name) return entry.location;
    }
  }
  if (manifest.url && manifest.signature) {
    return PackageLocation{*manifest.url, *manifest.signature};
  }
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& name : names) list.push_back(name);
  return make_error("None of the fallback platforms `" + list.dump() +
                    "` were found in the response `platforms` object");
}

bool is_newer(const SemVer& offered, const SemVer& running) {
  return std::is_gt(compare_precedence(offered, running));
}

}  // namespace sondrel::updater
