/*
 * Turns a committed snapshot into a stream record stamped with the host, the check time, the state
 * and the given reasons. It carries only local sessions, each with its activity phrase and its
 * engine pid.
 */
#include "app/SessionStreamWriter.hpp"

#include "presentation/SessionActivityText.hpp"

#include <climits>
#include <unistd.h>

namespace brindleaf::SessionStreamWriter {

SessionStreamRecord recordOf(const AgentStatusSnapshot& snapshot, const std::string& host,
                             std::vector<std::string> reasons) {
    SessionStreamRecord record;
    record.host = host;
    record.at = snapshot.checkedAt;
    record.state = snapshot.state;
    record.reasons = std::move(reasons);
    for (const auto& session : snapshot.activeSessions) {
        if (session.machine) continue;
        SessionStreamEntry entry;
        entry.session = session;
        entry.activity = SessionActivityText::text(session.evidence, session.needsUserAttention);
        // A pid of zero or less is left out of the entry.
        if (session.resourceUsage && session.resourceUsage->pid > 0) entry.enginePID = session.resourceUsage->pid;
        record.sessions.push_back(std::move(entry));
    }
    return record;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the name stays NUL-terminated even when truncated; a failed call
    // yields an empty name.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

} // namespace brindleaf::SessionStreamWriter
