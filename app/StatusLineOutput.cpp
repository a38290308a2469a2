/*
 * Makes one write of the line's unsent rest and sorts its result, moving the caller's offset only
 * when some bytes went out.
 */
#include "app/StatusLineOutput.hpp"

#include <cerrno>
#include <unistd.h>

namespace brindleaf::StatusLineOutput {

Step writeSome(int descriptor, std::string_view line, std::size_t& written) {
    const ssize_t count = ::write(descriptor, line.data() + written, line.size() - written);
    if (count > 0) {
        written += std::size_t(count);
        return Step::wrote;
    }
    if (count < 0 && errno == EPIPE) return Step::readerGone;
    if (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Step::failed;
    // Zero bytes, EINTR or EAGAIN end up here.
    return Step::mustWait;
}

} // namespace brindleaf::StatusLineOutput
