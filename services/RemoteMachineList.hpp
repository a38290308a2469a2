#pragma once

#include "platform/UserDefaults.hpp"
#include "providers/remote/RemoteMachine.hpp"
#include "providers/remote/RemoteMachineSet.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindleaf {

// The far machines as the user configured them, kept in the standard suite
// under "remoteMachines.v1" as a list of objects
//   {"name", "destination"} or {"name", "command": [argv]},
// each with an optional "program" (default "brindleaf") and "enabled"
// (default true). An entry that cannot be used (a name or destination that
// could become an option, white space or control characters in it, both or
// neither of destination and command, a name another machine or an agent
// has) is left out with a line in the journal and listed as refused.
namespace RemoteMachineList {

inline constexpr std::string_view key = "remoteMachines.v1";

struct Loaded {
    std::vector<RemoteMachine> machines;
    std::vector<RemoteMachineSet::Refused> refused;
    bool operator==(const Loaded&) const = default;
};

Loaded decode(const std::optional<DefaultsValue>& stored);
// The refused entries as the dumps and the service list them beside the
// machines: each under its name where that name is plain (no white space or
// control characters) and no agent, machine or entry listed before has it;
// else under its place in the list, "entry 3" (from 1), a label no machine's
// name can be ("remoteMachines.v1" when the list itself is no list).
std::vector<RemoteMachineSet::Refused> listed(const Loaded& loaded);

DefaultsValue encode(const std::vector<RemoteMachine>& machines);

Loaded read(const UserDefaults& defaults);
// Stores the machines as given; false when the suite could not take them now.
bool write(UserDefaults& defaults, const std::vector<RemoteMachine>& machines);

// Why `machine` cannot stand beside `others` (its own refusal first, then a
// name taken by one of them or by an agent); absent when it can.
std::optional<std::string> refusal(const RemoteMachine& machine, const std::vector<RemoteMachine>& others);
// Why the name cannot be a machine's beside `others`: empty, an agent's, or
// one of theirs (letter case aside).
std::optional<std::string> nameTaken(std::string_view name, const std::vector<RemoteMachine>& others);

} // namespace RemoteMachineList

} // namespace brindleaf
