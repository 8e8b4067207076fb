// sondrel-peer SUBCOMMAND [--script FILE] [--record FILE]: local stand-ins for the outside
// services, one subcommand each, for the integration tests.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "api_peer.hpp"
#include "broker_peer.hpp"
#include "desktop_peer.hpp"
#include "geo_peer.hpp"
#include "http_peer.hpp"
#include "mirror_peer.hpp"
#include "peer_host.hpp"
#include "speech_peer.hpp"
#include "update_peer.hpp"

namespace {

struct Subcommand {
  std::string_view name;
  sondrel::peers::PeerFactory factory;
};

}  // namespace

int main(int argc, char** argv) {
  const Subcommand subcommands[] = {
      {"http", sondrel::peers::make_http_peer},
      {"api", sondrel::peers::make_api_peer},
      {"broker", sondrel::peers::make_broker_peer},
      {"speech", sondrel::peers::make_speech_peer},
      {"desktop", sondrel::peers::make_desktop_peer},
      {"update", sondrel::peers::make_update_peer},
      {"geo", sondrel::peers::make_geo_peer},
      {"weather", sondrel::peers::make_weather_peer},
      {"mirror", sondrel::peers::make_mirror_peer},
  };
  if (argc < 2) {
    std::fputs("usage: sondrel-peer SUBCOMMAND [--script FILE] [--record FILE]\n", stderr);
    return 2;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const Subcommand& subcommand : subcommands) {
    if (subcommand.name == argv[1]) return sondrel::peers::run_peer(args, subcommand.factory);
  }
  std::fprintf(stderr, "sondrel-peer: unknown subcommand \"%s\"\n", argv[1]);
  return 2;
}
