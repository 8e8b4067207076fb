#include "support/offline_catalog.hpp"

#include <fstream>
#include <stdexcept>

#include "base/json_writer.hpp"
#include "base/sha256.hpp"

namespace sondrel::testing {

SampleFile sample_file(std::string id, size_t repeat) {
  SampleFile file;
  file.id = id;
  for (size_t i = 0; i < repeat; ++i) file.content += id;
  return file;
}

std::vector<SampleFile> shipped_sample_files() {
  std::vector<SampleFile> files;
  size_t repeat = 1;
  for (const char* id :
       {"speech-small", "projector-small", "speech-large", "projector-large",
        "standard-macos-aarch64", "standard-macos-x86_64", "standard-windows-x86_64",
        "standard-windows-aarch64", "standard-linux-x86_64", "standard-linux-aarch64",
        "speed-sample", "text-qwen4-q5", "audio-voxtral", "projector-voxtral"}) {
    SampleFile file = sample_file(id, repeat++);
    std::string_view name(id);
    if (name.starts_with("standard-"))
      file.archive = name.find("windows") != name.npos ? "zip" : "tgz";
    files.push_back(std::move(file));
  }
  return files;
}

std::string manifest_json(const std::vector<SampleFile>& files) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const SampleFile& f : files) {
    std::string digest = sha256_hex(f.content);
    nlohmann::ordered_json row;
    row["id"] = f.id;
    row["url"] = "{mirror}/v1/" + digest + "/" + f.id + ".bin";
    row["fallback_url"] = "{hub}/sondrel-tests/resolve/0/" + f.id + ".bin";
    row["bytes"] = f.content.size();
    row["sha256"] = digest;
    if (f.archive) row["archive"] = *f.archive;
    rows.push_back(std::move(row));
  }
  return rows.dump();
}

void write_sample_file(const std::filesystem::path& dir, const SampleFile& file) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / file.id, std::ios::binary | std::ios::trunc);
  out << file.content;
  if (!out) throw std::runtime_error("cannot write " + (dir / file.id).string());
}

void write_bytes(const std::filesystem::path& dir, const std::string& name, size_t bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out << std::string(bytes, 'x');
  if (!out) throw std::runtime_error("cannot write " + (dir / name).string());
}

}  // namespace sondrel::testing
