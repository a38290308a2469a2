#pragma once

#include "core/AgentStatusSnapshot.hpp"

#include <string>
#include <vector>

namespace brindleaf {

// The far machines of a snapshot whose sessions nobody can tell now, as the
// tray, `--watch` and the dumps all decide it: a machine connecting, not
// reachable or unreadable, or connected while its far side could not read
// its own agents and shows no session. A machine refused by its settings is
// named, but says nothing of what runs: it alone leaves nothing unknown. A
// disabled machine is not followed, so it is not among them.
struct UnreadMachines {
    struct Machine {
        // Its configured name.
        std::string name;
        // "lab: not reachable since 14:02 — Permission denied (publickey)",
        // "lab: unreadable — …", "odd: refused — …" (as its provider gives it).
        std::string line;
        // Not merely refused: something may run there that nobody sees.
        bool unknown = false;
    };
    // In the snapshot's order.
    std::vector<Machine> machines;

    static UnreadMachines of(const AgentStatusSnapshot& snapshot);

    // The names of the unknown ones, ", "-joined ("lab, box"); empty for none.
    std::string unknownNames() const;

    // Whether the snapshot's state is unknown for its far machines: one of
    // them is unknown and no session works or waits, so "complete" (idle)
    // would claim too much.
    static bool leaveStateUnknown(const AgentStatusSnapshot& snapshot);
};

} // namespace brindleaf
