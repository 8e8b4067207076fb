// sondrel-test-offline-pack FOLDER SPEECH_SCRIPT CLEANUP_SCRIPT
//                           [WHISPER_MODEL WHISPER_CLEANUP_SCRIPT SPEED_SAMPLE]:
// writes the offline pack the end-to-end test downloads: in FOLDER/sources the stand-in model
// server's runtime archive (the stand-in as "llama-server"), the two "model" files holding the
// given stand-in scripts (JSON texts) and the speech sample, and FOLDER/catalog.json, the catalog
// file the test build reads. With the last three, the pack also holds "t-whisper-road": the
// in-process pipeline on WHISPER_MODEL ("speech-w") with a stand-in text model of its own
// ("cleanup-w"), and the speech sample is SPEED_SAMPLE's recording instead of a tone.
// Prints {"catalog": FILE, "mirror_files": [...], "paths": {ID: MIRROR_PATH}}.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "offline/test_pack.hpp"

int main(int argc, char** argv) {
  using namespace sondrel::offline::testing;
  namespace fs = std::filesystem;
  if (argc != 4 && argc != 7) {
    std::fputs(
        "usage: sondrel-test-offline-pack FOLDER SPEECH_SCRIPT CLEANUP_SCRIPT"
        " [WHISPER_MODEL WHISPER_CLEANUP_SCRIPT SPEED_SAMPLE]\n",
        stderr);
    return 2;
  }
  const bool with_whisper = argc == 7;
  const fs::path folder = argv[1];
  const fs::path sources = folder / "sources";
  fs::create_directories(sources);
  std::ofstream(sources / "speech-t.gguf", std::ios::binary) << argv[2];
  std::ofstream(sources / "cleanup-t.gguf", std::ios::binary) << argv[3];
  std::ofstream(sources / "jfk.wav", std::ios::binary)
      << (with_whisper ? read_pack_file(argv[6]) : tone_wav());
  if (with_whisper) {
    std::error_code copied;
    fs::copy_file(argv[4], sources / "speech-w.bin", fs::copy_options::overwrite_existing, copied);
    if (copied) {
      std::fprintf(stderr, "sondrel-test-offline-pack: %s: %s\n", argv[4],
                   copied.message().c_str());
      return 1;
    }
    std::ofstream(sources / "cleanup-w.gguf", std::ios::binary) << argv[5];
  }
  std::error_code ec;
  fs::remove_all(folder / "tree", ec);
  if (!write_runtime_archive(folder / "tree", sources / "runtime.tar.gz", SONDREL_MODEL_SERVER_EXE,
                             {{SONDREL_MODEL_RUNTIME_LIB, SONDREL_MODEL_RUNTIME_SONAME}},
                             /*strip=*/true)) {
    std::fputs("sondrel-test-offline-pack: the runtime archive could not be written\n", stderr);
    return 1;
  }
  std::vector<PackEntry> entries = pack_entries();
  nlohmann::json pipelines = nlohmann::json::parse(pack_pipelines());
  if (with_whisper) {
    entries.emplace_back("speech-w", "speech-w.bin", std::nullopt);
    entries.emplace_back("cleanup-w", "cleanup-w.gguf", std::nullopt);
    for (const nlohmann::json& p : nlohmann::json(pipelines)) {
      if (p["id"] != "t-whisper-clean") continue;
      nlohmann::json road = p;
      road["id"] = road["name"] = "t-whisper-road";
      road["speech"] = "speech-w";
      road["cleanup"] = "cleanup-w";
      pipelines.push_back(road);
    }
  }
  const fs::path catalog = folder / "catalog.json";
  std::ofstream(catalog) << nlohmann::json{
      {"manifest", nlohmann::json::parse(pack_manifest(sources, entries))},
      {"pipelines", pipelines}}.dump();
  nlohmann::json paths = nlohmann::json::object();
  for (const auto& [id, file, archive] : entries) paths[id] = pack_mirror_path(sources, file);
  std::puts(nlohmann::json{{"catalog", catalog.string()},
                           {"mirror_files", pack_mirror_files(sources, entries)},
                           {"paths", paths}}
                .dump()
                .c_str());
  return 0;
}
