#pragma once

#include "core/AgentStatusSnapshot.hpp"
#include "core/MachineLinkStatus.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace brindleaf {

// The sessions of the dashboard and the floating window grouped by the
// machine they run on: this computer first, then each far machine in the
// order of the settings, its state at the group's head. A far machine that is
// not connected shows no session (its sessions are not known to be there):
// its head says why.
namespace SessionMachineGroups {

inline constexpr std::string_view localHeading = "This Computer";

struct Group {
    // Absent for this computer.
    std::optional<std::string> machine;
    // The machine's name, or "This Computer".
    std::string heading;
    // The machine's state in words ("Connected since 14:02"); empty for this computer.
    std::string state;
    // Connected (or this computer): its sessions are shown.
    bool reachable = true;
    std::vector<AgentSession> sessions;
    bool operator==(const Group&) const = default;
};

// The groups of the snapshot's active sessions, at most `limit` sessions in
// all (this computer's first). This computer's group is there while it has
// sessions or no far machine is configured; each far machine's group always.
std::vector<Group> make(const AgentStatusSnapshot& snapshot, std::size_t limit);

// True when the snapshot holds a far machine: the surfaces then show headings.
bool hasFarMachines(const AgentStatusSnapshot& snapshot);

// "Connected since 14:02", "Connecting…", "Not reachable since 14:02 — <reason>",
// "Unreadable — <reason>", "Refused — <reason>" (local time of day).
std::string stateText(const MachineLinkStatus& status);

// The key of a session's card: its id, and its machine's name where it has one,
// so that one far session reached as two machines shows twice.
std::string cardKey(const AgentSession& session);

} // namespace SessionMachineGroups

} // namespace brindleaf
