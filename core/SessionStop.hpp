#pragma once

#include "core/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace brindleaf {

// Why a turn ended without its work done: the agent gave up on an error or a
// limit and waits for the user (a new prompt, a reset, another model).
enum class SessionStopKind { usageLimit, rateLimit, overloaded, serverError, contextLimit, requestError };

std::string_view toString(SessionStopKind kind);
std::optional<SessionStopKind> sessionStopKindFromString(std::string_view raw);

// A turn that ended on an error or a limit. The message is the agent's own
// words (plain text, already trimmed); resetsAt only where the agent wrote it
// as a time, never read out of the message.
struct SessionStop {
    SessionStopKind kind = SessionStopKind::serverError;
    std::string message{};
    std::optional<Date> resetsAt{};

    bool operator==(const SessionStop&) const = default;
};

// The words of a stop, as the session's evidence and everywhere it is shown:
// "Codex stopped: usage limit — resets 07:07", "Claude Code stopped: the API
// is overloaded". The reset is the local time of day, with the weekday in
// front when it is more than 20 hours after `now`.
std::string stopEvidence(std::string_view agent, const SessionStop& stop, Date now);
// The reason alone: "usage limit", "the API is overloaded", "the context is full".
std::string_view stopReason(SessionStopKind kind);

} // namespace brindleaf
