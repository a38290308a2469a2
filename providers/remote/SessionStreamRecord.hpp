#pragma once

#include "core/AgentRunState.hpp"
#include "core/AgentSession.hpp"
#include "core/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brindleaf {

// One session as a machine's sessions stream carries it: the session as shown
// there, with what the near side needs to show it, notify about it and go to it.
struct SessionStreamEntry {
    AgentSession session;
    // The card's short phrase on the far side ("Running a tool").
    std::string activity;
    // The engine's process and, where known, its tmux pane ("%3").
    std::optional<int64_t> enginePID;
    std::optional<std::string> tmuxPane;

    // "working" or "waiting" (stopped sessions too); a stream may also say
    // "idle" of a session it lists, which the near side does not show.
    std::string status() const;

    bool operator==(const SessionStreamEntry&) const = default;
};

// One line of `brindleaf --watch=sessions`: a full snapshot of what that
// machine shows, or a keep-alive that says the link and the far side live
// while nothing changes.
struct SessionStreamRecord {
    enum class Kind { snapshot, keepAlive };

    Kind kind = Kind::snapshot;
    // The far machine's own host name (shown nowhere: the near side names a
    // machine as its user configured it).
    std::string host;
    Date at = 0;
    // Snapshot lines only.
    AgentRunState state = AgentRunState::complete;
    std::vector<std::string> reasons;
    std::vector<SessionStreamEntry> sessions;

    bool operator==(const SessionStreamRecord&) const = default;
};

} // namespace brindleaf
