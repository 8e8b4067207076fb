#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fields.hpp"
#include "base/result.hpp"
#include "platform/system_info.hpp"

// The local quality options and the files they need: the model manifest and the pipeline list,
// two JSON texts checked in beside this file and compiled into the program, read once into one
// Catalog for the platform the program was built for. Tests build catalogs of their own files.
namespace sondrel::offline {

inline constexpr std::string_view kUnknownPipeline = "Unknown Vantor pipeline.";
inline constexpr std::string_view kNotSupportedOnPlatform =
    "This quality option is not supported on this platform yet.";
inline constexpr std::string_view kNoPipelineSelected = "No Vantor pipeline selected.";
// The start of the engine and the local meeting path refuse an option id that is not the id of
// one of load_pipelines' entries (aliases do not apply there) with this text.
inline constexpr std::string_view kUnknownQualityOption = "Unknown quality option.";

// The hardware check's messages (PackStatus::reason).
inline constexpr std::string_view kReasonNotSupported = "Not supported on this platform yet.";
inline constexpr std::string_view kReasonNotEnoughMemory = "Not enough system memory.";
inline constexpr std::string_view kReasonHardwarePassed =
    "Hardware check passed. A local speed check is still required.";

inline constexpr std::string_view kSpeedSampleId = "speed-sample";
inline constexpr std::string_view kRuntimeIdPrefix = "standard-";

// How speech becomes text.
enum class SpeechKind {
  kBatch,    // "batch": the speech model with its projector, on the whole recording
  kChunked,  // "chunked": the same, on pieces cut at pauses
  kDirect,   // "direct": an audio chat model writes the text itself
  kWhisper,  // "whisper": the in-process recognizer replaces the speech server
};
Result<void> read_json(JsonView json, SpeechKind& kind);

// One downloadable file; `id` is also its name in the models folder.
struct FileSpec {
  static constexpr JsonReading json_reading{"struct FileSpec"};
  std::string id;
  std::string url;
  std::optional<std::string> fallback_url;
  uint64_t bytes = 0;
  std::string sha256;
  std::optional<std::string> archive;  // "zip" or "tgz" for the runtime archives

  friend bool operator==(const FileSpec&, const FileSpec&) = default;
};
template <typename V>
void visit_fields(V& v, FileSpec& f) {
  v("id", f.id);
  v("url", f.url);
  v("fallback_url", f.fallback_url, FieldRule::defaulted);
  v("bytes", f.bytes);
  v("sha256", f.sha256);
  v("archive", f.archive, FieldRule::defaulted);
}

// One quality option; the list's other keys are the web UI's.
struct Pipeline {
  static constexpr JsonReading json_reading{"struct Pipeline"};
  std::string id;
  SpeechKind kind = SpeechKind::kBatch;
  std::string speech;
  std::optional<std::string> projector;
  std::optional<std::string> cleanup;
  uint64_t minimum_memory_gib = 0;
  uint64_t available_memory_gib = 0;
  uint64_t max_seconds = 0;
};
template <typename V>
void visit_fields(V& v, Pipeline& p) {
  v("id", p.id);
  v("kind", p.kind);
  v("speech", p.speech);
  v("projector", p.projector, FieldRule::defaulted);
  v("cleanup", p.cleanup, FieldRule::defaulted);
  v("minimumMemoryGiB", p.minimum_memory_gib);
  v("availableMemoryGiB", p.available_memory_gib);
  v("maxSeconds", p.max_seconds);
}

// One quality option as the web UI sees it.
struct PackStatus {
  std::string id;
  uint64_t download_bytes = 0;
  bool downloaded = false;
  uint64_t cached_bytes = 0;
  uint64_t removable_bytes = 0;
  bool eligible = false;
  std::string reason;

  friend bool operator==(const PackStatus&, const PackStatus&) = default;
};
template <typename V>
void visit_fields(V& v, PackStatus& p) {
  v("id", p.id);
  v("downloadBytes", p.download_bytes);
  v("downloaded", p.downloaded);
  v("cachedBytes", p.cached_bytes);
  v("removableBytes", p.removable_bytes);
  v("eligible", p.eligible);
  v("reason", p.reason);
}

// The base addresses of the download hosts. A manifest address begins with the placeholder of its
// host ("{mirror}", "{hub}", "{runtime-releases}", "{raw-files}"), which the catalog replaces.
struct CatalogHosts {
  std::string mirror;            // the product's model mirror: "/v1/{sha256}/{file name}"
  std::string model_hub;         // the public model hub
  std::string runtime_releases;  // the model-server runtime's release pages
  std::string raw_files;         // the public raw-file host
};

// "linux-x86_64" or "linux-aarch64": the build target's operating system and processor.
std::string_view build_platform_tag();

// The checked-in texts.
std::string_view compiled_in_manifest_text();
std::string_view compiled_in_pipelines_text();

// Whether each file of `files` is complete in `models_dir`, and the bytes present of them:
// a complete file (a regular file of exactly its size) adds its size; otherwise its "partial"
// file adds its size unless it is larger than the manifest's. An empty list is not complete.
std::pair<bool, uint64_t> pack_files_state(const std::filesystem::path& models_dir,
                                           const std::vector<FileSpec>& files);

// One pipeline's files as one look at the models folder found them.
struct PipelineFiles {
  std::optional<std::vector<FileSpec>> files;  // none: load_model_manifest refused it
  bool complete = false;                       // pack_files_state of the files
  uint64_t present = 0;
};

// The texts read once, for one platform; immutable, so any thread may ask it.
class Catalog {
 public:
  // Error: a text does not read (the reader's message, after which text).
  static Result<Catalog> read(std::string_view manifest_json, std::string_view pipelines_json,
                              std::string platform_tag, const CatalogHosts& hosts,
                              platform::SystemInfo* memory);
  // The checked-in texts for this build's platform. A text that does not read is a fault of the
  // program: it ends the process with "checked-in manifest" or "checked-in pipelines".
  static Catalog compiled_in(const CatalogHosts& hosts, platform::SystemInfo* memory);

  const std::string& platform_tag() const { return platform_tag_; }
  const std::vector<FileSpec>& manifest() const { return manifest_; }
  const std::vector<Pipeline>& pipelines() const { return pipelines_; }

  // The pipeline of `id`, or of the pipeline an alias ("test-qwen06-only", ...) stands for;
  // exact bytes, no trimming or case folding. Error kUnknownPipeline.
  Result<Pipeline> find_pipeline(std::string_view id) const;
  // The files the pipeline needs here, in download order: speech, the speed sample, the runtime
  // (unless a whisper pipeline has no cleanup model), projector, cleanup. Errors:
  // find_pipeline's, or kNotSupportedOnPlatform when the manifest lacks one.
  Result<std::vector<FileSpec>> load_model_manifest(std::string_view id) const;
  // One entry per pipeline, in list order, with id, downloadBytes, eligible and reason; the
  // total memory is read afresh.
  std::vector<PackStatus> load_pipelines() const;
  // The files of pipeline `id` that no other kept pipeline (the one in use, or any whose files
  // are all complete) needs, in their order.
  std::vector<FileSpec> removable_files(const std::filesystem::path& models_dir,
                                        std::string_view id,
                                        const std::optional<std::string>& in_use) const;
  // The files of every pipeline, in list order, and how much of each is in `models_dir`: one look
  // serves the questions about all the options at once (the status asks for each).
  std::vector<PipelineFiles> scan_pipelines(const std::filesystem::path& models_dir) const;
  // removable_files of the pipeline `id` over such a scan.
  std::vector<FileSpec> removable_files(const std::vector<PipelineFiles>& scan, std::string_view id,
                                        const std::optional<std::string>& in_use) const;
  // The canonical id named by the models folder's "installed" file (trimmed, aliases apply);
  // none when it is missing, unreadable or names no pipeline.
  std::optional<std::string> read_installed_pipeline(const std::filesystem::path& models_dir) const;

 private:
  Catalog() = default;

  std::string platform_tag_;
  std::vector<FileSpec> manifest_;
  std::vector<Pipeline> pipelines_;
  platform::SystemInfo* memory_ = nullptr;
};

}  // namespace sondrel::offline
