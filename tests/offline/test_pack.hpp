#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/sha256.hpp"
#include "offline/catalog.hpp"

// A test catalog whose files the mirror peer serves: a runtime archive holding "llama-server",
// "model" files and a speech sample, all small, with their real sizes and SHA-256s. The offline
// tests and the end-to-end test's pack writer build theirs from these.
namespace sondrel::offline::testing {

namespace pack_fs = std::filesystem;

// One second of 16 kHz mono tone as a WAV file: the speech sample the stand-ins are given.
inline std::string tone_wav() {
  const uint32_t samples = 16'000;
  std::string wav;
  auto u32 = [&wav](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&wav](uint16_t v) {
    wav += static_cast<char>(v & 0xff);
    wav += static_cast<char>(v >> 8);
  };
  wav += "RIFF";
  u32(36 + samples * 2);
  wav += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16'000);
  u32(32'000);
  u16(2);
  u16(16);
  wav += "data";
  u32(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) u16(static_cast<uint16_t>((i % 40 < 20) ? 3000 : -3000));
  return wav;
}

inline std::string read_pack_file(const pack_fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stand-in script answering every chat request with `content`.
inline std::string answering(const std::string& content) {
  return nlohmann::json{{"replies", nlohmann::json::array({{{"content", content}}})}}.dump();
}

inline std::string words(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += (i == 0 ? "" : " ") + std::string("word");
  return text;
}

// One file of a pack: its id in the catalog (and the models folder), its source file's name,
// and its archive kind when it is a runtime archive.
using PackEntry = std::tuple<std::string, std::string, std::optional<std::string>>;

// The files of the packs of pack_pipelines(), in manifest order.
inline std::vector<PackEntry> pack_entries() {
  return {{"speech-t", "speech-t.gguf", std::nullopt},
          {"speed-sample", "jfk.wav", std::nullopt},
          {"standard-linux-x86_64", "runtime.tar.gz", "tgz"},
          {"cleanup-t", "cleanup-t.gguf", std::nullopt}};
}

// Packs "t-clean" (batch speech with a cleanup model), "t-plain" (batch, no cleanup),
// "t-whisper" and "t-whisper-clean" (in-process recognition, without and with a cleanup model),
// on the files of pack_entries(), needing little memory.
inline std::string pack_pipelines() {
  nlohmann::json base = nlohmann::json::parse(compiled_in_pipelines_text())[0];
  auto make = [&base](std::string id, std::string kind, nlohmann::json cleanup) {
    nlohmann::json p = base;
    p["id"] = std::move(id);
    p["name"] = p["id"];
    p["kind"] = std::move(kind);
    p["speech"] = "speech-t";
    p["projector"] = nullptr;
    p["cleanup"] = std::move(cleanup);
    p["minimumMemoryGiB"] = 1;
    p["availableMemoryGiB"] = 2;
    return p;
  };
  return nlohmann::json::array({make("t-clean", "batch", "cleanup-t"),
                                make("t-plain", "batch", nullptr),
                                make("t-whisper", "whisper", nullptr),
                                make("t-whisper-clean", "whisper", "cleanup-t")})
      .dump();
}

// Where the mirror peer serves `file` of `sources`.
inline std::string pack_mirror_path(const pack_fs::path& sources, const std::string& file) {
  return "/v1/" + sha256_hex(read_pack_file(sources / file)) + "/" + file;
}

// The manifest text of `entries` over their files in `sources`, on the mirror.
inline std::string pack_manifest(const pack_fs::path& sources,
                                 const std::vector<PackEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [id, file, archive] : entries) {
    std::string content = read_pack_file(sources / file);
    nlohmann::json row{{"id", id},
                       {"url", "{mirror}" + pack_mirror_path(sources, file)},
                       {"bytes", content.size()},
                       {"sha256", sha256_hex(content)}};
    if (archive) row["archive"] = *archive;
    list.push_back(row);
  }
  return list.dump();
}

// The mirror peer's "files" for `entries`.
inline nlohmann::json pack_mirror_files(const pack_fs::path& sources,
                                        const std::vector<PackEntry>& entries) {
  nlohmann::json files = nlohmann::json::array();
  for (const auto& [id, file, archive] : entries) {
    files.push_back({{"file", (sources / file).string()}});
  }
  return files;
}

// Writes `archive` (a gzipped tar) of one top folder "llama-b1" holding `program` as
// "llama-server" and `libraries` (each with its link, when one is named), staged in `work`.
inline bool write_runtime_archive(
    const pack_fs::path& work, const pack_fs::path& archive, const pack_fs::path& program,
    const std::vector<std::pair<pack_fs::path, std::string>>& libraries, bool strip) {
  pack_fs::path tree = work / "llama-b1";
  pack_fs::create_directories(tree);
  pack_fs::copy_file(program, tree / "llama-server", pack_fs::copy_options::overwrite_existing);
  pack_fs::permissions(tree / "llama-server", pack_fs::perms(0755));
  std::string strip_command = "strip --strip-debug '" + (tree / "llama-server").string() + "'";
  for (const auto& [library, link] : libraries) {
    std::string name = library.filename().string();
    pack_fs::copy_file(library, tree / name, pack_fs::copy_options::overwrite_existing);
    if (!link.empty() && link != name) pack_fs::create_symlink(name, tree / link);
    strip_command += " '" + (tree / name).string() + "'";
  }
  // Without their debug sections the stand-in and its library download, hash and unpack several
  // times faster.
  if (strip) (void)std::system(strip_command.c_str());
  std::string tar = "tar -czf '" + archive.string() + "' -C '" + work.string() + "' llama-b1";
  return std::system(tar.c_str()) == 0;
}

}  // namespace sondrel::offline::testing
