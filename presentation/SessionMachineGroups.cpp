/*
 * Splits the snapshot's active sessions into a local group and one group per far machine, all
 * drawing on a single session budget. A provider with a machineLink stands for a far machine;
 * sessions whose machine names it go under it, and sessions without a machine are local. stateText
 * and clockTime produce each far group's state line, and cardKey gives each session a key that
 * stays distinct across machines.
 */
#include "presentation/SessionMachineGroups.hpp"

#include <ctime>

namespace brindleaf::SessionMachineGroups {

namespace {

// Formats the time as local HH:MM; a date that localtime_r cannot convert gives "--:--".
std::string clockTime(Date date) {
    const auto seconds = static_cast<std::time_t>(date);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "--:--";
    char buffer[16];
    // strftime returns the number of bytes written, so the string takes exactly those; a failure
    // returns 0 and gives an empty string.
    return std::string(buffer, std::strftime(buffer, sizeof buffer, "%H:%M", &local));
}

// Line breaks and control characters of a far reason become spaces.
std::string flat(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

std::string withReason(std::string text, const std::string& reason) {
    // An empty reason adds nothing, so no dangling dash appears.
    if (!reason.empty()) text += " \u2014 " + flat(reason);
    return text;
}

} // namespace

std::string stateText(const MachineLinkStatus& status) {
    using State = MachineLinkStatus::State;
    switch (status.state) {
    case State::connecting:
        return "Connecting\u2026";
    case State::connected:
        // since is optional; without it the state reads without a time.
        return status.since ? "Connected since " + clockTime(*status.since) : "Connected";
    case State::notReachable:
        return withReason(status.since ? "Not reachable since " + clockTime(*status.since) : "Not reachable",
                          status.reason);
    case State::unreadable:
        return withReason("Unreadable", status.reason);
    case State::refused:
        return withReason("Refused", status.reason);
    }
    // Reached only for a state value outside the listed enumerators.
    return {};
}

bool hasFarMachines(const AgentStatusSnapshot& snapshot) {
    for (const auto& provider : snapshot.providerSnapshots)
        if (provider.machineLink) return true;
    return false;
}

std::string cardKey(const AgentSession& session) {
    // A local session keeps its bare id as its key.
    if (!session.machine) return session.id;
    // A machine's name holds no control character: the line break keeps the two apart.
    return *session.machine + '\n' + session.id;
}

std::vector<Group> make(const AgentStatusSnapshot& snapshot, std::size_t limit) {
    std::vector<Group> groups;
    Group local;
    local.heading = std::string(localHeading);
    for (const auto& session : snapshot.activeSessions)
        if (!session.machine && local.sessions.size() < limit) local.sessions.push_back(session);
    // This cannot underflow, because local holds at most limit sessions.
    std::size_t left = limit - local.sessions.size();
    const bool far = hasFarMachines(snapshot);
    // An empty local group is kept only when no far machine exists, so a setup without far
    // machines still shows one group.
    if (!local.sessions.empty() || !far) groups.push_back(std::move(local));
    for (const auto& provider : snapshot.providerSnapshots) {
        if (!provider.machineLink) continue;
        Group group;
        group.machine = provider.providerName;
        group.heading = flat(provider.providerName);
        group.state = stateText(*provider.machineLink);
        group.reachable = provider.machineLink->isConnected();
        // A machine that is not connected still gets its group, but the group stays empty.
        if (group.reachable) {
            for (const auto& session : snapshot.activeSessions) {
                // Far groups take from what remains of the budget in provider order, so later
                // machines may be cut short.
                if (!left) break;
                // Compares an optional with a string, so local sessions, which have no machine,
                // never match here.
                if (session.machine != provider.providerName) continue;
                group.sessions.push_back(session);
                --left;
            }
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

} // namespace brindleaf::SessionMachineGroups
