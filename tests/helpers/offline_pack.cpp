// sondrel-test-offline-pack FOLDER SPEECH_SCRIPT CLEANUP_SCRIPT: writes the offline pack the
// end-to-end test downloads: in FOLDER/sources the stand-in model server's runtime archive (the
// stand-in as "llama-server"), the two "model" files holding the given stand-in scripts (JSON
// texts) and the speech sample, and FOLDER/catalog.json, the catalog file the test build reads.
// Prints {"catalog": FILE, "mirror_files": [...], "paths": {ID: MIRROR_PATH}}.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "offline/test_pack.hpp"

int main(int argc, char** argv) {
  using namespace sondrel::offline::testing;
  namespace fs = std::filesystem;
  if (argc != 4) {
    std::fputs("usage: sondrel-test-offline-pack FOLDER SPEECH_SCRIPT CLEANUP_SCRIPT\n", stderr);
    return 2;
  }
  const fs::path folder = argv[1];
  const fs::path sources = folder / "sources";
  fs::create_directories(sources);
  std::ofstream(sources / "speech-t.gguf", std::ios::binary) << argv[2];
  std::ofstream(sources / "cleanup-t.gguf", std::ios::binary) << argv[3];
  std::ofstream(sources / "jfk.wav", std::ios::binary) << tone_wav();
  std::error_code ec;
  fs::remove_all(folder / "tree", ec);
  if (!write_runtime_archive(folder / "tree", sources / "runtime.tar.gz", SONDREL_MODEL_SERVER_EXE,
                             {{SONDREL_MODEL_RUNTIME_LIB, SONDREL_MODEL_RUNTIME_SONAME}},
                             /*strip=*/true)) {
    std::fputs("sondrel-test-offline-pack: the runtime archive could not be written\n", stderr);
    return 1;
  }
  const std::vector<PackEntry> entries = pack_entries();
  const fs::path catalog = folder / "catalog.json";
  std::ofstream(catalog) << nlohmann::json{
      {"manifest", nlohmann::json::parse(pack_manifest(sources, entries))},
      {"pipelines",
       nlohmann::json::parse(
           pack_pipelines())}}.dump();
  nlohmann::json paths = nlohmann::json::object();
  for (const auto& [id, file, archive] : entries) paths[id] = pack_mirror_path(sources, file);
  std::puts(nlohmann::json{{"catalog", catalog.string()},
                           {"mirror_files", pack_mirror_files(sources, entries)},
                           {"paths", paths}}
                .dump()
                .c_str());
  return 0;
}
