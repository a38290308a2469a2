/*
 * Puts an agent status snapshot into words: mood() picks working, waiting, unavailable or idle,
 * title() names a mood, and summary() gives one sentence. The snapshot summary() counts running
 * and waiting sessions, takes the mood from mood(), and hands off to the counted summary() unless
 * only the far machines went unread.
 */
#include "presentation/StatusWording.hpp"

#include "core/UnreadMachines.hpp"
#include "presentation/StatusFormatting.hpp"

#include <algorithm>
#include <cmath>

namespace brindleaf::StatusWording {

Mood mood(const AgentStatusSnapshot& snapshot) {
    const auto& sessions = snapshot.activeSessions;
    // Any running session wins: with one running and two not, the mood is working. Unavailable
    // needs an empty session list, so an unknown state never hides a listed session.
    if (std::any_of(sessions.begin(), sessions.end(), [](const AgentSession& s) { return s.isRunning(); }))
        return Mood::working;
    if (!sessions.empty()) return Mood::waiting;
    if (snapshot.state == AgentRunState::unknown) return Mood::unavailable;
    return Mood::idle;
}

std::string title(Mood mood) {
    switch (mood) {
    case Mood::working:
        return "Working";
    case Mood::waiting:
        return "Waiting for You";
    case Mood::idle:
        return "Idle";
    case Mood::unavailable:
        return "Status Unavailable";
    case Mood::notUpdated:
        return "Not Updated";
    }
    return "Idle";
}

namespace {

// Whether none of this computer's agents could be read (each read nothing, with an error).
bool agentsHereUnread(const AgentStatusSnapshot& snapshot) {
    // True only when at least one local provider exists and each one read nothing with an error;
    // no local providers at all gives false.
    bool any = false;
    for (const auto& provider : snapshot.providerSnapshots) {
        if (provider.machineLink) continue;
        if (!provider.readNothing || provider.errors.empty()) return false;
        any = true;
    }
    return any;
}

} // namespace

std::string summary(const AgentStatusSnapshot& snapshot, Date now) {
    const auto& sessions = snapshot.activeSessions;
    const std::int64_t running =
        std::count_if(sessions.begin(), sessions.end(), [](const AgentSession& s) { return s.isRunning(); });
    // Every session not running counts as waiting: five sessions with two running give three
    // waiting.
    const std::int64_t waiting = std::int64_t(sessions.size()) - running;
    const Mood shown = mood(snapshot);
    if (shown == Mood::unavailable && !agentsHereUnread(snapshot)) {
        // This computer's agents were read: the far machines are what is unknown.
        const std::string names = UnreadMachines::of(snapshot).unknownNames();
        // Empty names fall through to the generic unavailable sentence.
        if (!names.empty()) return "Couldn\u2019t read agent activity on " + names + ".";
    }
    // No last update is passed, as mood() never yields notUpdated.
    return summary(shown, running, waiting, std::nullopt, now);
}

std::string sessionCount(std::int64_t count) {
    if (count == 1) return "1 session";
    return std::to_string(count) + " sessions";
}

std::string summary(Mood mood, std::int64_t runningCount, std::int64_t waitingCount, std::optional<Date> lastUpdate,
                    Date now) {
    switch (mood) {
    case Mood::working: {
        std::string text = sessionCount(runningCount) + " running";
        // With 3 running and 1 waiting this reads "3 sessions running · 1 waiting for you".
        if (waitingCount >= 1) text += " \u00B7 " + std::to_string(waitingCount) + " waiting for you";
        return text;
    }
    case Mood::waiting:
        if (waitingCount == 1) return "1 session needs your input";
        return std::to_string(waitingCount) + " sessions need your input";
    case Mood::idle:
        return "No agents are running.";
    case Mood::unavailable:
        return "This computer couldn\u2019t read agent activity.";
    case Mood::notUpdated:
        // Missing, infinite or NaN dates are caught here, so relativeTime only ever sees finite
        // values.
        if (!lastUpdate || !std::isfinite(*lastUpdate) || !std::isfinite(now)) return "Waiting for this computer.";
        return "Last updated " + StatusFormatting::relativeTime(*lastUpdate, now);
    }
    return "No agents are running.";
}

const std::string& staleSessionsHelp() {
    static const std::string text = "Sessions that stopped mid-task \u2014 for example because the agent quit \u2014 "
                                    "and are no longer shown as running.";
    return text;
}

} // namespace brindleaf::StatusWording
