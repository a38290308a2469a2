#pragma once

#include "core/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindleaf {

// One usage window of an agent's account as the agent last wrote it: the
// five-hour window is "5h", the weekly one "week"; other lengths are named by
// their minutes ("90m", "2d").
struct ProviderLimitWindow {
    std::string window{};
    int64_t windowMinutes = 0;
    double usedPercent = 0;
    std::optional<Date> resetsAt{};

    // The window name for a length in minutes: 300 → "5h", 10080 → "week".
    static std::string nameForMinutes(int64_t minutes);
    // Past its reset time a window no longer counts what it held: it is shown at 0 %.
    ProviderLimitWindow asOf(Date now) const;

    bool operator==(const ProviderLimitWindow&) const = default;
};

// What an agent wrote about its account's limits, where it writes them.
struct ProviderLimits {
    std::vector<ProviderLimitWindow> windows{};
    std::optional<std::string> plan{};
    // The agent's own name for the limit it hit, when it hit one.
    std::optional<std::string> reachedType{};
    Date observedAt = 0;

    bool operator==(const ProviderLimits&) const = default;
};

} // namespace brindleaf
