#include "providers/remote/RemoteMachineProvider.hpp"

namespace brindleaf {

RemoteMachineProvider::RemoteMachineProvider(std::shared_ptr<RemoteMachineLink> link) : link_(std::move(link)) {}

std::string RemoteMachineProvider::name() const { return link_->machine().name; }

ProviderSnapshot RemoteMachineProvider::snapshot(Date at) {
    const auto status = link_->status();
    if (status.state != RemoteMachineLink::State::connected || !status.record) {
        auto snapshot = ProviderSnapshot::make(name(), AgentRunState::unknown, std::nullopt, {}, 0, at,
                                               {RemoteMachineLink::describe(name(), status)});
        snapshot.readNothing = true;
        return snapshot;
    }
    std::vector<AgentSession> sessions;
    sessions.reserve(status.record->sessions.size());
    for (const auto& entry : status.record->sessions) sessions.push_back(entry.session);
    std::vector<std::string> errors;
    for (const auto& reason : status.record->reasons) errors.push_back(name() + ": " + reason);
    std::optional<AgentRunState> state;
    if (status.record->state == AgentRunState::unknown && sessions.empty()) state = AgentRunState::unknown;
    return ProviderSnapshot::make(name(), state, std::nullopt, std::move(sessions), 0, at, std::move(errors));
}

} // namespace brindleaf
