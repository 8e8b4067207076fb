#pragma once

#include <string_view>

namespace sondrel {

// Start-up milestones for the memory and start-up benchmark. With SONDREL_STARTUP_MARKS set in
// the environment each call logs "[startup] mark=NAME [window=LABEL] monotonic_ns=N", N on the
// steady clock the benchmark also reads; without it a call costs one relaxed load. Any thread.
void startup_mark(std::string_view name, std::string_view window = {});
bool startup_marks_enabled();

}  // namespace sondrel
