/*
 * Tallies one agent's sessions from machine groups into a count for this computer and one per far
 * machine, then builds the row's text lines from those counts.
 */
#include "presentation/AgentRowCount.hpp"

namespace brindleaf {

AgentRowCount AgentRowCount::of(const std::vector<SessionMachineGroups::Group>& groups,
                                const std::function<bool(const AgentSession&)>& isAgent) {
    AgentRowCount count;
    for (const auto& group : groups) {
        std::int64_t own = 0;
        for (const auto& session : group.sessions)
            if (isAgent(session)) ++own;
        // Groups without a machine all add into here; a far group with none of the agent's
        // sessions is skipped, so far never holds a zero.
        if (!group.machine)
            count.here += own;
        else if (own)
            count.far.emplace_back(group.heading, own);
    }
    return count;
}

std::int64_t AgentRowCount::total() const {
    std::int64_t sum = here;
    for (const auto& [machine, count] : far) sum += count;
    return sum;
}

std::string AgentRowCount::placesLine() const {
    if (far.empty()) return {};
    std::string line;
    // A zero here count is left out: far {lab: 2} gives "2 on lab", here 1 with lab 2 and devbox 1
    // gives "1 here · 2 on lab · 1 on devbox".
    if (here) line = std::to_string(here) + " here";
    for (const auto& [machine, count] : far) {
        if (!line.empty()) line += " \u00B7 ";
        line += std::to_string(count) + " on " + machine;
    }
    return line;
}

std::string AgentRowCount::limitsLine(const std::string& limits) const {
    // The prefix is added only beside far counts; otherwise the text is returned unchanged.
    if (limits.empty() || far.empty()) return limits;
    return "Here \u2014 " + limits;
}

} // namespace brindleaf
