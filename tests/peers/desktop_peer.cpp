#include "desktop_peer.hpp"

#include <memory>
#include <string>
#include <string_view>

#include "broker_peer.hpp"
#include "speech_peer.hpp"

namespace sondrel::peers {
namespace {

using Json = nlohmann::ordered_json;

bool is_broker_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  return path.starts_with("/api/") || path.starts_with("/auth/");
}

}  // namespace

Result<PeerService> make_desktop_peer(PeerContext& context) {
  // Kept alive with the service, in case a part holds on to its script.
  auto broker_script = std::make_shared<Json>(Json::object());
  auto speech_script = std::make_shared<Json>(Json::object());
  for (const auto& [key, value] : context.script.items()) {
    if (key == "broker" && value.is_object()) {
      *broker_script = value;
    } else if (key == "speech" && value.is_object()) {
      *speech_script = value;
    } else {
      return make_error("script: unknown key or wrong type \"" + key + "\"");
    }
  }
  PeerContext broker_context{context.runtime, *broker_script};
  PeerContext speech_context{context.runtime, *speech_script};
  Result<PeerService> broker = make_broker_peer(broker_context);
  if (!broker) return make_error("broker " + broker.error().message);
  Result<PeerService> speech = make_speech_peer(speech_context);
  if (!speech) return make_error("speech " + speech.error().message);

  PeerService service;
  service.http = [broker = broker->http, speech = speech->http, broker_script,
                  speech_script](LoopbackHttpServer::Request request) {
    return is_broker_path(request.target) ? broker(std::move(request)) : speech(std::move(request));
  };
  service.websocket = speech->websocket;
  service.stream_body = speech->stream_body;  // the meeting API's uploads
  return service;
}

}  // namespace sondrel::peers
