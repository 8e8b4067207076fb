#include "offline/catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>
#include <tuple>

#include "base/files.hpp"
#include "base/text.hpp"
#include "offline/models_folder.hpp"

namespace sondrel::offline {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kGiB = 1073741824;

struct Alias {
  std::string_view alias;
  std::string_view pipeline;
};
constexpr Alias kAliases[] = {
    {"test-qwen06-only", "essential-quick"},
    {"test-qwen17-only", "essential-clear"},
    {"test-voxtral", "essential-natural"},
    {"test-qwen4-q5", "enhanced-polished"},
};

struct HostPlaceholder {
  std::string_view placeholder;
  std::string CatalogHosts::*host;
};
constexpr HostPlaceholder kHostPlaceholders[] = {
    {"{mirror}", &CatalogHosts::mirror},
    {"{hub}", &CatalogHosts::model_hub},
    {"{runtime-releases}", &CatalogHosts::runtime_releases},
    {"{raw-files}", &CatalogHosts::raw_files},
};

std::string with_host(std::string url, const CatalogHosts& hosts) {
  for (const HostPlaceholder& p : kHostPlaceholders) {
    if (url.starts_with(p.placeholder)) return hosts.*p.host + url.substr(p.placeholder.size());
  }
  return url;
}

}  // namespace

Result<void> read_json(JsonView json, SpeechKind& kind) {
  static constexpr std::string_view kExpected = "one of `batch`, `chunked`, `direct`, `whisper`";
  if (json.kind() != JsonKind::string) return make_error(json.invalid_type("a speech kind"));
  std::string_view text = json.as_string();
  if (text == "batch") {
    kind = SpeechKind::kBatch;
  } else if (text == "chunked") {
    kind = SpeechKind::kChunked;
  } else if (text == "direct") {
    kind = SpeechKind::kDirect;
  } else if (text == "whisper") {
    kind = SpeechKind::kWhisper;
  } else {
    return make_error(json.error("unknown variant `" + std::string(text) + "`, expected " +
                                 std::string(kExpected)));
  }
  return {};
}

std::string_view build_platform_tag() {
#if defined(__linux__) && defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no platform tag for this build target"
#endif
}

std::pair<bool, uint64_t> pack_files_state(const fs::path& models_dir,
                                           const std::vector<FileSpec>& files) {
  if (files.empty()) return {false, 0};
  bool complete = true;
  uint64_t present = 0;
  for (const FileSpec& file : files) {
    fs::path path = models_dir / file.id;
    std::optional<uint64_t> size = regular_file_size(path);
    if (size && *size == file.bytes) {
      present += file.bytes;
      continue;
    }
    complete = false;
    std::optional<uint64_t> partial = regular_file_size(partial_path(path));
    if (partial && *partial <= file.bytes) present += *partial;
  }
  return {complete, present};
}

Result<Catalog> Catalog::read(std::string_view manifest_json, std::string_view pipelines_json,
                              std::string platform_tag, const CatalogHosts& hosts,
                              platform::SystemInfo* memory) {
  Catalog catalog;
  Result<std::vector<FileSpec>> manifest = read_json_text<std::vector<FileSpec>>(manifest_json);
  if (!manifest) return make_error("manifest: " + manifest.error().message);
  Result<std::vector<Pipeline>> pipelines = read_json_text<std::vector<Pipeline>>(pipelines_json);
  if (!pipelines) return make_error("pipelines: " + pipelines.error().message);
  for (FileSpec& file : *manifest) {
    file.url = with_host(std::move(file.url), hosts);
    if (file.fallback_url) file.fallback_url = with_host(std::move(*file.fallback_url), hosts);
  }
  catalog.platform_tag_ = std::move(platform_tag);
  catalog.manifest_ = std::move(*manifest);
  catalog.pipelines_ = std::move(*pipelines);
  catalog.memory_ = memory;
  return catalog;
}

Catalog Catalog::compiled_in(const CatalogHosts& hosts, platform::SystemInfo* memory) {
  Result<std::vector<FileSpec>> manifest =
      read_json_text<std::vector<FileSpec>>(compiled_in_manifest_text());
  if (!manifest) {
    std::fprintf(stderr, "checked-in manifest: %s\n", manifest.error().message.c_str());
    std::abort();
  }
  Result<std::vector<Pipeline>> pipelines =
      read_json_text<std::vector<Pipeline>>(compiled_in_pipelines_text());
  if (!pipelines) {
    std::fprintf(stderr, "checked-in pipelines: %s\n", pipelines.error().message.c_str());
    std::abort();
  }
  Result<Catalog> catalog = read(compiled_in_manifest_text(), compiled_in_pipelines_text(),
                                 std::string(build_platform_tag()), hosts, memory);
  return std::move(*catalog);  // both texts read above
}

Result<Pipeline> Catalog::find_pipeline(std::string_view id) const {
  for (const Alias& a : kAliases) {
    if (id == a.alias) id = a.pipeline;
  }
  for (const Pipeline& p : pipelines_) {
    if (p.id == id) return p;
  }
  return make_error(kUnknownPipeline, ErrorCode::not_found);
}

Result<std::vector<FileSpec>> Catalog::load_model_manifest(std::string_view id) const {
  Pipeline pipeline = SONDREL_TRY(find_pipeline(id));
  std::vector<std::string> needed{pipeline.speech, std::string(kSpeedSampleId)};
  if (pipeline.kind != SpeechKind::kWhisper || pipeline.cleanup) {
    needed.push_back(std::string(kRuntimeIdPrefix) + platform_tag_);
  }
  if (pipeline.projector) needed.push_back(*pipeline.projector);
  if (pipeline.cleanup) needed.push_back(*pipeline.cleanup);
  std::vector<FileSpec> files;
  for (const std::string& file_id : needed) {
    auto it = std::find_if(manifest_.begin(), manifest_.end(),
                           [&](const FileSpec& f) { return f.id == file_id; });
    if (it == manifest_.end()) return make_error(kNotSupportedOnPlatform, ErrorCode::not_found);
    files.push_back(*it);
  }
  return files;
}

std::vector<PackStatus> Catalog::load_pipelines() const {
  uint64_t total_memory = 0;
  if (memory_ != nullptr) {
    if (std::optional<platform::MemoryStatus> status = memory_->memory_status()) {
      total_memory = status->total_bytes;
    }
  }
  std::vector<PackStatus> packs;
  for (const Pipeline& p : pipelines_) {
    PackStatus pack;
    pack.id = p.id;
    Result<std::vector<FileSpec>> files = load_model_manifest(p.id);
    if (!files) {
      pack.reason = kReasonNotSupported;
    } else {
      for (const FileSpec& f : *files) pack.download_bytes += f.bytes;
      // A GiB figure too large to multiply needs more memory than any computer has.
      bool enough =
          p.minimum_memory_gib <= UINT64_MAX / kGiB && total_memory >= p.minimum_memory_gib * kGiB;
      pack.reason = enough ? kReasonHardwarePassed : kReasonNotEnoughMemory;
    }
    pack.eligible = pack.reason == kReasonHardwarePassed;
    packs.push_back(std::move(pack));
  }
  return packs;
}

std::vector<PipelineFiles> Catalog::scan_pipelines(const fs::path& models_dir) const {
  std::vector<PipelineFiles> scan;
  scan.reserve(pipelines_.size());
  for (const Pipeline& p : pipelines_) {
    PipelineFiles entry;
    if (Result<std::vector<FileSpec>> files = load_model_manifest(p.id)) {
      std::tie(entry.complete, entry.present) = pack_files_state(models_dir, *files);
      entry.files = std::move(*files);
    }
    scan.push_back(std::move(entry));
  }
  return scan;
}

std::vector<FileSpec> Catalog::removable_files(const std::vector<PipelineFiles>& scan,
                                               std::string_view id,
                                               const std::optional<std::string>& in_use) const {
  std::set<std::string_view> kept;
  for (size_t i = 0; i < pipelines_.size() && i < scan.size(); ++i) {
    const Pipeline& q = pipelines_[i];
    if (q.id == id || !scan[i].files) continue;
    if ((in_use && q.id == *in_use) || scan[i].complete) {
      for (const FileSpec& f : *scan[i].files) kept.insert(f.id);
    }
  }
  // The pipeline's own files, as load_model_manifest gives them (an alias names its pipeline).
  const std::vector<FileSpec>* own = nullptr;
  if (Result<Pipeline> pipeline = find_pipeline(id)) {
    for (size_t i = 0; i < pipelines_.size() && i < scan.size(); ++i) {
      if (pipelines_[i].id != pipeline->id) continue;
      if (scan[i].files) own = &*scan[i].files;
      break;
    }
  }
  std::vector<FileSpec> removable;
  if (own == nullptr) return removable;
  for (const FileSpec& f : *own) {
    if (!kept.contains(f.id)) removable.push_back(f);
  }
  return removable;
}

std::vector<FileSpec> Catalog::removable_files(const fs::path& models_dir, std::string_view id,
                                               const std::optional<std::string>& in_use) const {
  return removable_files(scan_pipelines(models_dir), id, in_use);
}

std::optional<std::string> Catalog::read_installed_pipeline(const fs::path& models_dir) const {
  // An id is short: a large file names nothing.
  Result<std::string> text = read_file(models_dir / kInstalledFileName, {.max_bytes = 4096});
  if (!text) return std::nullopt;
  Result<Pipeline> pipeline = find_pipeline(trim(*text));
  if (!pipeline) return std::nullopt;
  return pipeline->id;
}

}  // namespace sondrel::offline
