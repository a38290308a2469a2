#pragma once

#include "core/Date.hpp"
#include "core/SessionStop.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindleaf {

// The overall or per-provider state carried by the payload; one to one with AgentRunState.
enum class StatusPayloadState { inProgress, complete, unknown };

std::string_view toString(StatusPayloadState state);
std::optional<StatusPayloadState> statusPayloadStateFromString(std::string_view raw);

// How firm a session's evidence is: weak recent evidence is "recent".
enum class StatusPayloadEvidenceStrength { confirmed, recent };

std::string_view toString(StatusPayloadEvidenceStrength strength);
std::optional<StatusPayloadEvidenceStrength> statusPayloadEvidenceStrengthFromString(std::string_view raw);

// CPU, memory and process count of one session.
struct SessionResourceUsagePayload {
    int64_t pid = 0;
    std::optional<double> cpuPercent;
    std::optional<int64_t> residentMemoryBytes;
    int64_t processCount = 1; // at least 1

    bool operator==(const SessionResourceUsagePayload&) const = default;
};

// Why a session's turn ended on an error or a limit.
struct SessionStopPayload {
    SessionStopKind kind = SessionStopKind::serverError;
    std::string message;
    std::optional<Date> resetsAt; // only where the agent wrote it

    bool operator==(const SessionStopPayload&) const = default;
};

// The context the session's last reply used, and the model's window when known.
struct SessionContextPayload {
    int64_t usedTokens = 0;
    std::optional<int64_t> windowTokens;

    bool operator==(const SessionContextPayload&) const = default;
};

// One usage window of an agent's account ("5h", "week").
struct ProviderLimitPayload {
    std::string window;
    int64_t windowMinutes = 0;
    double usedPercent = 0;
    std::optional<Date> resetsAt;

    bool operator==(const ProviderLimitPayload&) const = default;
};

// One session as the companion sees it.
struct SessionStatusPayload {
    std::string id;
    std::string shortID;
    std::string provider;
    std::string title;
    std::optional<std::string> agentNickname;
    std::optional<std::string> agentRole;
    std::optional<std::string> parentShortID;
    std::optional<std::string> parentTitle;
    std::optional<std::string> parentAgentNickname;
    std::optional<std::string> parentAgentRole;
    std::optional<std::string> threadSource;
    std::optional<Date> lastActivityAt;
    std::string evidence;
    std::optional<std::string> workspaceLabel;
    bool needsUserAttention = false;
    std::optional<SessionResourceUsagePayload> resourceUsage;
    std::optional<std::string> model;
    std::optional<std::string> reasoningEffort;
    StatusPayloadEvidenceStrength evidenceStrength = StatusPayloadEvidenceStrength::confirmed;
    std::optional<Date> evidenceExpiresAt;
    std::optional<std::string> backgroundTaskSummary;
    std::optional<SessionStopPayload> stop;
    std::optional<SessionContextPayload> context;
    // The configured name of the far machine the session runs on; absent for this one.
    std::optional<std::string> machine;

    bool operator==(const SessionStatusPayload&) const = default;
};

// One agent.
struct ProviderStatusPayload {
    std::string providerID;
    std::string name;
    StatusPayloadState state = StatusPayloadState::complete;
    int64_t activeCount = 0;
    int64_t ignoredStaleSessions = 0;
    Date checkedAt = 0;
    int64_t errorCount = 0;
    std::vector<std::string> errors;
    // The account's usage windows where the agent writes them; empty otherwise.
    std::vector<ProviderLimitPayload> limits;

    const std::string& id() const { return providerID; }
    bool operator==(const ProviderStatusPayload&) const = default;
};

// One far machine as the near side reaches it.
struct MachineStatusPayload {
    // Its configured name.
    std::string name;
    // "connecting", "connected", "notReachable", "unreadable" or "refused".
    std::string state;
    // Connected since, or not reachable since.
    std::optional<Date> since;
    // Why it is not connected, in words.
    std::optional<std::string> reason;

    bool operator==(const MachineStatusPayload&) const = default;
};

// The privacy-filtered summary of one committed snapshot that leaves the machine.
struct StatusPayload {
    int64_t schemaVersion = 1;
    std::string deviceID;
    Date checkedAt = 0;
    StatusPayloadState state = StatusPayloadState::complete;
    int64_t activeCount = 0;
    int64_t staleCount = 0;
    std::vector<ProviderStatusPayload> providers;
    std::vector<SessionStatusPayload> sessions;
    // The far machines, in the settings' order ("machines", left out when
    // there is none); their sessions are among `sessions`, marked with the
    // machine, and they are not among `providers`.
    std::vector<MachineStatusPayload> machines;

    // The carried sessions whose evidence is recent.
    int64_t recentEvidenceSessionCount() const;

    // A fixed payload with three sessions, for previews.
    static StatusPayload sample();

    bool operator==(const StatusPayload&) const = default;
};

} // namespace brindleaf
