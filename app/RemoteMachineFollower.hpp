#pragma once

#include "core/AgentStatusService.hpp"
#include "platform/UserDefaults.hpp"
#include "providers/remote/RemoteMachineSet.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace brindleaf {

// Keeps the status service's far machines as the settings list them: one
// link per enabled machine, refused ones listed with their reason. The tray
// and `--watch` follow the settings at every refresh; a one-shot dump reads
// them once, waits for the machines' first lines and ends the links.
class RemoteMachineFollower {
public:
    RemoteMachineFollower(std::shared_ptr<AgentStatusService> service, std::shared_ptr<UserDefaults> defaults,
                          StreamingChild::Timing timing = {});
    ~RemoteMachineFollower();
    RemoteMachineFollower(const RemoteMachineFollower&) = delete;
    RemoteMachineFollower& operator=(const RemoteMachineFollower&) = delete;

    // Told (on a link's thread) whenever a machine's state or sessions
    // change; empty: no one is told.
    void onChange(std::function<void()> changed);

    // Reads the settings and hands the service the machines they list now
    // (cheap when nothing changed). Safe from any thread.
    void follow();

    // Waits for each machine's first answer, all at once, at most `bound`.
    void waitForFirstAnswers(std::chrono::milliseconds bound) const;
    // Ends every child; none is started again.
    void endAll();
    // Tells every child to end, without waiting.
    void requestStop();

    const RemoteMachineSet& machines() const { return *machines_; }

private:
    std::shared_ptr<AgentStatusService> service_;
    std::shared_ptr<UserDefaults> defaults_;
    struct Hook {
        std::mutex lock;
        std::function<void()> changed;
    };
    std::shared_ptr<Hook> hook_;
    std::unique_ptr<RemoteMachineSet> machines_;
    std::mutex followLock_;
    // The stored list as last followed (absent: never read yet).
    std::optional<std::optional<DefaultsValue>> followed_;
    std::uint64_t followedRevision_ = 0;
};

} // namespace brindleaf
