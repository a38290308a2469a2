#pragma once

#include <cstddef>
#include <string_view>

namespace brindleaf {

// One step of writing `brindleaf --watch`'s line to a standard output that
// never waits (a pipe opened non-blocking): as much of the line as the reader
// takes now. SIGPIPE must be ignored, so that a reader gone is an error of
// the write.
namespace StatusLineOutput {

enum class Step {
    wrote,      // some bytes went out: `written` moved on
    mustWait,   // none could go now (a full pipe, a signal): wait until it is writable
    readerGone, // the pipe's reader has closed it: the watch ends quietly
    failed,     // any other error (errno tells which)
};

// Writes from `line[written]` on and adds what went out to `written`.
Step writeSome(int descriptor, std::string_view line, std::size_t& written);

} // namespace StatusLineOutput

} // namespace brindleaf
