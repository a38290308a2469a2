/*
 * Splits streamed bytes at LF, carrying an unfinished line across feed calls in buffer_; once a
 * line passes the limit it sets dropping_, frees the buffer and discards bytes up to the next LF.
 */
#include "providers/remote/StreamLineSplitter.hpp"

namespace brindleaf {

void StreamLineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
                              const std::function<void()>& tooLong) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        if (!dropping_) {
            // A CR before the LF counts toward the limit.
            if (buffer_.size() + part.size() > limit_) {
                dropping_ = true;
                buffer_.clear();
                buffer_.shrink_to_fit();
                tooLong();
            } else {
                buffer_.append(part);
            }
        }
        if (end == std::string_view::npos) return;
        if (!dropping_) {
            std::string_view whole(buffer_);
            if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
            line(whole);
        }
        buffer_.clear();
        dropping_ = false;
        bytes.remove_prefix(end + 1);
    }
}

} // namespace brindleaf
