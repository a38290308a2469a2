/*
 * Builds a fixed demo snapshot from a single `now`: four sessions whose times are offsets from it,
 * grouped under three providers and then assembled by AgentStatusSnapshot::make. Every time,
 * including the stop's reset and both limit windows, is derived from `now`, and no clock is read
 * here.
 */
#include "presentation/SampleStatusSnapshot.hpp"

namespace brindleaf {

AgentStatusSnapshot makeSampleStatusSnapshot(Date now) {
    // A working session whose context is well below its window, at 171,000 of 272,000.
    AgentSession codex({
        .id = "sample-codex-7c2e1f",
        .provider = "Codex",
        .title = "Add offline mode to the sync client",
        .cwd = "/Users/Shared/Projects/weather-app",
        .lastActivityAt = now - 12,
        .evidence = "rollout has pending tool call",
        .needsUserAttention = false,
        .resourceUsage = SessionResourceUsage(4321, 18.4, 222298112, 3),
        .runtimeProfile = SessionRuntimeProfile("gpt-5-codex", "high", SessionRuntimeProfileSource::codexThreadStore),
        .context = SessionContextUsage{171'000, 272'000},
    });
    // Seventy minutes after now; the stop below and the spent 300-minute limit window both use it,
    // so they show the same reset time.
    const Date reset = now + 70 * 60;
    AgentSession stopped({
        .id = "sample-codex-3b81d5",
        .provider = "Codex",
        .title = "Migrate the billing tests",
        .cwd = "/Users/Shared/Projects/billing",
        .lastActivityAt = now - 300,
        .needsUserAttention = true,
        .runtimeProfile = SessionRuntimeProfile("gpt-5-codex", "medium", SessionRuntimeProfileSource::codexThreadStore),
        .stop = SessionStop{SessionStopKind::usageLimit, "You've hit your usage limit. Try again later.", reset},
        .context = SessionContextUsage{98'000, 272'000},
    });
    // Evidence is filled in after construction because stopEvidence reads the stop already stored
    // in the session; it is timed at now, not at lastActivityAt.
    stopped.evidence = stopEvidence("Codex", *stopped.stop, now);
    // Its context stands at 182,000 of 200,000, which is 91 per cent.
    AgentSession writing({
        .id = "sample-claude-a19b44",
        .provider = "Claude Code",
        .title = "Write release notes for version 2.0",
        .cwd = "/Users/Shared/Projects/website",
        .lastActivityAt = now - 40,
        .evidence = "Claude turn awaiting assistant response",
        .needsUserAttention = false,
        .resourceUsage = SessionResourceUsage(5678, 6.2, 319815680, 2),
        .runtimeProfile =
            SessionRuntimeProfile("claude-sonnet-5", "medium", SessionRuntimeProfileSource::claudeTranscript),
        .context = SessionContextUsage{182'000, 200'000},
    });
    // Stored as given, without the normalising initialiser.
    SessionRuntimeProfile opus;
    // Only model and source are assigned, so every other field of the profile keeps its default
    // value.
    opus.model = "claude-opus-5";
    opus.source = SessionRuntimeProfileSource::claudeTranscript;
    // Needs attention but has no resource usage or context, so those fields stay at their
    // defaults.
    AgentSession choosing({
        .id = "sample-claude-d42c90",
        .provider = "Claude Code",
        .title = "Choose a database migration plan",
        .cwd = "/Users/Shared/Projects/inventory-service",
        .lastActivityAt = now - 95,
        .evidence = "Claude is waiting for your choice",
        .needsUserAttention = true,
        .runtimeProfile = opus,
    });

    std::vector<ProviderSnapshot> providers;
    // Each provider receives its sessions as a list; the third provider below receives an empty
    // one.
    providers.push_back(ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {codex, stopped}, 0, now, {}));
    // Limits are assigned after make: a 300-minute window at 100 that resets with the stop, and a
    // 10,080-minute (one-week) window at 58 that resets four days on. The last value, now - 300,
    // matches the stopped session's last activity.
    providers.back().limits = ProviderLimits{
        {{"5h", 300, 100, reset}, {"week", 10080, 58, now + 4 * 86400}}, "plus", std::nullopt, now - 300};
    providers.push_back(
        ProviderSnapshot::make("Claude Code", std::nullopt, std::nullopt, {writing, choosing}, 1, now, {}));
    providers.push_back(ProviderSnapshot::make("Hermes", std::nullopt, std::nullopt, {}, 0, now, {}));
    // providers is moved in and is not used afterwards.
    return AgentStatusSnapshot::make(std::move(providers), now);
}

} // namespace brindleaf
