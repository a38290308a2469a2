#pragma once

#include "core/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brindleaf {

// How the near side reaches one far machine, as every surface shows it.
struct MachineLinkStatus {
    enum class State {
        connecting,   // no line yet since its child started
        connected,    // its stream is read; its sessions are shown
        notReachable, // its child ended or went silent; since the link was lost
        unreadable,   // the far side wrote what this side does not read
        refused,      // the machine's settings cannot be used
    };

    State state = State::connecting;
    // Connected: since it connected; not reachable: since it was lost.
    std::optional<Date> since;
    // Why it is not connected, in words (plain text).
    std::string reason;
    // Counts the link's (re)connections: a machine that dropped and came
    // back between two looks has another number.
    unsigned connection = 0;

    bool isConnected() const { return state == State::connected; }

    bool operator==(const MachineLinkStatus&) const = default;
};

// "connecting", "connected", "notReachable", "unreadable", "refused".
std::string_view toString(MachineLinkStatus::State state);
std::optional<MachineLinkStatus::State> machineLinkStateNamed(std::string_view name);

} // namespace brindleaf
