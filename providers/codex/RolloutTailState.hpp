#pragma once

#include "core/Date.hpp"
#include "core/ProviderLimitWindow.hpp"
#include "core/SessionContextUsage.hpp"
#include "core/SessionStop.hpp"

#include <optional>

namespace brindleaf {

// What the newest part of a Codex rollout file says about its thread.
struct RolloutTailState {
    // A function call in the tail has neither output nor completion, and no turn end followed it.
    bool hasPendingFunctionCall = false;
    // The last turn boundary in the tail is a turn start.
    bool hasOpenTurn = false;
    // One of the still pending calls waits for the user.
    bool hasPendingUserAttention = false;
    // Each of those asks the user a question; none asks for an approval.
    bool pendingUserAttentionAsksQuestion = false;
    // When the earliest of those calls was written (its record's timestamp),
    // where the record gives one.
    std::optional<Date> pendingUserAttentionSince;
    // The last turn boundary in the tail is a turn end (an end record or a final assistant message).
    bool hasFinalAssistantMessage = false;
    // The rollout file's modification time; absent when the file cannot be examined.
    std::optional<Date> lastEventAt;
    // That end was a normal one: a final reply, or a task_complete without an
    // error (not an abort, an idle status or a failure).
    bool endedNormally = false;
    // That end was a task_complete with an error: the turn gave up on it.
    std::optional<SessionStop> stop;
    // The newest token count's context in use (info.last_token_usage) and
    // the model's window, where written.
    std::optional<SessionContextUsage> context;
    // The newest token count's rate limits, dated by the file's modification
    // time; absent when no token count in the tail carried any.
    std::optional<ProviderLimits> limits;

    bool operator==(const RolloutTailState&) const = default;
};

} // namespace brindleaf
