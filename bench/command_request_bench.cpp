// One command through run_command_mode against a loopback server, beside the same request (the
// same body text, the same reply) sent alone through the account gate: the difference is the
// command's own cost beyond the network (the context, the body, reading the envelope, preparing
// the answer). The command carries a 2 KB selection and six prior turns; the reply is 2 KB of
// Markdown with eight citations, a weather card and a 390-point chart; the location comes from
// the cache (a lookup that answers at once). Prints the medians, the p90s and their difference;
// the aim is under 5 ms. Also times prepare_answer_text for that Markdown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account_gate/account_gate.hpp"
#include "account_gate/gated_requests.hpp"
#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "command_mode/run_command_mode.hpp"
#include "command_mode/visual_card.hpp"
#include "platform/fake/fake_time_zone.hpp"
#include "sample_cards.hpp"
#include "shell/fake/fake_shell.hpp"
#include "support/loopback_http_server.hpp"
#include "timed_runs.hpp"

namespace sondrel {
namespace {

using Json = nlohmann::json;
using command_mode::VisualCard;

std::string reply_markdown() {
  std::string text = "## Summary\n\n";
  while (text.size() < 2048) {
    text += "- **Point** with a [link](https://example.com/a) and some `code` in a sentence.\n";
  }
  return text;
}

std::vector<VisualCard> reply_cards() {
  std::vector<VisualCard> cards;
  cards.emplace_back(bench::sample_chart());
  cards.emplace_back(bench::sample_weather());
  return cards;
}

Json reply_envelope() {
  Json citations = Json::array();
  for (int i = 0; i < 8; ++i) {
    citations.push_back({{"url", "https://source.example/" + std::to_string(i)},
                         {"title", "Source " + std::to_string(i)}});
  }
  return {{"action", "answer"},
          {"model", "bench"},
          {"latency_ms", 5},
          {"citations", citations},
          {"cards", command_mode::write_visual_cards(reply_cards())},
          {"payload", {{"markdown", reply_markdown()}}}};
}

struct Setup {
  Setup() {
    testing::ScriptedReply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = reply_envelope().dump();
    server.on("/v1/command", reply);
    account_gate::AccountGateConfig config;
    config.native_broker = true;
    config.user_id = "user-1";
    config.sondrel_api_url = server.url("");
    config.sondrel_capability = "cap-1";
    gate->update_account_gate(config);
    shell.settings_store()->set("userProfile",
                                {{"firstName", "Ada"}, {"email", "ada@example.com"}});
    for (int i = 0; i < 6; ++i) {
      input.prior_turns.push_back({i % 2 ? "assistant" : "user", std::string(120, 'w')});
    }
    input.selection = std::string(2048, 's');
    input.instruction = "make this clearer";
    input.app_name = "Notes";
  }

  testing::LoopbackHttpServer server{{.record_requests = false}};
  RealClock clock;
  platform::fake::FakeTimeZone time_zone;
  shell::fake::FakeShell shell{
      {}, {shell::Facility::kSettingsStore}, {}, nullptr, nullptr, nullptr, nullptr};
  Runtime runtime;
  std::shared_ptr<account_gate::AccountGate> gate =
      account_gate::AccountGate::create(runtime, clock);
  command_mode::CommandInput input;
  command_mode::CommandApp app{
      .runtime = runtime,
      .clock = clock,
      .shell = shell,
      .time_zone = &time_zone,
      .post = command_mode::gate_command_post(gate, shell),
      .lookup_location =
          [] {
            return Result<weather_data::IpLocation>({"Paris, France", 48.8566, 2.3522});
          },
      .dev_log = [](std::string) {},
  };
};

Setup& setup() {
  static Setup* s = new Setup();  // lives to the end of the process, as the runtime must
  return *s;
}

void BM_RunCommandMode(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    Result<command_mode::CommandReply> reply = command_mode::run_command_mode(s.app, s.input);
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
}

void BM_SameRequestAlone(benchmark::State& state) {
  Setup& s = setup();
  // The body run_command_mode would write, built once outside the timing.
  command_mode::ContextHeader header{"Current date/time: now.", "now", "Europe/Berlin"};
  std::string body = write_json_text(command_mode::build_command_request_body(
      s.input, header, "yfinance", std::string(200, 'p'), {}));
  for (auto _ : state) {
    Result<Json> reply = s.runtime
                             .spawn_future(account_gate::account_gate_post_text(
                                 *s.gate, s.shell, "command_mode_chat", "/v1/command", body))
                             .get();
    if (!reply) state.SkipWithError(reply.error().message.c_str());
    benchmark::DoNotOptimize(reply);
  }
}

void BM_PrepareAnswerText(benchmark::State& state) {
  const std::string markdown = reply_markdown();
  for (auto _ : state) {
    benchmark::DoNotOptimize(command_mode::prepare_answer_text(markdown, "Notes"));
  }
}

double p90(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<size_t>(0.9 * static_cast<double>(sorted.size() - 1))];
}

BENCHMARK(BM_RunCommandMode)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p90", p90)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SameRequestAlone)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(20)
    ->ComputeStatistics("p90", p90)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PrepareAnswerText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sondrel

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sondrel::bench::TimedRunsReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* stat : {"median", "p90"}) {
    double own = reporter.time(std::string("BM_RunCommandMode/repeats:20_") + stat);
    double alone = reporter.time(std::string("BM_SameRequestAlone/repeats:20_") + stat);
    if (own > 0 && alone > 0) {
      std::printf("command's own cost beyond the request (%s): %.3f ms (aim: under 5 ms)\n", stat,
                  own - alone);
    }
  }
  benchmark::Shutdown();
  return 0;
}
