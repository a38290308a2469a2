#pragma once

#include "core/AgentSession.hpp"
#include "presentation/SessionMachineGroups.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brindleaf {

// The active sessions of one agent as its row in the dashboard's Agents list
// counts them: this computer's and each connected far machine's (a far Claude
// Code session counts under Claude Code). The row's other lines (usage
// windows, read errors, folder access) are this computer's alone, so while
// far sessions are counted the row says where they run and whose usage
// windows it shows.
struct AgentRowCount {
    std::int64_t here = 0;
    // Each far machine with sessions of the agent, by its shown name, in the groups' order.
    std::vector<std::pair<std::string, std::int64_t>> far{};

    // The sessions of `groups` (see SessionMachineGroups::make) that are the agent's.
    static AgentRowCount of(const std::vector<SessionMachineGroups::Group>& groups,
                            const std::function<bool(const AgentSession&)>& isAgent);

    std::int64_t total() const;
    // Where they run: "1 here · 2 on lab · 1 on devbox", "2 on lab"; empty
    // while none runs on a far machine.
    std::string placesLine() const;
    // The agent's usage windows as this computer read them ("5 h: 72 %"),
    // with "Here — " in front while far sessions are counted beside them.
    std::string limitsLine(const std::string& limits) const;

    bool operator==(const AgentRowCount&) const = default;
};

} // namespace brindleaf
