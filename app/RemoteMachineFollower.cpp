#include "app/RemoteMachineFollower.hpp"

#include "services/RemoteMachineList.hpp"

namespace brindleaf {

RemoteMachineFollower::RemoteMachineFollower(std::shared_ptr<AgentStatusService> service,
                                             std::shared_ptr<UserDefaults> defaults, StreamingChild::Timing timing)
    : service_(std::move(service)), defaults_(std::move(defaults)), hook_(std::make_shared<Hook>()) {
    std::weak_ptr<Hook> weak = hook_;
    machines_ = std::make_unique<RemoteMachineSet>(timing, [weak] {
        auto hook = weak.lock();
        if (!hook) return;
        std::function<void()> changed;
        {
            std::lock_guard guard(hook->lock);
            changed = hook->changed;
        }
        if (changed) changed();
    });
}

RemoteMachineFollower::~RemoteMachineFollower() {
    machines_->endAll();
    service_->setMachines({});
}

void RemoteMachineFollower::onChange(std::function<void()> changed) {
    std::lock_guard guard(hook_->lock);
    hook_->changed = std::move(changed);
}

void RemoteMachineFollower::follow() {
    std::lock_guard guard(followLock_);
    // Each refresh asks; the list is read only when the suite may have
    // changed, and decoded and the links compared only when it did.
    const auto revision = defaults_->revision();
    if (followed_ && revision == followedRevision_) return;
    followedRevision_ = revision;
    auto stored = defaults_->object(std::string(RemoteMachineList::key));
    if (followed_ && *followed_ == stored) return;
    followed_ = stored;
    auto loaded = RemoteMachineList::decode(stored);
    // Every refused entry is listed, under its name or its place in the list.
    loaded.refused = RemoteMachineList::listed(loaded);
    if (machines_->update(loaded.machines, loaded.refused)) service_->setMachines(machines_->providers());
}

void RemoteMachineFollower::waitForFirstAnswers(std::chrono::milliseconds bound) const {
    machines_->waitForFirstAnswers(bound);
}

void RemoteMachineFollower::endAll() { machines_->endAll(); }

void RemoteMachineFollower::requestStop() { machines_->requestStop(); }

} // namespace brindleaf
