#include "providers/remote/RemoteMachineProvider.hpp"

namespace brindleaf {

namespace {

// Far sessions were settled on their own machine: each is shown while the
// machine lists it. A scan first closes what the machine showed before, then
// opens what it shows now; a lease of an hour outlasts every scan, and a
// machine that is lost hides its sessions at once.
constexpr double farSessionLease = 3600;

std::vector<RunEvidence> farEvidence(const std::string& machine, const std::vector<AgentSession>& sessions, Date at) {
    std::vector<RunEvidence> items;
    items.reserve(sessions.size() + 1);
    RunEvidence& scan = items.emplace_back();
    scan.provider = machine;
    scan.sessionID = std::string(RunEvidence::providerScanSessionID);
    scan.source = "provider_scan";
    scan.strength = RunEvidenceStrength::strongComplete;
    scan.observedAt = at - 0.001;
    scan.reason = "the machine's stream";
    for (const auto& session : sessions) {
        RunEvidence& item = items.emplace_back();
        item.provider = machine;
        item.sessionID = session.id;
        item.source = "provider_snapshot";
        item.strength = RunEvidenceStrength::strongActive;
        item.observedAt = at;
        item.expiresAt = at + farSessionLease;
        item.reason = session.evidence;
        item.session = session;
    }
    return items;
}

} // namespace

RemoteMachineProvider::RemoteMachineProvider(std::shared_ptr<RemoteMachineLink> link) : link_(std::move(link)) {}

std::string RemoteMachineProvider::name() const { return link_->machine().name; }

ProviderSnapshot RemoteMachineProvider::snapshot(Date at) {
    const auto status = link_->status();
    const MachineLinkStatus linkStatus{status.state, status.since, status.reason, status.connection};
    if (status.state != RemoteMachineLink::State::connected || !status.record) {
        auto snapshot = ProviderSnapshot::make(name(), AgentRunState::unknown, std::nullopt, {}, 0, at,
                                               {RemoteMachineLink::describe(name(), status)});
        snapshot.readNothing = true;
        snapshot.machineLink = linkStatus;
        return snapshot;
    }
    std::vector<AgentSession> sessions;
    sessions.reserve(status.record->sessions.size());
    for (const auto& entry : status.record->sessions) sessions.push_back(entry.session);
    std::vector<std::string> errors;
    for (const auto& reason : status.record->reasons) errors.push_back(name() + ": " + reason);
    std::optional<AgentRunState> state;
    if (status.record->state == AgentRunState::unknown && sessions.empty()) state = AgentRunState::unknown;
    auto evidence = farEvidence(name(), sessions, at);
    auto snapshot = ProviderSnapshot::make(name(), state, std::nullopt, std::move(sessions), 0, at, std::move(errors),
                                           std::move(evidence));
    snapshot.machineLink = linkStatus;
    return snapshot;
}

} // namespace brindleaf
