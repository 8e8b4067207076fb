#include "app/dev_log.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "shell/fake/fake_shell.hpp"

namespace sondrel::app {
namespace {

TEST(DevLog, ConsoleGetsTheTimeAndThePagesOnlyTheMessage) {
  shell::fake::FakeShellBuilder builder;
  auto shell = builder.build({});
  ScopedLogCapture log;
  emit_dev_log(**shell, "[Paste] done \"quoted\" \xC3\xA9");
  ASSERT_EQ(log.lines().size(), 1u);
  const std::string line = log.lines()[0].text;
  EXPECT_EQ(log.lines()[0].stream, 1);
  EXPECT_EQ(line.substr(0, 1), "[");
  EXPECT_EQ(line.substr(13, 2), "] ");
  EXPECT_EQ(line.substr(15), "[Paste] done \"quoted\" \xC3\xA9");

  auto* fake = static_cast<shell::fake::FakeShell*>(shell->get());
  auto events = fake->emitted("dev-log");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].target.has_value());
  EXPECT_EQ(events[0].payload, "\"[Paste] done \\\"quoted\\\" \xC3\xA9\"");
}

TEST(LogTimestamp, TruncatesMilliseconds) {
  using namespace std::chrono;
  // Midnight local time plus 999.9 ms must still read .999.
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  auto midnight = system_clock::from_time_t(mktime(&local));
  EXPECT_EQ(format_log_timestamp(midnight + microseconds(999900)), "00:00:00.999");
  EXPECT_EQ(format_log_timestamp(midnight + milliseconds(42) + hours(9) + minutes(5) + seconds(3)),
            "09:05:03.042");
}

}  // namespace
}  // namespace sondrel::app
