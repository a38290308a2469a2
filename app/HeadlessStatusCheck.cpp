/*
 * Builds the standard-error notes for a one-shot status from the sampler's stuck reads and
 * incomplete samplings, the agents whose scan timed out and the far machines UnreadMachines
 * reports. It sets the snapshot's state to unknown when any of these makes the result incomplete.
 */
#include "app/HeadlessStatusCheck.hpp"

#include "core/ProcessResourceSampler.hpp"
#include "core/UnreadMachines.hpp"
#include "platform/DecimalText.hpp"

namespace brindleaf::HeadlessStatusCheck {

std::string markIncomplete(AgentStatusSnapshot& snapshot) {
    namespace Sampler = ProcessResourceSampler;
    std::string text;
    const std::string bound = DecimalText::fixed(Sampler::stuckReadBound, 0) + " s";
    for (const auto& stuck : Sampler::stuckReads()) {
        // A stuck entry with pid 0 gets the message about the list of processes, not one about a
        // single process.
        if (stuck.pid == 0)
            text += "brindleaf: the list of processes did not answer within " + bound + "\n";
        else
            text += "brindleaf: left out process " + std::to_string(stuck.pid) + ": its " + stuck.read +
                    " read did not answer within " + bound + "\n";
    }
    bool incomplete = false;
    if (Sampler::incompleteFreshSamplings() > 0) {
        text += "brindleaf: the process table could not be read whole; the status is unknown\n";
        incomplete = true;
    }
    for (const auto& provider : snapshot.providerSnapshots) {
        if (!provider.timedOut) continue;
        text += "brindleaf: " + provider.providerName + " did not answer in time; the status is unknown\n";
        incomplete = true;
    }
    // A far machine nobody can read now: nobody can tell what runs there, so
    // "complete" would claim too much while nothing here works or waits.
    const UnreadMachines unread = UnreadMachines::of(snapshot);
    // Every unread machine gets its line, even one that leaves the state alone; only
    // leaveStateUnknown decides that.
    for (const auto& machine : unread.machines) text += "brindleaf: " + machine.line + "\n";
    if (UnreadMachines::leaveStateUnknown(snapshot)) {
        text += "brindleaf: no session works or waits and " + unread.unknownNames() +
                " cannot be read; the status is unknown\n";
        incomplete = true;
    }
    // Only the incomplete cases overwrite the state; otherwise the snapshot keeps what the service
    // computed.
    if (incomplete) snapshot.state = AgentRunState::unknown;
    return text;
}

} // namespace brindleaf::HeadlessStatusCheck
