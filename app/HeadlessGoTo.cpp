/*
 * Finds the snapshot's local session with the given id, follows its process to the tmux pane that
 * holds it, picks the latest client of that pane's server and asks tmux to show the pane there.
 * Each step that fails ends the run with status 1 and a one-line reason.
 */
#include "app/HeadlessGoTo.hpp"

#include "platform/ProcessLineage.hpp"
#include "platform/TmuxLocator.hpp"

#include <algorithm>

namespace brindleaf::HeadlessGoTo {

Outcome run(const AgentStatusSnapshot& snapshot, std::string_view sessionID, const std::string& procRoot) {
    const std::string id(sessionID);
    const auto& sessions = snapshot.activeSessions;
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const AgentSession& s) { return !s.machine && s.id == id; });
    // A session with a machine is a far one and never matches, and an empty id is refused before
    // any session is looked at.
    if (id.empty() || found == sessions.end()) return {1, "brindleaf: no session " + id + " is shown here\n"};
    if (!found->resourceUsage || found->resourceUsage->pid <= 0)
        return {1, "brindleaf: the session's process is not known\n"};
    const ProcessLineage lineage(procRoot);
    const TmuxLocator tmux(lineage);
    const auto pane = tmux.paneOf(found->resourceUsage->pid);
    if (!pane) return {1, "brindleaf: the session does not run in a tmux pane\n"};
    const auto client = tmux.latestClient(pane->socket);
    if (!client) return {1, "brindleaf: the session's tmux session is not open in any terminal\n"};
    if (!tmux.show(*pane, *client)) return {1, "brindleaf: tmux did not select the pane\n"};
    return {0, "selected tmux pane " + pane->paneID + " in client " + client->name + "\n"};
}

} // namespace brindleaf::HeadlessGoTo
