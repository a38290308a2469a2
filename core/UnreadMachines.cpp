/*
 * Picks from a snapshot the far machines whose sessions cannot be told, and decides from them
 * whether the overall state must stay unknown.
 */
#include "core/UnreadMachines.hpp"

#include <algorithm>

namespace brindleaf {

UnreadMachines UnreadMachines::of(const AgentStatusSnapshot& snapshot) {
    UnreadMachines found;
    for (const auto& provider : snapshot.providerSnapshots) {
        // Only providers with a machine link and at least one error are considered.
        if (!provider.machineLink || provider.errors.empty()) continue;
        // A connected machine that still shows sessions is readable despite its errors.
        if (provider.machineLink->isConnected() && !provider.activeSessions.empty()) continue;
        // Uses the first error as the line; only a refused link is not unknown.
        found.machines.push_back({provider.providerName, provider.errors.front(),
                                  provider.machineLink->state != MachineLinkStatus::State::refused});
    }
    return found;
}

std::string UnreadMachines::unknownNames() const {
    std::string names;
    for (const auto& machine : machines) {
        if (!machine.unknown) continue;
        if (!names.empty()) names += ", ";
        names += machine.name;
    }
    return names;
}

bool UnreadMachines::leaveStateUnknown(const AgentStatusSnapshot& snapshot) {
    // Any active session settles the state, whatever the machines say.
    if (!snapshot.activeSessions.empty()) return false;
    const auto machines = of(snapshot).machines;
    return std::any_of(machines.begin(), machines.end(), [](const Machine& machine) { return machine.unknown; });
}

} // namespace brindleaf
