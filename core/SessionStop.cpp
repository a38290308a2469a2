/*
 * Gives each stop kind a fixed name for storage and a short reason, and builds the one-line stop
 * text shown for a session. Both name lookups scan the one kNames table. stopEvidence joins the
 * agent, the reason and, when the reset time renders, a local clock time.
 */
#include "core/SessionStop.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <utility>

namespace brindleaf {

namespace {
// Each lookup scans all six pairs in order, so a kind without a row here gets "serverError" from
// toString.
constexpr std::array<std::pair<SessionStopKind, std::string_view>, 6> kNames{{
    {SessionStopKind::usageLimit, "usageLimit"},
    {SessionStopKind::rateLimit, "rateLimit"},
    {SessionStopKind::overloaded, "overloaded"},
    {SessionStopKind::serverError, "serverError"},
    {SessionStopKind::contextLimit, "contextLimit"},
    {SessionStopKind::requestError, "requestError"},
}};
} // namespace

std::string_view toString(SessionStopKind kind) {
    for (const auto& [value, name] : kNames)
        if (value == kind) return name;
    return "serverError";
}

// Matches exactly and case-sensitively; any other text gives absent.
std::optional<SessionStopKind> sessionStopKindFromString(std::string_view raw) {
    for (const auto& [value, name] : kNames)
        if (name == raw) return value;
    return std::nullopt;
}

std::string_view stopReason(SessionStopKind kind) {
    switch (kind) {
    case SessionStopKind::usageLimit: return "usage limit";
    case SessionStopKind::rateLimit: return "rate limit";
    case SessionStopKind::overloaded: return "the API is overloaded";
    case SessionStopKind::serverError: return "server error";
    case SessionStopKind::contextLimit: return "the context is full";
    case SessionStopKind::requestError: return "request refused";
    }
    return "server error";
}

std::string stopEvidence(std::string_view agent, const SessionStop& stop, Date now) {
    std::string text(agent);
    text += " stopped: ";
    text += stopReason(stop.kind);
    // A reset that localtime_r or strftime cannot render leaves the text without its reset part.
    if (stop.resetsAt && std::isfinite(*stop.resetsAt)) {
        const std::time_t when = static_cast<std::time_t>(std::floor(*stop.resetsAt));
        std::tm local{};
        if (localtime_r(&when, &local)) {
            char buffer[32];
            // Date counts seconds here. A reset 72000 s away or less shows only the time, such as
            // "07:07". One further off gets the abbreviated weekday in front.
            const char* format = *stop.resetsAt - now > 20 * 3600 ? "%a %H:%M" : "%H:%M";
            if (std::strftime(buffer, sizeof buffer, format, &local) > 0) {
                text += " — resets ";
                text += buffer;
            }
        }
    }
    return text;
}

} // namespace brindleaf
