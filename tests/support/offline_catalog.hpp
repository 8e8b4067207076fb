#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small model manifests for the offline engine's tests: each file has short real content, its
// real size and SHA-256, and addresses shaped like the shipped rows' ("{mirror}/v1/{sha256}/{name}"
// and a fallback on the model hub), so a catalog of them downloads, verifies and measures like the
// real one without gigabytes.
namespace sondrel::testing {

struct SampleFile {
  std::string id;
  std::string content;
  std::optional<std::string> archive;  // "tgz" or "zip" for a runtime archive
};

// A file whose content is `id` repeated `repeat` times (sizes differ by id and count).
SampleFile sample_file(std::string id, size_t repeat = 1);

// One of each id of the shipped manifest, runtimes of every platform included.
std::vector<SampleFile> shipped_sample_files();

// The manifest text of `files`, in their order.
std::string manifest_json(const std::vector<SampleFile>& files);

// Writes `file` complete into `dir` (created when missing), under its id.
void write_sample_file(const std::filesystem::path& dir, const SampleFile& file);

// Writes `bytes` bytes to `dir`/`name`.
void write_bytes(const std::filesystem::path& dir, const std::string& name, size_t bytes);

}  // namespace sondrel::testing
