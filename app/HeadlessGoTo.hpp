#pragma once

#include "core/AgentStatusSnapshot.hpp"

#include <string>
#include <string_view>

namespace brindleaf {

// `brindleaf --go-to=SESSION-ID`, which a near machine runs here over ssh:
// shows the session's tmux pane in the most recent client of its server (the
// window, the pane, the client switched to its session), as going to a
// session does on a desktop. It never touches the agent.
namespace HeadlessGoTo {

struct Outcome {
    int status = 1;
    // What was done, or why nothing could be: one line.
    std::string text;
};

Outcome run(const AgentStatusSnapshot& snapshot, std::string_view sessionID, const std::string& procRoot = "/proc");

} // namespace HeadlessGoTo

} // namespace brindleaf
