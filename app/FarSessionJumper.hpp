#pragma once

#include "platform/ProcessTable.hpp"
#include "platform/SessionJumper.hpp"
#include "providers/remote/RemoteMachine.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindleaf {

// Takes the user to a far machine's session: runs the machine's
// `PROGRAM --go-to=ID` there (through its ssh or container command, bounded),
// then brings forward the terminal here whose processes hold a link to that
// machine (an ssh to its destination, or its container command), with the
// jump's own terminal finding. Where no terminal here holds one, nothing is
// opened: the check says so.
//
// Every call blocks (the far command at most `farCommandSeconds`, the local
// part as SessionJumper's) and is made off the UI thread.
class FarSessionJumper {
public:
    using MachineNamed = std::function<std::optional<RemoteMachine>(const std::string& name)>;

    static constexpr double farCommandSeconds = 15;
    static constexpr const char* noLink = "No terminal here is connected to that machine.";
    static constexpr const char* unknownMachine = "The machine is no longer in the settings.";
    static constexpr const char* badSessionID = "The session's id cannot be passed to its machine.";

    FarSessionJumper(std::shared_ptr<const SessionJumper> jumper, std::shared_ptr<ProcessTable> processes,
                     MachineNamed machineNamed);

    SessionJumpCheck check(const std::string& machine, const std::string& sessionID) const;
    // Runs the go-to there, then brings the local terminal forward; false
    // where check() says it cannot (the far command is not run then).
    bool goTo(const std::string& machine, const std::string& sessionID) const;

    // Whether a process with these arguments is the user's link to the
    // machine: an ssh whose destination is the machine's (a bare host also
    // matches user@host), or the machine's container command (its program and
    // the container's name). Brindleaf's own links (--watch=sessions,
    // --go-to=) are not the user's.
    static bool isLinkTo(const std::vector<std::string>& arguments, const RemoteMachine& machine);
    // The destination of an ssh command line: its first word that is no
    // option and no option's value; absent when there is none.
    static std::optional<std::string> sshDestination(const std::vector<std::string>& arguments);

private:
    // The processes of this user's terminals linked to the machine, oldest first.
    std::vector<int64_t> links(const RemoteMachine& machine) const;
    // The first link whose terminal can be brought forward, or why none can.
    std::optional<int64_t> reachableLink(const RemoteMachine& machine, SessionJumpCheck& why) const;

    std::shared_ptr<const SessionJumper> jumper_;
    std::shared_ptr<ProcessTable> processes_;
    MachineNamed machineNamed_;
};

} // namespace brindleaf
