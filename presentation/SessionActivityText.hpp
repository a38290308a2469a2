#pragma once

#include "core/AgentSession.hpp"

#include <string>
#include <string_view>

namespace brindleaf {

// What one session is doing, in a short phrase, from its evidence sentence.
namespace SessionActivityText {

// The first matching rule wins (substring tests on the lower-cased activity):
// needs attention, "waiting for your choice" / "awaiting user authorization",
// scheduled wakeup / sleeping, background task, sub-agents, context
// compression, tool, a turn retrying the API, open turns ("Thinking…"), else
// "Working".
std::string text(std::string_view activity, bool needsAttention);

// What the session is doing as every surface shows it: a session stopped on
// an error or a limit says so and why (its evidence, "Codex stopped: usage
// limit — resets 07:07"); any other goes by the rules above.
std::string of(const AgentSession& session);

} // namespace SessionActivityText

} // namespace brindleaf
