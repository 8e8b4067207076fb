// sondrel-peer SUBCOMMAND [options]: one local stand-in per outside service. The services come
// with the issues that speak to them; until then every subcommand is unknown.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: sondrel-peer SUBCOMMAND [options]\n", stderr);
    return 2;
  }
  std::fprintf(stderr, "sondrel-peer: unknown subcommand \"%s\"\n", argv[1]);
  return 2;
}
