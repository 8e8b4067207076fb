#pragma once

#include "base/result.hpp"

namespace sondrel {

// The exception being handled, inside a catch block, as an Error: its what() as the message, and
// asio's operation_aborted (how the waits of Clock and base/async end on a stop request) as
// cancelled. For the edge where the exceptions of a library become values.
Error current_exception_error();

}  // namespace sondrel
