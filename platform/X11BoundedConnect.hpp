#pragma once

#include <xcb/xcb.h>

#include <chrono>

namespace brindleaf {

// A connection to the X display `displayName` ($DISPLAY when null) made
// within `within`: the socket is connected without blocking and the
// connection setup (xcb's, with the user's MIT-MAGIC-COOKIE-1 from
// XAUTHORITY) is given up when the server has not answered by then, as a
// stopped server, a hung XWayland or a stalled forwarded display never
// does. Null when no display is named or it does not answer in time; the
// screen number the name gives goes to `screenNumber` when not null.
xcb_connection_t* boundedX11Connect(const char* displayName, int* screenNumber, std::chrono::milliseconds within);

} // namespace brindleaf
