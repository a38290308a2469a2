#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brindleaf {

// Cuts a byte stream into lines and holds at most `limit` bytes of one: a
// longer line is reported once as too long and dropped up to its line break,
// never buffered whole.
class StreamLineSplitter {
public:
    explicit StreamLineSplitter(std::size_t limit) : limit_(limit) {}

    // Calls `line` for each whole line (without its break; a CR before it is
    // dropped) and `tooLong` once for each line past the limit.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& line,
              const std::function<void()>& tooLong);

    // The bytes held of an unfinished line.
    std::size_t pending() const { return buffer_.size(); }

private:
    std::size_t limit_;
    std::string buffer_;
    bool dropping_ = false;
};

} // namespace brindleaf
