#pragma once

#include "core/Date.hpp"
#include "core/ProviderLimitWindow.hpp"
#include "core/SessionContextUsage.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace brindleaf {

// Times, model and effort, CPU and memory in words. Numbers never follow the
// user's locale: the decimal separator is always the point.
namespace StatusFormatting {

// "just now" when the date is less than 10 seconds from the reference (either
// way); otherwise English numeric relative time from ICU ("12 seconds ago",
// "in 3 minutes"). Empty when either date is not finite.
std::string relativeTime(Date date, Date reference);

// Both texts trimmed, empty meaning absent: "model · effort", "model",
// "Effort: effort", or absent.
std::optional<std::string> modelEffort(const std::optional<std::string>& model,
                                       const std::optional<std::string>& effort);

// Below 0.1 (negatives too) "<0.1%"; below 10 one decimal ("9.9%", and 9.96
// gives "10.0%"); otherwise no decimals ("10%"). Empty for a value that is not
// finite.
std::string cpuPercent(double percent);

// A memory size in 1024-based units: "512 bytes", "2 KB", "212 MB", "1.25 GB".
// A negative size keeps its sign.
std::string memory(std::int64_t bytes);

// "CPU 18.4% · 212 MB · 3 processes", leaving out what is absent, a CPU share
// that is not finite, a negative memory size, and a single process. Absent
// when nothing is left.
std::optional<std::string> resourceLine(std::optional<double> cpuPercent, std::optional<std::int64_t> memoryBytes,
                                        std::int64_t processCount);

// A share in whole percent: "72 %"; below 100 never rounded up to "100 %".
// Empty for a value that is not finite.
std::string percent(double value);

// A number of tokens in short: "420", "120k", "1.2M".
std::string tokens(std::int64_t count);

// How much of its context a session uses: "context 63 %", or without a known
// window the tokens alone ("context 120k tokens", "context 1.2M tokens").
std::string context(const SessionContextUsage& usage);
// From 85 % of the window on the context is shown in the warning colour.
inline constexpr double contextWarningPercent = 85;
bool isContextNearlyFull(const SessionContextUsage& usage);

// A window's name as read: "5h" is "5 h", "2d" "2 d", "90m" "90 min", "week" stays.
std::string limitWindowName(const std::string& window);
// An agent's usage windows as of `now` (a window past its reset counts 0):
// "5 h: 72 % · resets 14:20 · week: 41 %". A reset is told where it comes
// within 20 hours (the local time of day) or where the window is spent (with
// the weekday when it is further off). Empty without windows.
std::string limitsLine(const ProviderLimits& limits, Date now);

// A number with exactly `fractionDigits` decimals and a point as separator,
// whatever the process's locale.
std::string fixedDecimal(double value, int fractionDigits);

} // namespace StatusFormatting

} // namespace brindleaf
