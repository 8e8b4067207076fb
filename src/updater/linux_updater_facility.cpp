#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/http_client.hpp"
#include "base/log.hpp"
#include "base/url.hpp"
#include "updater/updater_facility.hpp"
#include "updater/versioned_install.hpp"

namespace sondrel::updater {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxRedirects = 10;

// `location` resolved against `base`, as a browser follows a redirect.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  if (url == nullptr) return std::nullopt;
  std::optional<std::string> resolved;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      resolved = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(url);
  return resolved;
}

// Sends `request`, following redirects only to https addresses. A response that is not a
// redirect comes back as it is.
Task<Result<HttpResponse>> send_following_https(Runtime& runtime, HttpRequest request,
                                                std::function<void()> before_each) {
  for (int hop = 0;; ++hop) {
    if (before_each) before_each();
    Result<HttpResponse> response = co_await http_send(runtime, request);
    if (!response || response->status < 300 || response->status >= 400) co_return response;
    std::optional<std::string_view> location = response->header("Location");
    if (!location) co_return response;
    if (hop == kMaxRedirects) co_return make_error("too many redirects");
    std::optional<std::string> next = resolve_location(request.url, std::string(*location));
    Result<Url> parsed = next ? parse_url(*next) : Result<Url>(make_error("bad redirect"));
    if (!parsed || parsed->scheme != "https") co_return make_error(std::string(kHttpsRequired));
    request.url = *next;
  }
}

std::string too_large_text(uint64_t limit) {
  return "The update package is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace

Result<void> check_update_address(std::string_view url) {
  Result<Url> parsed = parse_url(url);
  if (parsed && (parsed->scheme == "https" ||
                 (parsed->scheme == "http" && is_loopback_ip_literal(parsed->host)))) {
    return {};
  }
  return make_error(std::string(kHttpsRequired), ErrorCode::refused);
}

LinuxUpdaterFacility::LinuxUpdaterFacility(LinuxUpdaterOptions options)
    : options_(std::move(options)) {}

Result<void> LinuxUpdaterFacility::obtain() {
  if (!key_) key_ = MinisignPublicKey::parse(options_.public_key);
  if (!*key_) return make_error((*key_).error());
  if (options_.runtime == nullptr || !options_.endpoint) {
    return make_error("the updater has no runtime or endpoint");
  }
  return {};
}

Task<Result<std::optional<AvailableUpdate>>> LinuxUpdaterFacility::check() {
  SONDREL_CO_TRY(obtain());
  PlaceholderValues values = build_placeholder_values(options_.current_version);
  Result<SemVer> running = SemVer::parse(options_.current_version);
  if (!running) co_return make_error("the running version is not a semantic version");
  std::string address = fill_placeholders(options_.endpoint(), values);
  SONDREL_CO_TRY(check_update_address(address));

  HttpRequest request("GET", address);
  request.connect_timeout = options_.timeouts.manifest_connect;
  request.timeout = options_.timeouts.manifest_total;
  request.max_response_bytes = kMaxManifestBytes;
  std::function<void()> nothing_before_each;
  Result<HttpResponse> response =
      co_await send_following_https(*options_.runtime, request, std::move(nothing_before_each));
  if (!response && response.error().message == kHttpsRequired)
    co_return make_error(response.error());
  if (response && response->status == 204) co_return std::optional<AvailableUpdate>();
  if (!response || response->status < 200 || response->status >= 300) {
    co_return make_error(std::string(kNoReleaseJson), ErrorCode::unavailable);
  }
  UpdateManifest manifest = SONDREL_CO_TRY(read_update_manifest(response->body));
  if (!is_newer(manifest.semver, *running)) co_return std::optional<AvailableUpdate>();
  PackageLocation package = SONDREL_CO_TRY(select_platform(manifest, fallback_platforms(values)));
  co_return std::optional<AvailableUpdate>(
      AvailableUpdate{manifest.version, manifest.notes, manifest.pub_date, std::move(package)});
}

Task<Result<std::shared_ptr<const PackageBuffer>>> LinuxUpdaterFacility::download(
    AvailableUpdate update) {
  SONDREL_CO_TRY(obtain());
  SONDREL_CO_TRY(check_update_address(update.package.url));
  const uint64_t limit = options_.max_package_bytes;
  auto buffer = std::make_shared<std::optional<PackageBuffer>>();
  auto overflow = std::make_shared<bool>(false);

  HttpRequest request("GET", update.package.url);
  request.headers.push_back({"Accept", "application/octet-stream"});
  request.connect_timeout = options_.timeouts.package_connect;
  request.idle_timeout = options_.timeouts.package_idle;
  request.timeout = options_.timeouts.package_total;
  request.max_response_bytes = limit;
  request.sink = StreamChunks{[buffer, overflow](std::string_view chunk) {
    if (*buffer && !(*buffer)->append(chunk)) *overflow = true;
  }};
  request.is_cancelled = [overflow] { return *overflow; };
  // Every hop starts from an empty package: a redirect's body is never part of it. (A named
  // local: g++ 12 corrupts a capturing closure built inside a co_await expression.)
  std::function<void()> fresh_buffer = [buffer, limit] {
    buffer->reset();
    Result<PackageBuffer> reserved = PackageBuffer::reserve(limit);
    if (reserved) buffer->emplace(std::move(*reserved));
  };
  Result<HttpResponse> response =
      co_await send_following_https(*options_.runtime, std::move(request), std::move(fresh_buffer));
  if (!*buffer) co_return make_error("no memory for the update package");
  if (*overflow || (!response && response.error().code == ErrorCode::too_large)) {
    buffer->reset();
    co_return make_error(too_large_text(limit), ErrorCode::too_large);
  }
  if (!response) {
    buffer->reset();
    if (response.error().message == kHttpsRequired) co_return make_error(response.error());
    co_return make_error("Download request failed: " + response.error().message,
                         response.error().code);
  }
  if (response->status < 200 || response->status >= 300) {
    buffer->reset();
    co_return make_error("Download request failed with status: " + std::to_string(response->status),
                         ErrorCode::unavailable);
  }
  (*buffer)->shrink_to_fit();
  SONDREL_CO_TRY(verify_minisign(**key_, (*buffer)->bytes(), update.package.signature));
  co_return std::make_shared<const PackageBuffer>(std::move(**buffer));
}

Result<fs::path> LinuxUpdaterFacility::executable() const {
  std::error_code error;
  fs::path path = options_.executable;
  if (fs::is_symlink(path, error)) path = fs::read_symlink(path, error);
  if (error) return make_error(std::string(kInstallFailedPrefix) + error.message());
  return path;
}

Result<void> LinuxUpdaterFacility::install(const AvailableUpdate& update, std::string_view bytes,
                                           const IdleCheck& still_idle) {
  SONDREL_TRY(obtain());
  SONDREL_TRY(verify_minisign(**key_, bytes, update.package.signature));
  fs::path program = SONDREL_TRY(executable());
  InstallLayout layout = SONDREL_TRY(find_install_layout(program));
  PackageWriter& writer = options_.writer != nullptr ? *options_.writer : disk_;
  return install_version(layout, update.version, bytes, writer, still_idle);
}

void LinuxUpdaterFacility::restart(const std::vector<std::string>& args) {
  std::string error_text;
  if (Result<fs::path> program = executable(); !program) {
    error_text = program.error().message;
  } else {
    // The link, not the folder it named at start: it now names the installed version.
    fs::path root = program->parent_path().parent_path().parent_path();
    std::string target = (root / "current" / std::string(kProgramName)).string();
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    if (argv.empty()) argv.push_back(target.data());
    argv.push_back(nullptr);
    ::execv(target.c_str(), argv.data());
    error_text = os_error(errno).message;
  }
  log_failure("Updater", "restart failed: " + error_text);
}

}  // namespace sondrel::updater
