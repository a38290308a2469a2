#pragma once

#include "presentation/StatusLine.hpp"

#include <chrono>

namespace brindleaf {

// `brindleaf --watch`: the tray application's refresh cycle (the status bar
// controller with its poll timer, file watches and the Codex daemon's
// notifications) without a tray or a display, printing one line each time
// what it shows changes: the first as soon as the first refresh is applied,
// then one per change, nothing while nothing changes. No instance lock: it
// runs beside the tray application and beside other copies of itself. It
// syncs nothing and registers no hot key.
namespace StatusWatch {

// Runs until the reader of standard output goes away (a pipe's reader closes
// it, a terminal hangs up) or SIGTERM, SIGINT or SIGHUP comes; noticed at
// once, also while nothing is printed. Returns the exit status: 0 then, 1 when standard
// output fails otherwise (said on standard error). A line that the reader
// does not take yet is not waited for: lines that follow replace the one
// still waiting whole, so the reader gets the newest line next.
int run(StatusLine::Format format);

// `brindleaf --watch=sessions`: the same cycle, each line a snapshot of this
// machine's own sessions in the sessions stream's format (see
// SessionStreamFormat), and a keep-alive line after `keepAliveInterval`
// without one, so that a reader can tell a quiet machine from a silent link
// (a reader gives a link up after 45 s without a line: two keep-alives fit).
// Each line wakes the ssh client and the reader, so it is no more frequent
// than the link needs.
int runSessions();
inline constexpr std::chrono::seconds keepAliveInterval{19};

} // namespace StatusWatch

} // namespace brindleaf
