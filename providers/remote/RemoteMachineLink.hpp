#pragma once

#include "core/Date.hpp"
#include "core/MachineLinkStatus.hpp"
#include "platform/StreamingChild.hpp"
#include "providers/remote/RemoteMachine.hpp"
#include "providers/remote/SessionStreamRecord.hpp"
#include "providers/remote/StreamLineSplitter.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace brindleaf {

// One far machine's sessions stream: its child (ssh or the container
// command) kept running, its lines read and checked, and the machine's state
// as the near side shows it. Thread-safe; status() never waits on the link.
class RemoteMachineLink {
public:
    // connected: lines arrive and `record` is the newest snapshot.
    using State = MachineLinkStatus::State;
    struct Status {
        State state = State::connecting;
        // Connected: since it connected; not reachable: since it was lost.
        std::optional<Date> since;
        // Why it is not connected, in words (ssh's or the far shell's own kept).
        std::string reason;
        // The newest snapshot while connected; shared, never changed once
        // kept: a snapshot equal to the one before keeps the one before.
        std::shared_ptr<const SessionStreamRecord> record;
        // Counts the (re)connections: the near side announces no wait that a
        // machine already had when it (re)connected.
        unsigned connection = 0;
    };

    using Now = Date (*)();
    // Told, on the link's own thread, each time its state or its snapshot changes.
    using Changed = std::function<void()>;

    // Starts the machine's child at once, unless the machine is refused.
    explicit RemoteMachineLink(RemoteMachine machine, StreamingChild::Timing timing = {}, Now now = &currentDate,
                               Changed changed = {});
    // A machine that is not used, for the reason given (a name another
    // machine or an agent has); no child is started.
    RemoteMachineLink(RemoteMachine machine, std::string refusal);
    ~RemoteMachineLink();
    RemoteMachineLink(const RemoteMachineLink&) = delete;
    RemoteMachineLink& operator=(const RemoteMachineLink&) = delete;

    const RemoteMachine& machine() const { return machine_; }
    Status status() const;
    // The state as the surfaces show it.
    MachineLinkStatus linkStatus() const;
    // Tells the child to end without waiting for it (a signal's handler may call this).
    void requestEnd();
    // Ends the child and starts no other; returns within about a second.
    void end();
    // Waits until the link has left `connecting` or the bound passes.
    void waitForFirstAnswer(std::chrono::milliseconds bound) const;

    // "lab: not reachable since 14:02 — Permission denied (publickey)".
    static std::string describe(const std::string& name, const Status& status);

private:
    void onLine(std::string_view line);
    void setState(State state, std::string reason);
    void lost(const std::string& why, const std::string& lastErrorLine);

    RemoteMachine machine_;
    Now now_;
    Changed changed_;
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_;
    Status status_;
    StreamLineSplitter splitter_;
    std::unique_ptr<StreamingChild> child_;
};

} // namespace brindleaf
