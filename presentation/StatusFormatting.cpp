/*
 * Turns status values into short English display text: relative times through one process-wide ICU
 * formatter, CPU and context percentages, byte sizes, token counts, model and effort labels,
 * resource lines and provider limit lines. Numbers go through fixedDecimal, which writes
 * fixed-point text with std::to_chars and so does not depend on the C locale. memory() picks its
 * unit from that text as it will be shown, reading it back with shownValue. Most functions return
 * an empty string for non-finite input instead of throwing.
 */
#include "presentation/StatusFormatting.hpp"

#include "core/TextUtils.hpp"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace brindleaf::StatusFormatting {

std::string fixedDecimal(double value, int fractionDigits) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, fractionDigits);
    if (result.ec != std::errc()) return {};
    std::string text(buffer, result.ptr);
    // Negative zero is shown without its sign: -0.04 with one digit gives "-0.0", and since every
    // character is '-', '0' or '.', it becomes "0.0".
    if (text.size() > 1 && text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text = text.substr(1);
    return text;
}

namespace {

// One English formatter for the process; ICU formatters may be shared, the
// lock keeps the cached object's first construction and use simple.
struct RelativeFormatter {
    std::mutex mutex;
    std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;

    RelativeFormatter() {
        UErrorCode status = U_ZERO_ERROR;
        formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale("en"), nullptr, UDAT_STYLE_LONG,
                                                                     UDISPCTX_CAPITALIZATION_NONE, status);
        // A failed construction leaves the formatter null, so every later format() call returns an
        // empty string instead of using a broken object.
        if (U_FAILURE(status)) formatter.reset();
    }

    std::string format(double offset, URelativeDateTimeUnit unit) {
        std::lock_guard lock(mutex);
        if (!formatter) return {};
        icu::UnicodeString text;
        UErrorCode status = U_ZERO_ERROR;
        formatter->formatNumeric(offset, unit, text, status);
        if (U_FAILURE(status)) return {};
        std::string out;
        text.toUTF8String(out);
        return out;
    }
};

// The number a fixedDecimal() text stands for, read without the C locale.
double shownValue(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

RelativeFormatter& relativeFormatter() {
    // Built on first use; function-local static initialisation is thread-safe, and the member
    // mutex serialises the formatting calls that follow.
    static RelativeFormatter shared;
    return shared;
}

} // namespace

std::string relativeTime(Date date, Date reference) {
    // Non-finite times give an empty string; gaps under 10 seconds in either direction read "just
    // now".
    if (!std::isfinite(date) || !std::isfinite(reference)) return {};
    const double difference = date - reference;
    const double magnitude = std::fabs(difference);
    if (magnitude < 10) return "just now";
    // The largest unit that fits at least once, counted in whole units.
    struct Unit {
        double seconds;
        URelativeDateTimeUnit unit;
    };
    static const Unit units[] = {{365.0 * 86400, UDAT_REL_UNIT_YEAR},
                                 {30.0 * 86400, UDAT_REL_UNIT_MONTH},
                                 {7.0 * 86400, UDAT_REL_UNIT_WEEK},
                                 {86400, UDAT_REL_UNIT_DAY},
                                 {3600, UDAT_REL_UNIT_HOUR},
                                 {60, UDAT_REL_UNIT_MINUTE},
                                 {1, UDAT_REL_UNIT_SECOND}};
    // Months count as 30 days and years as 365. Units are tried from largest to smallest and the
    // count is truncated, keeping the sign: a date 5,400 seconds before the reference skips year
    // through day, matches hour with count 1, and is formatted with offset -1.
    for (const auto& unit : units) {
        if (magnitude < unit.seconds) continue;
        const double count = std::trunc(magnitude / unit.seconds);
        return relativeFormatter().format(difference < 0 ? -count : count, unit.unit);
    }
    return "just now";
}

std::optional<std::string> modelEffort(const std::optional<std::string>& model,
                                       const std::optional<std::string>& effort) {
    // Both values are trimmed first, so a blank string counts as missing; only an effort gives
    // "Effort: high", and neither gives nullopt.
    std::string m = model ? std::string(trimmedWhitespaceAndNewlines(*model)) : std::string();
    std::string e = effort ? std::string(trimmedWhitespaceAndNewlines(*effort)) : std::string();
    if (!m.empty() && !e.empty()) return m + " \u00B7 " + e;
    if (!m.empty()) return m;
    if (!e.empty()) return "Effort: " + e;
    return std::nullopt;
}

std::string cpuPercent(double percent) {
    if (!std::isfinite(percent)) return {};
    // Anything below 0.1, negatives included, reads "<0.1%"; 3.46 gives "3.5%" and 12.6 gives
    // "13%".
    if (percent < 0.1) return "<0.1%";
    if (percent < 10) return fixedDecimal(percent, 1) + "%";
    return fixedDecimal(percent, 0) + "%";
}

std::string memory(std::int64_t bytes) {
    if (bytes < 0) {
        // Magnitude as an unsigned value, so the lowest int64 has one too.
        const auto magnitude = static_cast<std::uint64_t>(-(bytes + 1)) + 1;
        // Only the lowest int64 has a magnitude of 2^63, which cannot be passed back as int64, so
        // it gets fixed text.
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return "-8 EB";
        std::string text = "-";
        text += memory(static_cast<std::int64_t>(magnitude));
        return text;
    }
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";
    // Values from 2 to 1023 are shown in plain bytes.
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    // Fraction digits grow with the unit: none for KB, one for MB, two above.
    static const char* const names[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    static const int digits[] = {0, 1, 2, 2, 2, 2};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The unit is chosen for the number as shown: 1,048,575 bytes are
    // 1023.999 KB, which round to 1024 KB, so they read "1 MB".
    std::string number = fixedDecimal(value, digits[unit]);
    // 5,000,000 bytes are 4882.8 KB, shown "4883"; that is at least 1024, so the value becomes
    // 4.77 MB, shown "4.8" with one digit. The loop stops at EB.
    while (unit < 5 && shownValue(number) >= 1024.0) {
        value /= 1024.0;
        ++unit;
        number = fixedDecimal(value, digits[unit]);
    }
    // "212.0 MB" reads "212 MB": trailing zero decimals are dropped.
    if (number.find('.') != std::string::npos) {
        while (!number.empty() && number.back() == '0') number.pop_back();
        if (!number.empty() && number.back() == '.') number.pop_back();
    }
    return number + " " + names[unit];
}

std::optional<std::string> resourceLine(std::optional<double> cpu, std::optional<std::int64_t> memoryBytes,
                                        std::int64_t processCount) {
    std::vector<std::string> parts;
    // CPU appears only when finite, memory only when non-negative and the process count only from
    // 2 up; parts are joined with a middle dot, and nothing to show gives nullopt.
    if (cpu && std::isfinite(*cpu)) parts.push_back("CPU " + cpuPercent(*cpu));
    if (memoryBytes && *memoryBytes >= 0) parts.push_back(memory(*memoryBytes));
    if (processCount >= 2) parts.push_back(std::to_string(processCount) + " processes");
    if (parts.empty()) return std::nullopt;
    std::string line = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) line += " \u00B7 " + parts[i];
    return line;
}

std::string percent(double value) {
    if (!std::isfinite(value)) return {};
    double whole = std::round(value);
    // Rounding never reaches 100 below a true 100: 99.6 reads "99 %".
    if (whole >= 100 && value < 100) whole = 99;
    return fixedDecimal(whole, 0) + " %";
}

std::string tokens(std::int64_t count) {
    const double amount = static_cast<double>(count);
    // The million threshold sits at 999,500 so nothing rounds to "1000k": 999,600 reads "1.0M".
    // 1,500 rounds to "2k"; below 1,000 the exact count is shown.
    if (amount >= 999.5e3) return fixedDecimal(amount / 1e6, 1) + "M";
    if (amount >= 1e3) return fixedDecimal(std::round(amount / 1e3), 0) + "k";
    return std::to_string(count);
}

std::string context(const SessionContextUsage& usage) {
    // A percentage when usedPercent() has one, otherwise the raw token count.
    if (const auto share = usage.usedPercent()) return "context " + percent(*share);
    return "context " + tokens(usage.usedTokens) + " tokens";
}

bool isContextNearlyFull(const SessionContextUsage& usage) {
    const auto share = usage.usedPercent();
    return share && *share >= contextWarningPercent;
}

std::string limitWindowName(const std::string& window) {
    // Only digits followed by one final character are rewritten: "5h" gives "5 h", "30m" gives "30
    // min"; "weekly", "55" or "5x" come back unchanged.
    if (window.size() < 2 || window.find_first_not_of("0123456789") != window.size() - 1) return window;
    const std::string number = window.substr(0, window.size() - 1);
    switch (window.back()) {
    case 'h':
        return number + " h";
    case 'd':
        return number + " d";
    case 'm':
        return number + " min";
    default:
        return window;
    }
}

std::string limitsLine(const ProviderLimits& limits, Date now) {
    std::string line;
    for (const auto& raw : limits.windows) {
        // Each window is first brought up to now with asOf, then named with its used percentage.
        const ProviderLimitWindow window = raw.asOf(now);
        if (!line.empty()) line += " \u00B7 ";
        line += limitWindowName(window.window) + ": " + percent(window.usedPercent);
        if (!window.resetsAt || !std::isfinite(*window.resetsAt) || !std::isfinite(now)) continue;
        const double ahead = *window.resetsAt - now;
        const bool spent = window.usedPercent >= 100;
        // The reset time is added only when it is at most 20 hours ahead or the window is spent;
        // spent windows resetting later also show the weekday, in local time. A failed time
        // conversion leaves the reset part out.
        if (ahead > 20 * 3600 && !spent) continue;
        const std::time_t when = static_cast<std::time_t>(std::floor(*window.resetsAt));
        std::tm local{};
        char buffer[32];
        if (!localtime_r(&when, &local)) continue;
        if (std::strftime(buffer, sizeof buffer, ahead > 20 * 3600 ? "%a %H:%M" : "%H:%M", &local) == 0) continue;
        line += " \u00B7 resets ";
        line += buffer;
    }
    return line;
}

} // namespace brindleaf::StatusFormatting
