#include "mirror_peer.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/sha256.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::ordered_json;
using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

struct Fault {
  std::string kind = "serve";
  uint64_t bytes = 0;
  int64_t delta = 0;
  uint64_t at = 0;
  int status = 200;
  std::string to;
  std::chrono::milliseconds ms{0};
};

struct MirrorServer {
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> files;
  std::mutex mutex;
  std::map<std::string, std::vector<Fault>, std::less<>> faults;  // guarded by mutex
  std::map<std::string, size_t, std::less<>> seen;                // guarded by mutex
  uint64_t bytes_per_second = 0;                                  // 0: as fast as it goes

  Fault next_fault(const std::string& path) {
    std::lock_guard lock(mutex);
    size_t n = seen[path]++;
    auto found = faults.find(path);
    if (found == faults.end() || n >= found->second.size()) return Fault{};
    return found->second[n];
  }
};

// The start N of "bytes=N-"; none without a usable Range header.
std::optional<uint64_t> range_start(const Request& request) {
  std::optional<std::string> range = request.header("Range");
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  std::string_view digits(*range);
  digits = digits.substr(6, digits.size() - 7);
  uint64_t start = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return start;
}

Response text_reply(int status, std::string text) {
  return Response{
      status, {{"Content-Type", "text/plain"}, {"Connection", "close"}}, std::move(text)};
}

// Streams the body at about `bytes_per_second`: a twentieth of a second's worth at a time, so a
// client's progress moves in many small steps.
void throttle(Response& response, uint64_t bytes_per_second) {
  constexpr std::chrono::milliseconds kStep{50};
  const size_t step = std::max<uint64_t>(1, bytes_per_second / 20);
  if (response.body.size() <= step) return;
  std::string rest = response.body.substr(step);
  response.body.resize(step);
  for (size_t at = 0; at < rest.size(); at += step) {
    response.pieces.push_back({kStep, rest.substr(at, step)});
  }
}

Task<std::optional<Response>> answer(std::shared_ptr<MirrorServer> server, Request request) {
  std::string path(request.target.substr(0, request.target.find('?')));
  auto file = server->files.find(path);
  if (file == server->files.end()) co_return text_reply(404, "no file at " + path);
  const std::string& bytes = *file->second;
  Fault fault = server->next_fault(path);

  if (fault.kind == "status") {
    // 204 and 304 carry no body by definition.
    bool bodiless = fault.status == 204 || fault.status == 304;
    co_return text_reply(fault.status, bodiless ? "" : "scripted status");
  }
  if (fault.kind == "redirect") {
    co_return Response{302, {{"Location", fault.to}, {"Content-Type", "text/plain"}}, "moved"};
  }
  if (fault.kind == "stall_head") {
    asio::steady_timer timer(co_await asio::this_coro::executor, fault.ms);
    co_await timer.async_wait(asio::use_awaitable);
  }

  uint64_t total = bytes.size();
  std::optional<uint64_t> start = range_start(request);
  if (fault.kind == "ignore_range") start.reset();
  if (start && *start >= total) {
    co_return Response{
        416,
        {{"Content-Range", "bytes */" + std::to_string(total)}, {"Content-Type", "text/plain"}},
        "range not satisfiable"};
  }
  Response response;
  response.headers = {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}};
  if (fault.kind == "wrong_start" || start) {
    uint64_t from = fault.kind == "wrong_start" ? 0 : *start;
    response.status = 206;
    response.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(total - 1) + "/" +
                                                     std::to_string(total)});
    response.body = bytes.substr(from);
  } else {
    response.status = 200;
    response.body = bytes;
  }
  uint64_t from = total - response.body.size();

  if (fault.kind == "flip_byte" && fault.at >= from && fault.at < total) {
    response.body[fault.at - from] = static_cast<char>(response.body[fault.at - from] ^ 0x01);
  } else if (fault.kind == "extra_byte") {
    response.body += 'x';
  } else if (fault.kind == "content_length") {
    int64_t announced = static_cast<int64_t>(response.body.size()) + fault.delta;
    response.headers.push_back({"Content-Length", std::to_string(announced)});
    response.headers.push_back({"Connection", "close"});
  } else if (fault.kind == "end_after") {
    response.body.resize(std::min<uint64_t>(fault.bytes, response.body.size()));
    response.headers.push_back({"Connection", "close"});
  } else if (fault.kind == "pause_after" && fault.bytes < response.body.size()) {
    response.pieces.push_back({fault.ms, response.body.substr(fault.bytes)});
    response.body.resize(fault.bytes);
  } else if (fault.kind == "drop_after" || fault.kind == "stall_after") {
    response.body.resize(std::min<uint64_t>(fault.bytes, response.body.size()));
    response.ending = fault.kind == "drop_after" ? Response::Ending::drop : Response::Ending::stall;
  }
  if (server->bytes_per_second > 0 && response.pieces.empty())
    throttle(response, server->bytes_per_second);
  co_return response;
}

Result<Fault> read_fault(const Json& in, const std::string& where) {
  if (!in.is_object() || !in.contains("kind") || !in["kind"].is_string()) {
    return make_error(where + ": expected an object with a \"kind\"");
  }
  static const std::map<std::string, std::vector<std::string>, std::less<>> keys = {
      {"serve", {}},
      {"drop_after", {"bytes"}},
      {"stall_after", {"bytes"}},
      {"pause_after", {"bytes", "ms"}},
      {"stall_head", {"ms"}},
      {"ignore_range", {}},
      {"wrong_start", {}},
      {"content_length", {"delta"}},
      {"flip_byte", {"at"}},
      {"extra_byte", {}},
      {"end_after", {"bytes"}},
      {"status", {"status"}},
      {"redirect", {"to"}},
  };
  Fault fault;
  fault.kind = in["kind"].get<std::string>();
  auto known = keys.find(fault.kind);
  if (known == keys.end()) return make_error(where + ": unknown kind \"" + fault.kind + "\"");
  for (const auto& [key, value] : in.items()) {
    if (key == "kind") continue;
    bool allowed = false;
    for (const std::string& k : known->second) allowed = allowed || k == key;
    if (!allowed) return make_error(where + ": unknown key \"" + key + "\"");
  }
  try {
    fault.bytes = in.value("bytes", uint64_t{0});
    fault.delta = in.value("delta", int64_t{0});
    fault.at = in.value("at", uint64_t{0});
    fault.status = in.value("status", 200);
    fault.to = in.value("to", std::string());
    fault.ms = std::chrono::milliseconds(in.value("ms", int64_t{0}));
  } catch (const Json::exception& e) {
    return make_error(where + ": " + e.what());
  }
  return fault;
}

}  // namespace

Result<PeerService> make_mirror_peer(PeerContext& context) {
  auto server = std::make_shared<MirrorServer>();
  for (const auto& [key, value] : context.script.items()) {
    if (key != "files" && key != "faults" && key != "bytes_per_second") {
      return make_error("script: unknown key \"" + key + "\"");
    }
  }
  const Json rate = context.script.value("bytes_per_second", Json(0));
  if (!rate.is_number_integer() || rate.get<int64_t>() < 0) {
    return make_error("script: bytes_per_second: expected a whole number of bytes");
  }
  server->bytes_per_second = rate.get<uint64_t>();
  const Json files = context.script.value("files", Json::array());
  if (!files.is_array()) return make_error("script: files: expected an array");
  for (size_t i = 0; i < files.size(); ++i) {
    const Json& entry = files[i];
    std::string where = "script: files[" + std::to_string(i) + "]";
    if (!entry.is_object() || !entry.contains("file") || !entry["file"].is_string()) {
      return make_error(where + ": expected an object with a \"file\"");
    }
    std::filesystem::path file = entry["file"].get<std::string>();
    Result<std::string> bytes = read_file(file);
    if (!bytes) return make_error(where + ": " + bytes.error().message);
    auto shared = std::make_shared<const std::string>(std::move(*bytes));
    std::string name = entry.value("name", file.filename().string());
    server->files["/v1/" + sha256_hex(*shared) + "/" + name] = shared;
    for (const Json& path : entry.value("paths", Json::array())) {
      if (!path.is_string()) return make_error(where + ".paths: expected strings");
      server->files[path.get<std::string>()] = shared;
    }
  }
  const Json faults = context.script.value("faults", Json::object());
  if (!faults.is_object()) return make_error("script: faults: expected an object");
  for (const auto& [path, list] : faults.items()) {
    if (!list.is_array()) return make_error("script: faults." + path + ": expected an array");
    for (size_t i = 0; i < list.size(); ++i) {
      Result<Fault> fault =
          read_fault(list[i], "script: faults." + path + "[" + std::to_string(i) + "]");
      if (!fault) return make_error(fault.error());
      server->faults[path].push_back(std::move(*fault));
    }
  }
  PeerService service;
  service.http = [server](Request request) { return answer(server, std::move(request)); };
  return service;
}

}  // namespace sondrel::peers
