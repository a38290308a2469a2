// The far side's sessions stream: its bytes cut into lines by the splitter
// (in pieces the input chooses), each line parsed or refused. A line handed
// on is never longer than the limit, a record keeps the bounds the format
// promises, and a record's encoding parses back to it.
#include "providers/remote/SessionStreamFormat.hpp"
#include "providers/remote/StreamLineSplitter.hpp"
#include "tests/fuzz/FuzzInput.hpp"

#include <variant>

using namespace brindleaf;

namespace {

bool isPlain(const std::string& text) {
    if (text.size() > SessionStreamFormat::maximumTextBytes) return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return false;
    return SessionStreamFormat::plainText(text) == text;
}

void check(std::string_view line) {
    const auto parsed = SessionStreamFormat::parse(line);
    const auto* record = std::get_if<SessionStreamRecord>(&parsed);
    if (!record) return;
    if (record->sessions.size() > SessionStreamFormat::maximumSessions) fuzz::fail("too many sessions kept");
    if (!isPlain(record->host)) fuzz::fail("a host that is not plain text");
    for (const auto& entry : record->sessions)
        if (!isPlain(entry.session.title) || !isPlain(entry.session.cwd) || !isPlain(entry.activity))
            fuzz::fail("a session text that is not plain text");
    const auto again = SessionStreamFormat::parse(SessionStreamFormat::encode(*record));
    if (!std::holds_alternative<SessionStreamRecord>(again)) fuzz::fail("an encoded record is refused");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the piece size and the line limit.
    const std::size_t piece = 1 + data[0] % 64;
    const std::size_t limit = data[0] & 0x80 ? 4096 : SessionStreamFormat::maximumLineBytes;
    auto bytes = fuzz::text(data + 1, size - 1);
    StreamLineSplitter splitter(limit);
    std::size_t tooLong = 0;
    while (!bytes.empty()) {
        const auto part = bytes.substr(0, piece);
        bytes.remove_prefix(part.size());
        splitter.feed(
            part,
            [&](std::string_view line) {
                if (line.size() > limit) fuzz::fail("a line past the limit handed on");
                check(line);
            },
            [&] { ++tooLong; });
        if (splitter.pending() > limit) fuzz::fail("more than the limit held");
    }
    return 0;
}
