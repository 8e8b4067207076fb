// Build-time tool: compresses every file of a folder with Brotli and writes a C++ source that
// defines embedded_web_files() over the compressed bytes. The bytes go to a side file that the
// source pulls in with .incbin, so an 18 MB initialiser never reaches the compiler.
//
//   sondrel-embed-web <folder> <out.cpp> <out.bin>
//
// The tool runs on every build; when the folder's files (paths, sizes, modification times) are
// as they were at the last run, it leaves its outputs alone so nothing downstream rebuilds.

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Input {
  std::string path;  // "/" + the path relative to the folder
  fs::path file;
  uintmax_t size = 0;
  int64_t mtime = 0;
};

bool read_whole(const fs::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool write_if_changed(const fs::path& file, const std::string& bytes) {
  std::string old;
  if (fs::exists(file) && read_whole(file, old) && old == bytes) return true;
  fs::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  return !ec;
}

// A C++ string literal of `bytes`: anything but plain path characters as a three-digit octal
// escape, which can never run into the next character.
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '@' || c == '+') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

uint64_t fnv1a(std::string_view bytes, uint64_t hash = 0xcbf29ce484222325ull) {
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "sondrel-embed-web: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail("usage: sondrel-embed-web <folder> <out.cpp> <out.bin>");
  const fs::path folder = argv[1];
  const fs::path out_source = argv[2];
  const fs::path out_blob = fs::absolute(argv[3]);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(folder.string() + " is not a folder");

  std::vector<Input> inputs;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    Input input;
    input.file = it->path();
    input.path = "/" + it->path().lexically_relative(folder).generic_string();
    input.size = it->file_size(ec);
    input.mtime = it->last_write_time(ec).time_since_epoch().count();
    if (ec) break;
    inputs.push_back(std::move(input));
  }
  if (ec) return fail("cannot list " + folder.string() + ": " + ec.message());
  std::sort(inputs.begin(), inputs.end(),
            [](const Input& a, const Input& b) { return a.path < b.path; });

  std::ostringstream listing;
  listing << fs::absolute(folder).string() << '\n' << out_blob.string() << '\n';
  for (const Input& input : inputs) {
    listing << input.size << ' ' << input.mtime << ' ' << input.path << '\n';
  }
  fs::path stamp = out_source;
  stamp += ".inputs";
  std::string old_listing;
  if (fs::exists(out_source) && fs::exists(out_blob) && read_whole(stamp, old_listing) &&
      old_listing == listing.str()) {
    return 0;
  }

  std::string blob;
  std::ostringstream table;
  for (const Input& input : inputs) {
    std::string content;
    if (!read_whole(input.file, content)) return fail("cannot read " + input.file.string());
    std::string compressed(BrotliEncoderMaxCompressedSize(content.size()), '\0');
    size_t compressed_size = compressed.size();
    if (compressed.empty() ||
        !BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               content.size(), reinterpret_cast<const uint8_t*>(content.data()),
                               &compressed_size, reinterpret_cast<uint8_t*>(compressed.data()))) {
      return fail("cannot compress " + input.file.string());
    }
    table << "    {" << literal(input.path) << ", {sondrel_web_blob + " << blob.size() << ", "
          << compressed_size << "}},\n";
    blob.append(compressed.data(), compressed_size);
  }

  std::string blob_path;
  for (char c : out_blob.string()) {
    if (c == '"' || c == '\\') blob_path += '\\';
    blob_path += c;
  }
  char digest[32];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(fnv1a(blob)));

  std::ostringstream source;
  source << "// Generated by sondrel-embed-web from " << fs::absolute(folder).string()
         << "; do not edit.\n"
            "#include \"shell/web/embedded_files.hpp\"\n\n"
            // The digest keeps compiler caches from reusing an object built from other bytes.
            "asm(\".pushsection .rodata\\n\"\n"
            "    \"# content digest "
         << digest
         << "\\n\"\n"
            "    \".globl sondrel_web_blob\\n\"\n"
            "    \".hidden sondrel_web_blob\\n\"\n"
            "    \".balign 16\\n\"\n"
            "    \"sondrel_web_blob:\\n\"\n"
            "    \".incbin \\\""
         << blob_path
         << "\\\"\\n\"\n"
            "    \".byte 0\\n\"\n"
            "    \".popsection\\n\");\n\n"
            "extern \"C\" const uint8_t sondrel_web_blob[];\n\n"
            "namespace sondrel::shell::web {\n"
            "namespace {\n";
  if (inputs.empty()) {
    source << "const std::span<const EmbeddedFile> kEntries;\n";
  } else {
    source << "const EmbeddedFile kEntries[] = {\n" << table.str() << "};\n";
  }
  source << "}  // namespace\n\n"
            "const EmbeddedFiles& embedded_web_files() {\n"
            "  static const EmbeddedFiles files{std::span<const EmbeddedFile>(kEntries)};\n"
            "  return files;\n"
            "}\n\n"
            "}  // namespace sondrel::shell::web\n";

  if (!write_if_changed(out_blob, blob)) return fail("cannot write " + out_blob.string());
  if (!write_if_changed(out_source, source.str())) {
    return fail("cannot write " + out_source.string());
  }
  if (!write_if_changed(stamp, listing.str())) return fail("cannot write " + stamp.string());
  return 0;
}
