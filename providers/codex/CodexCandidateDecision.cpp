// The verdict on one candidate thread: working, finished or stale.
#include "providers/codex/CodexStatusProvider.hpp"

#include "core/ActivityAge.hpp"
#include "core/SessionStop.hpp"
#include "core/TextUtils.hpp"

#include <cmath>
#include <ctime>
#include <limits>

namespace brindleaf {

namespace {

constexpr std::size_t titleLimit = 80;

RunEvidence completionEvidence(const CodexCandidate& candidate, std::string source, Date observedAt,
                               std::string reason) {
    RunEvidence evidence;
    evidence.provider = std::string(CodexStatusProvider::providerName);
    evidence.sessionID = candidate.id;
    evidence.source = std::move(source);
    evidence.strength = RunEvidenceStrength::strongComplete;
    evidence.observedAt = observedAt;
    evidence.reason = std::move(reason);
    return evidence;
}

} // namespace

bool CodexStatusProvider::codexHoldsThread(const CodexCandidate& candidate, const ProcessView& processes,
                                           bool forWait) {
    const CodexFrontEndProcesses& frontEnds = processes.frontEnds();
    // The sampling may be some seconds old: each front end is checked to run still.
    const auto stillRuns = [](const CodexFrontEndProcesses::Process& process) {
        const std::optional<Date> startedAt = CodexFrontEndProcesses::systemStartDate(process.pid);
        return startedAt && process.startedAt && std::abs(*startedAt - *process.startedAt) < 1;
    };
    if (const auto named = frontEnds.processOf(candidate.id, candidate.cwd))
        for (const auto& process : frontEnds.processes())
            if (process.pid == *named && stillRuns(process)) return true;
    // Where no process can be named, any Codex front end in the thread's
    // folder that was there before the thread may hold it (or any at all,
    // when one started later may have resumed it from its list).
    if (candidate.cwd.empty()) return false;
    // The latest start of a Codex that can have made the thread.
    double latestStart = std::numeric_limits<double>::infinity();
    if (!forWait)
        if (const auto createdAt = CodexFrontEndProcesses::threadCreatedAt(candidate.id))
            latestStart = *createdAt + CodexFrontEndProcesses::startTolerance;
    for (const auto& process : frontEnds.processes()) {
        if (!process.frontEnd || process.cwd != candidate.cwd) continue;
        if (process.startedAt && *process.startedAt > latestStart) continue;
        if (stillRuns(process)) return true;
    }
    // A Codex started since the sampling is not in it yet (the tray's is some
    // seconds old): one that runs now in the folder counts as well.
    if (!forWait) return false;
    const std::shared_ptr<const CodexLiveProcesses> live = liveProcesses();
    for (int64_t pid : live->pids()) {
        if (processes.isLive(pid) || live->folderOf(pid) != candidate.cwd) continue;
        const std::optional<Date> startedAt = live->startOf(pid);
        if (startedAt && *startedAt <= latestStart) return true;
    }
    return false;
}

std::shared_ptr<const CodexLiveProcesses> CodexStatusProvider::liveProcesses() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const double at = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    std::lock_guard<std::mutex> guard(liveProcessesLock_);
    if (!liveProcesses_ || at - liveProcessesAt_ > liveProcessesMaxAge) {
        liveProcesses_ = CodexLiveProcesses::look();
        liveProcessesAt_ = at;
    }
    return liveProcesses_;
}

CodexStatusProvider::TurnProcess CodexStatusProvider::turnProcess(const CodexCandidate& candidate,
                                                                  const RolloutTailState& tail, Date now,
                                                                  const ProcessView& processes) {
    if (!candidate.rolloutPath) return TurnProcess::none;
    // The Codex that writes the rollout keeps it open: the daemon for its
    // threads, else the Codex in the terminal (or `codex exec`) itself.
    // Codex 0.171.0 also holds a lock file for each thread it writes.
    const std::shared_ptr<const CodexLiveProcesses> live = liveProcesses();
    std::optional<int64_t> holder = live->holderOf(*candidate.rolloutPath);
    if (!holder) holder = live->holderOf(writerLockPath(candidate.id));
    // The Codex app's process for the thread names it (a look at its
    // descriptors may not show it: another name, another mount).
    if (!holder)
        if (const std::set<int64_t> app = appRootPIDs(candidate, processes); !app.empty()) holder = *app.begin();
    if (!holder) return TurnProcess::none;
    // Nothing pending asks the user: the model answers, or a tool runs.
    if (!tail.hasPendingUserAttention) return TurnProcess::working;
    // An approved or allowed command runs as a child of the Codex that writes
    // the rollout, started once the call was written; older children (a tool
    // server, an earlier command left running) are not the call's.
    const Date since = tail.pendingUserAttentionSince.value_or(-std::numeric_limits<double>::infinity());
    if (live->hasChildSince(*holder, since)) return TurnProcess::working;
    // The daemon writes the rollouts of the terminals' Codex (read here when
    // its own word could not be had): its call asks the user only through a
    // front end that still holds the thread.
    if (const auto sampled = processes.tree().byPID.find(*holder); sampled != processes.tree().byPID.end())
        if (CodexFrontEndProcesses::isDaemon(sampled->second.command) && !codexHoldsThread(candidate, processes, true))
            return TurnProcess::none;
    // A command its rules allow starts just after the call is written.
    if (tail.pendingUserAttentionSince && now - *tail.pendingUserAttentionSince < commandStartGrace)
        return TurnProcess::working;
    return TurnProcess::waiting;
}

CodexStatusProvider::CandidateDecision CodexStatusProvider::decide(const CodexCandidate& candidate, Date now,
                                                                   const std::vector<ProcessResourceSample>& samples,
                                                                   const ManagedProcessesByConversation& managed) {
    return decide(candidate, now, ProcessView(samples, managed, config_.codexHome));
}

CodexStatusProvider::CandidateDecision CodexStatusProvider::decide(const CodexCandidate& candidate, Date now,
                                                                   const ProcessView& processes) {
    fileStat_.refresh();
    {
        std::lock_guard<std::mutex> guard(liveProcessesLock_);
        liveProcesses_.reset();
    }
    return decideCandidate(candidate, now, processes);
}

CodexStatusProvider::CandidateDecision CodexStatusProvider::decideCandidate(const CodexCandidate& candidate, Date now,
                                                                            const ProcessView& processes,
                                                                            const std::string* title,
                                                                            const CodexOfficialThreadStatus* live) {
    const bool officialActive = candidate.hasSource("official_app_server_active");
    const bool officialSystemError = candidate.hasSource("official_app_server_system_error");
    const bool closedEdge = candidate.hasSource("closed_spawn_edge");
    // The Codex daemon's word on a running thread counts while a Codex front
    // end that can show its prompt holds the thread: a front end killed at
    // its prompt leaves the daemon reporting the wait for ever. Then running
    // without a wait is work, whatever the rollout's pending call says.
    // Without a process table (it could not be read) a wait counts for
    // nothing and work for work.
    const std::optional<CodexOfficialThreadRunState> liveState = live ? live->state : candidate.liveState;
    const CodexThreadWait liveWait = live ? live->wait : candidate.liveWait;
    const bool daemonActive = liveState == CodexOfficialThreadRunState::active;
    const bool tableKnown = !processes.samples().empty();
    const bool liveActive =
        daemonActive && (tableKnown ? codexHoldsThread(candidate, processes, true) : liveWait == CodexThreadWait::none);

    // 2. The parent closed the spawn edge (unless the app server says the thread
    // runs). Only the rollout's date matters here, which is its modification
    // time: the tail itself is not read.
    if (closedEdge && !officialActive && !officialSystemError && !liveActive) {
        std::optional<Date> fileDate;
        if (candidate.rolloutPath)
            if (auto info = fileStat_.info(*candidate.rolloutPath)) fileDate = info->modifiedAt;
        const Date observedAt = codex::latestDate(fileDate, candidate.updatedAt).value_or(now);
        return CandidateDecision::inactive(
            completionEvidence(candidate, "closed_spawn_edge", observedAt, "thread spawn edge closed"));
    }

    std::optional<RolloutTailState> tail;
    if (candidate.rolloutPath)
        tail = rolloutAnalyzer_.state(*candidate.rolloutPath, fileStat_.info(*candidate.rolloutPath));
    CandidateDecision decision =
        decideWithTail(candidate, now, processes, title, liveState, liveWait, liveActive, tail);
    if (tail) {
        decision.finished = tail->endedNormally;
        decision.limits = std::move(tail->limits);
    }
    return decision;
}

CodexStatusProvider::CandidateDecision CodexStatusProvider::decideWithTail(
    const CodexCandidate& candidate, Date now, const ProcessView& processes, const std::string* title,
    std::optional<CodexOfficialThreadRunState> liveState, CodexThreadWait liveWait, bool liveActive,
    const std::optional<RolloutTailState>& tail) {
    const bool officialActive = candidate.hasSource("official_app_server_active");
    const bool officialSystemError = candidate.hasSource("official_app_server_system_error");
    const bool officialIdle = candidate.hasSource("official_app_server_idle");
    const bool openEdge = candidate.hasSource("open_spawn_edge");
    const bool runtimeLog = candidate.hasSource("runtime_log");
    const bool liveIdle = liveState == CodexOfficialThreadRunState::idle;
    const std::optional<Date> latest = codex::latestDate(tail ? tail->lastEventAt : std::nullopt, candidate.updatedAt);
    const double age = latest ? activityAge(now, *latest) : std::numeric_limits<double>::infinity();

    const auto activeSession = [&](std::string evidence, bool needsUser,
                                   std::optional<SessionStop> stop = std::nullopt) {
        AgentSessionFields fields;
        fields.id = candidate.id;
        fields.provider = std::string(providerName);
        fields.parentID = candidate.parentID;
        fields.agentNickname = candidate.agentNickname;
        fields.agentRole = candidate.agentRole;
        if (candidate.parentTitle) fields.parentTitle = firstLineTruncated(titleLimit, *candidate.parentTitle);
        fields.parentAgentNickname = candidate.parentAgentNickname;
        fields.parentAgentRole = candidate.parentAgentRole;
        fields.threadSource = candidate.threadSource;
        fields.title = firstLineTruncated(titleLimit, title ? *title : candidate.title);
        fields.cwd = candidate.cwd;
        fields.rolloutPath = candidate.rolloutPath;
        fields.lastActivityAt = latest ? *latest : now;
        fields.evidence = std::move(evidence);
        fields.needsUserAttention = needsUser;
        // The user reads what the thread waits for, whatever the evidence.
        if (needsUser && !stop) {
            std::string_view words = codex::waitsForYou;
            if (liveActive && liveWait != CodexThreadWait::none)
                words = liveWait == CodexThreadWait::approval ? codex::waitsForApproval : codex::waitsForAnswer;
            else if (tail && tail->hasPendingUserAttention)
                words = tail->pendingUserAttentionAsksQuestion ? codex::waitsForAnswer : codex::waitsForApproval;
            fields.waitingFor = std::string(words);
        }
        fields.resourceUsage = sessionResourceUsage(candidate, processes);
        fields.runtimeProfile = candidate.runtimeProfile;
        fields.stop = std::move(stop);
        if (tail) fields.context = tail->context;
        return CandidateDecision::active(AgentSession(std::move(fields)));
    };
    const auto officialIdleEvidence = [&] {
        return CandidateDecision::inactive(completionEvidence(candidate, "official", candidate.updatedAt.value_or(now),
                                                              "official Codex app-server status: idle"));
    };

    if (liveActive) {
        switch (liveWait) {
        case CodexThreadWait::none:
            return activeSession("official Codex app-server status: active", false);
        case CodexThreadWait::approval:
            return activeSession(std::string(codex::waitsForApproval), true);
        case CodexThreadWait::userInput:
            return activeSession(std::string(codex::waitsForAnswer), true);
        }
    }
    const auto stoppedSession = [&](SessionStop stop) {
        std::string evidence = stopEvidence(providerName, stop, now);
        return activeSession(std::move(evidence), true, std::move(stop));
    };
    // A turn that gave up on an error or a limit (the rollout's last turn, or
    // the app server's system error, whose reason the rollout gives where it
    // can) waits for the user until a new turn starts. Once no Codex holds
    // the thread any more (an ended `codex exec`, a closed terminal beside
    // the daemon), only for a while after the rollout's last change, so that
    // every fresh look at the files agrees; an editor's app server holds its
    // threads itself.
    if (((tail && tail->stop) || officialSystemError) && !officialActive) {
        SessionStop stop = tail && tail->stop ? *tail->stop : SessionStop{};
        const bool editorHolds = officialSystemError && liveState != CodexOfficialThreadRunState::systemError;
        const double sinceEnd = tail && tail->lastEventAt ? activityAge(now, *tail->lastEventAt) : age;
        if (editorHolds || sinceEnd <= stoppedAfterExitWindow || codexHoldsThread(candidate, processes, false))
            return stoppedSession(std::move(stop));
        return CandidateDecision::inactive(
            completionEvidence(candidate, "rollout_terminal", latest.value_or(now), "rollout terminal event"));
    }
    // The daemon's thread whose front end is gone waits for nobody; it works
    // while its turn still has a process: the daemon's own model turn, or a
    // command it runs.
    const bool tableKnown = !processes.samples().empty();
    if (liveState == CodexOfficialThreadRunState::active && !liveActive && !officialActive && tableKnown) {
        if (liveWait == CodexThreadWait::none && tail &&
            turnProcess(candidate, *tail, now, processes) == TurnProcess::working)
            return activeSession("official Codex app-server status: active", false);
        return CandidateDecision::inactive();
    }
    if (liveIdle && !officialActive) return officialIdleEvidence();

    // 1. The app server says it runs.
    if (officialActive) {
        const bool needsUser = candidate.officialNeedsUserAttention || (tail && tail->hasPendingUserAttention);
        return activeSession("official Codex app-server status: active", needsUser);
    }
    if (tail) {
        // 4. and 5. Unfinished work in the rollout, unless silent too long.
        if (tail->hasPendingFunctionCall || tail->hasOpenTurn) {
            if (age > config_.pendingToolCallActivityWindow) return CandidateDecision::stale();
            std::string evidence =
                tail->hasPendingFunctionCall ? "rollout has pending tool call" : "rollout has open turn";
            if (!tableKnown || !tail->hasPendingUserAttention)
                return activeSession(std::move(evidence), tail->hasPendingUserAttention);
            // Without the daemon the Codex that writes the rollout asks the
            // user itself: its escalated call waits while no command of the
            // turn runs; once no Codex holds the rollout, nobody waits (the
            // turn's silence ends it as before: a Codex this look cannot see,
            // in a container, say, may still write it).
            switch (turnProcess(candidate, *tail, now, processes)) {
            case TurnProcess::waiting:
                return activeSession(std::move(evidence), true);
            case TurnProcess::working:
                return activeSession(std::move(evidence), false);
            case TurnProcess::none:
                // Codex keeps a lock file for each thread it writes: one left
                // while no Codex holds the rollout is a writer that ended
                // (killed at its prompt, its terminal closed): the turn has no
                // process left. Without one (an older Codex) the silence decides.
                if (fileStat_.info(writerLockPath(candidate.id))) return CandidateDecision::inactive();
                return activeSession(std::move(evidence), false);
            }
        }
        // 6. Officially idle.
        if (officialIdle) return officialIdleEvidence();
        // 7. The rollout ended its turn.
        if (tail->hasFinalAssistantMessage) {
            return CandidateDecision::inactive(
                completionEvidence(candidate, "rollout_terminal", latest.value_or(now), "rollout terminal event"));
        }
    } else if (officialIdle) {
        // 3. No rollout to look at.
        return officialIdleEvidence();
    }
    // 8. Recent activity alone.
    if (openEdge && age > config_.openEdgeActivityWindow) return CandidateDecision::stale();
    const bool runtimeRecent = runtimeLog && age <= config_.runtimeActivityWindow;
    const bool edgeRecent = openEdge;
    if (age > config_.recentActivityWindow) {
        if (runtimeRecent || edgeRecent)
            return activeSession(runtimeRecent ? "recent Codex runtime log" : "open spawn edge with recent activity",
                                 false);
        return CandidateDecision::inactive();
    }
    return activeSession(runtimeRecent ? "recent Codex runtime log"
                         : edgeRecent  ? "open spawn edge with recent activity"
                                       : "recent rollout activity",
                         false);
}

} // namespace brindleaf
