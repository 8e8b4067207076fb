// Parses a command-mode answer of about 20 KB and renders it as plain text, HTML and RTF, the work
// of one rich paste.
#include <benchmark/benchmark.h>

#include <string>

#include "markdown/markdown_document.hpp"
#include "rich_text/markdown_html.hpp"
#include "rich_text/markdown_plain.hpp"
#include "rich_text/markdown_rtf.hpp"

namespace sondrel {
namespace {

std::string answer_text() {
  std::string section =
      "## Step overview\n\n"
      "Here is **what to do** next, with *a few* notes and `inline code`; see "
      "[the guide](https://example.com/guide) or ![a chart](chart.png) for more. "
      "Words like snake_case_name stay as they are, and ~~old~~ text vanishes.\n\n"
      "- First point with **bold** text\n"
      "- Second point\n"
      "  - Nested detail with [a link](https://example.com/a)\n"
      "  - Another nested detail, *emphasised*\n"
      "    1. Deep numbered item\n"
      "    2. Another one\n"
      "- Third point\n\n"
      "1. Open the settings\n"
      "2. Choose a language \u00e9\u20ac\n"
      "3. Save\n\n"
      "| Option | Value | Notes |\n"
      "|:--|:-:|--:|\n"
      "| speed | fast | **recommended** |\n"
      "| size | 20 KB | `config.json` |\n"
      "| mode | rich | see [docs](https://example.com/docs) |\n\n"
      "```python\n"
      "def main():\n"
      "    print(\"hello {world}\")\n"
      "    return 0\n"
      "```\n\n"
      "> A quoted remark that spans\n> two lines.\n\n"
      "---\n\n";
  std::string text = "# Answer\n\n";
  while (text.size() < 20 * 1024) text += section;
  return text;
}

void BM_MarkdownParseAndRenderAll(benchmark::State& state) {
  const std::string text = answer_text();
  for (auto _ : state) {
    auto doc = markdown::parse_markdown(text);
    benchmark::DoNotOptimize(rich_text::render_markdown_plain(doc, "Notes"));
    benchmark::DoNotOptimize(rich_text::render_markdown_html(doc));
    benchmark::DoNotOptimize(rich_text::render_markdown_rtf(doc, "Notes"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_MarkdownParseAndRenderAll)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sondrel

BENCHMARK_MAIN();
