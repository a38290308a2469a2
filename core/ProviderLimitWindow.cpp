/*
 * Names usage windows by their length and clears a window whose reset time has passed.
 */
#include "core/ProviderLimitWindow.hpp"

namespace brindleaf {

std::string ProviderLimitWindow::nameForMinutes(int64_t minutes) {
    // Checked before days, so 10080 gives "week", not "7d"; 1440 gives "1d", 300 "5h", 90 "90m".
    if (minutes == 7 * 24 * 60) return "week";
    if (minutes > 0 && minutes % (24 * 60) == 0) return std::to_string(minutes / (24 * 60)) + "d";
    if (minutes > 0 && minutes % 60 == 0) return std::to_string(minutes / 60) + "h";
    return std::to_string(minutes) + "m";
}

ProviderLimitWindow ProviderLimitWindow::asOf(Date now) const {
    ProviderLimitWindow copy(*this);
    if (resetsAt && *resetsAt <= now) {
        copy.usedPercent = 0;
        copy.resetsAt.reset();
    }
    return copy;
}

} // namespace brindleaf
