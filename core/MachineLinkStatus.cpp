/*
 * Converts link states to their stable names and back; the lookup reuses toString, so both
 * directions always agree.
 */
#include "core/MachineLinkStatus.hpp"

namespace brindleaf {

std::string_view toString(MachineLinkStatus::State state) {
    switch (state) {
    case MachineLinkStatus::State::connecting:
        return "connecting";
    case MachineLinkStatus::State::connected:
        return "connected";
    case MachineLinkStatus::State::notReachable:
        return "notReachable";
    case MachineLinkStatus::State::unreadable:
        return "unreadable";
    case MachineLinkStatus::State::refused:
        return "refused";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer, which
    // then reads as connecting.
    return "connecting";
}

std::optional<MachineLinkStatus::State> machineLinkStateNamed(std::string_view name) {
    // Tries each state in turn and compares names exactly, so a differently cased name gives
    // nullopt.
    for (auto state : {MachineLinkStatus::State::connecting, MachineLinkStatus::State::connected,
                       MachineLinkStatus::State::notReachable, MachineLinkStatus::State::unreadable,
                       MachineLinkStatus::State::refused})
        if (toString(state) == name) return state;
    return std::nullopt;
}

} // namespace brindleaf
