/*
 * Keeps one link and one provider per configured machine. update() matches a new machine list
 * against the running links. It reuses a link whose machine and refusal are unchanged, starts
 * links for new entries, and ends dropped links after releasing the lock. links() and providers()
 * return copies taken under the mutex. endAll(), also run by the destructor, marks the set ended,
 * so later updates start nothing.
 */
#include "providers/remote/RemoteMachineSet.hpp"

#include "providers/remote/RemoteMachineProvider.hpp"

#include <algorithm>

namespace brindleaf {

RemoteMachineSet::RemoteMachineSet(StreamingChild::Timing timing, RemoteMachineLink::Changed changed)
    : timing_(timing), changed_(std::move(changed)) {}

RemoteMachineSet::~RemoteMachineSet() { endAll(); }

bool RemoteMachineSet::update(const std::vector<RemoteMachine>& machines, const std::vector<Refused>& refused) {
    std::vector<Entry> next;
    std::vector<Entry> previous;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        // A copy: each matched entry is erased from previous, so whatever is left are the links to
        // end.
        previous = entries_;
        const auto take = [&](const RemoteMachine& machine, const std::optional<std::string>& refusal) {
            // Uses the machine's defaulted ==, so a change to any field, program or enabled
            // included, starts a new link. Each match consumes one old entry, so a duplicate
            // machine gets a link of its own.
            auto found = std::find_if(previous.begin(), previous.end(), [&](const Entry& entry) {
                return entry.link->machine() == machine && entry.refusal == refusal;
            });
            if (found != previous.end()) {
                next.push_back(*found);
                previous.erase(found);
            } else if (refusal) {
                next.push_back({std::make_shared<RemoteMachineLink>(machine, *refusal), refusal});
            } else {
                next.push_back({std::make_shared<RemoteMachineLink>(machine, timing_, &currentDate, changed_), {}});
            }
        };
        // Disabled machines are skipped, so their old links end. Refused machines follow the
        // enabled ones in the new order.
        for (const auto& machine : machines)
            if (machine.enabled) take(machine, std::nullopt);
        for (const auto& entry : refused) take(entry.machine, entry.reason);
        // Nothing changed only when no old link is left over and the same links stand in the same
        // order; a reordering rebuilds the providers and returns true.
        if (previous.empty() && next.size() == entries_.size() &&
            std::equal(next.begin(), next.end(), entries_.begin(),
                       [](const Entry& a, const Entry& b) { return a.link == b.link; }))
            return false;
        entries_ = next;
        providers_.clear();
        for (const auto& entry : entries_) providers_.push_back(std::make_shared<RemoteMachineProvider>(entry.link));
    }
    // Every link is told to stop before any is waited on, so the dropped children wind down
    // together rather than one after another.
    for (const auto& entry : previous) entry.link->requestEnd();
    for (const auto& entry : previous) entry.link->end();
    return true;
}

std::vector<std::shared_ptr<RemoteMachineLink>> RemoteMachineSet::links() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<RemoteMachineLink>> links;
    for (const auto& entry : entries_) links.push_back(entry.link);
    return links;
}

std::vector<std::shared_ptr<AgentStatusProvider>> RemoteMachineSet::providers() const {
    std::lock_guard lock(mutex_);
    return providers_;
}

void RemoteMachineSet::waitForFirstAnswers(std::chrono::milliseconds bound) const {
    // A single deadline is shared across the links: with a bound of 2000 ms and a first wait of
    // 1500 ms, the next link gets about 500 ms.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (const auto& link : links()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        link->waitForFirstAnswer(left);
    }
}

void RemoteMachineSet::endAll() {
    std::vector<std::shared_ptr<RemoteMachineLink>> links;
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so an update that runs afterwards returns false and starts no links.
        ended_ = true;
        for (const auto& entry : entries_) links.push_back(entry.link);
    }
    for (const auto& link : links) link->requestEnd();
    for (const auto& link : links) link->end();
}

void RemoteMachineSet::requestStop() {
    // Only signals the links without waiting, and leaves the set open to updates.
    for (const auto& link : links()) link->requestEnd();
}

} // namespace brindleaf
