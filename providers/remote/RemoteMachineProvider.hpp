#pragma once

#include "core/AgentStatusProvider.hpp"
#include "providers/remote/RemoteMachineLink.hpp"

#include <memory>

namespace brindleaf {

// A far machine as the detection service sees it: a provider named as the
// machine, whose sessions are the ones its stream showed last, each marked
// with the machine. It never waits on the link. A machine that is not
// connected shows none of its sessions (neither idle nor working): its
// state is unknown, with the reason as its error.
class RemoteMachineProvider final : public AgentStatusProvider {
public:
    explicit RemoteMachineProvider(std::shared_ptr<RemoteMachineLink> link);

    std::string name() const override;
    ProviderSnapshot snapshot(Date at) override;
    bool answersAtOnce() const override { return true; }

    const std::shared_ptr<RemoteMachineLink>& link() const { return link_; }

private:
    std::shared_ptr<RemoteMachineLink> link_;
};

} // namespace brindleaf
