#pragma once

#include <X11/Xlib.h>

namespace sondrel::platform::linux_desktop {

// Xlib reports protocol errors to one process-wide handler whose default ends the process. A
// backend's own connection meets errors in normal operation (a window that another client
// destroyed while we were writing to it), so errors on the displays registered here are ignored;
// errors on every other display go on to the handler that was installed before.
void ignore_x_errors_on(Display* display);
void stop_ignoring_x_errors_on(Display* display);

// The error code (BadAccess...) of the first error that reached the handler on `display` (one
// registered above) since the last call, or 0 when none did; the record is cleared. Errors
// arrive asynchronously: XSync the display first to collect those of the requests sent so far.
unsigned char take_first_x_error(Display* display);

}  // namespace sondrel::platform::linux_desktop
