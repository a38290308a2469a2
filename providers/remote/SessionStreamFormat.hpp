#pragma once

#include "providers/remote/SessionStreamRecord.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace brindleaf {

// The line format of `brindleaf --watch=sessions`, written on a far machine
// and read on the near one. One JSON object per line:
//   {"format":"brindleaf-sessions","version":"1.0","kind":"snapshot"|"keepAlive",
//    "host","at", and for snapshots "state","reasons","sessions":[...]}
// A reader ignores fields it does not know (a later minor version adds
// some); a major version above its own is refused with a reason.
// The far side's output is untrusted: a line is refused whole when it is not
// JSON, nests deeper than a record does, lists more than `maximumSessions`
// sessions or holds a text longer than `maximumTextBytes`; texts that are
// kept are valid UTF-8 with every control character and line break turned
// into a space.
namespace SessionStreamFormat {

inline constexpr std::string_view formatName = "brindleaf-sessions";
inline constexpr int majorVersion = 1;
inline constexpr int minorVersion = 0;
inline constexpr std::size_t maximumLineBytes = 1 << 20;
inline constexpr std::size_t maximumSessions = 500;
inline constexpr std::size_t maximumTextBytes = 4096;

// The line without its line break.
std::string encode(const SessionStreamRecord& record);

// Why a line was refused, in words that quote none of its bytes.
struct Refusal {
    std::string reason;
};

std::variant<SessionStreamRecord, Refusal> parse(std::string_view line);

// Text from the far side as it may be shown: valid UTF-8, control characters
// and line breaks as spaces.
std::string plainText(std::string_view text);

} // namespace SessionStreamFormat

} // namespace brindleaf
