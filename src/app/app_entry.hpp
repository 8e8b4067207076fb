#pragma once

namespace sondrel::app {

// The process entry: a model supervisor when the first argument says so, else the application.
int app_entry(int argc, char** argv);

}  // namespace sondrel::app
