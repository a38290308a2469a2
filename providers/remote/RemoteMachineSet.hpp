#pragma once

#include "core/AgentStatusProvider.hpp"
#include "platform/StreamingChild.hpp"
#include "providers/remote/RemoteMachine.hpp"
#include "providers/remote/RemoteMachineLink.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace brindleaf {

// The far machines the near side follows: one link (and so one child) per
// enabled machine, and a refused one for each machine the settings could not
// use. Safe to use from several threads.
class RemoteMachineSet {
public:
    // A machine left out, and why.
    struct Refused {
        RemoteMachine machine;
        std::string reason;
        // Its place in the settings' list, from 1; 0 for the list itself.
        std::size_t entry = 0;
        bool operator==(const Refused&) const = default;
    };

    // `changed` is told, on a link's thread, whenever a machine's state or
    // its sessions change.
    explicit RemoteMachineSet(StreamingChild::Timing timing = {}, RemoteMachineLink::Changed changed = {});
    ~RemoteMachineSet();
    RemoteMachineSet(const RemoteMachineSet&) = delete;
    RemoteMachineSet& operator=(const RemoteMachineSet&) = delete;

    // Follows exactly these machines: a machine whose settings are unchanged
    // keeps its link; one removed, disabled or changed has its child ended
    // before this returns. True when the links changed.
    bool update(const std::vector<RemoteMachine>& machines, const std::vector<Refused>& refused = {});

    std::vector<std::shared_ptr<RemoteMachineLink>> links() const;
    // One provider per link, in the order of the machines.
    std::vector<std::shared_ptr<AgentStatusProvider>> providers() const;

    // Waits until every link has answered (a line, an end, a refusal) or the
    // bound passes, all of them at the same time.
    void waitForFirstAnswers(std::chrono::milliseconds bound) const;
    // Ends every child; none is started again.
    void endAll();
    // Tells every child to end without waiting.
    void requestStop();

private:
    StreamingChild::Timing timing_;
    RemoteMachineLink::Changed changed_;
    mutable std::mutex mutex_;
    struct Entry {
        std::shared_ptr<RemoteMachineLink> link;
        std::optional<std::string> refusal; // why the settings left it out
    };
    std::vector<Entry> entries_;
    std::vector<std::shared_ptr<AgentStatusProvider>> providers_;
    bool ended_ = false;
};

} // namespace brindleaf
