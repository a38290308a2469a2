/*
 * Builds the Claude Code provider's snapshot from the projects folder's transcripts, the engine
 * registry under the sessions folder and a sample of running processes. scan() decides whether the
 * projects folder exists and is readable. scanProjects() then lists and analyzes transcripts,
 * checks registry entries against live processes, builds a liveness index, and walks each
 * transcript to decide whether it becomes a row, counts as stale, or is dropped. Registry rows
 * fill in for working or waiting engines that have no main transcript. The rows are sorted newest
 * first, with one kept per id.
 */
#include "providers/claude/ClaudeStatusProvider.hpp"

#include "core/ActivityAge.hpp"
#include "core/FileStat.hpp"
#include "core/ProcessResourceSampler.hpp"
#include "core/SafeFileReader.hpp"
#include "core/TextUtils.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace brindleaf {

ClaudeStatusProvider::ClaudeStatusProvider(ClaudeProviderConfig config, ProcessSnapshotReader reader)
    : config_(std::move(config)),
      processSnapshotReader_(reader ? std::move(reader) : ProcessSnapshotReader(ProcessResourceSampler::sampleAll)),
      projectsPrefix_(config_.claudeHome + "/projects/") {}

std::string ClaudeStatusProvider::sessionIDOf(const AnalyzedTranscript& transcript) {
    // A session id from the transcript wins. Otherwise the file name without its last extension is
    // used, so "/p/abc.jsonl" gives "abc", while a leading-dot name such as ".jsonl" is kept
    // whole.
    if (transcript.state.sessionID) return *transcript.state.sessionID;
    const std::string& path = transcript.transcript.path;
    const size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

bool ClaudeStatusProvider::isSubagentTranscript(const std::string& transcriptPath) const {
    const std::string& projects = projectsPrefix_;
    std::string_view relative(transcriptPath);
    // Stripping the prefix stops a "/subagents/" in the Claude home path itself from counting. One
    // character is left so the slash before a first-level folder is still there to match.
    if (relative.substr(0, projects.size()) == projects) relative.remove_prefix(projects.size() - 1);
    return relative.find("/subagents/") != std::string_view::npos;
}

bool ClaudeStatusProvider::isSafePathComponent(std::string_view id) {
    // Rejects empty ids, dot and dot-dot, and ids with a slash or NUL, so an id joined onto a
    // folder path stays a single name inside it.
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

std::string ClaudeStatusProvider::activityDetail(const ClaudeTranscriptState& state, bool wakeup, bool background,
                                                 bool retrying) {
    // Checks run from most to least specific: a pending choice outranks pending subagents, which
    // outrank a pending tool use, then an open turn. With none of these and no wakeup or
    // background work, the session is plainly working.
    if (state.hasPendingUserChoice) return "Claude is waiting for your choice";
    if (const size_t count = state.pendingSubagents.size(); count > 0) {
        return "Waiting on " + std::to_string(count) + (count == 1 ? " subagent" : " subagents");
    }
    if (state.hasPendingToolUse) return "Claude transcript has pending tool use";
    if (state.hasOpenTurn) return retrying ? "Claude turn retrying the API" : "Claude turn awaiting assistant response";
    if (!wakeup && !background && state.pendingBackgroundTasks.empty()) {
        return state.endsWithSidechainActivity ? "Claude sub-agent running" : "Claude is working";
    }
    // Reached with a wakeup, a background flag or pending background tasks; a wakeup takes
    // precedence in the wording.
    return wakeup ? "Claude loop sleeping until scheduled wakeup" : "Claude working on a background task";
}

std::string ClaudeStatusProvider::waitingDetail(const std::optional<std::string>& waitingFor) {
    if (waitingFor == "permission prompt") return "Claude Code waits for a permission prompt";
    if (waitingFor == "input needed") return "Claude Code waits for your answer";
    if (waitingFor == "dialog open") return "Claude Code shows a dialog";
    // Any other or absent reason gets the generic wording.
    return "Claude Code waits for you";
}

namespace {

using LiveStatus = ClaudeSessionRegistryEntry::Status;

// No sessions: none to read, or (with an error) a projects folder that could not be read.
ProviderSnapshot emptySnapshot(Date now, std::vector<std::string> errors) {
    const bool unreadable = !errors.empty();
    ProviderSnapshot snapshot = ProviderSnapshot::make(std::string(ClaudeStatusProvider::providerName), std::nullopt,
                                                       std::nullopt, {}, 0, now, std::move(errors));
    // readNothing is set only with an error, which marks an unreadable folder as distinct from an
    // empty one.
    snapshot.readNothing = unreadable;
    return snapshot;
}

} // namespace

ProviderSnapshot ClaudeStatusProvider::scan(Date now) {
    watched_.refresh();
    // 1. The projects folder: missing means nothing to report; present but
    // unreadable is reported, never passed off as "no sessions".
    const std::string projectsPath = config_.claudeHome + "/projects";
    // The watched answers settle the usual case (a readable folder) without a
    // system call; anything else is asked again for the reason to report.
    if (watched_.info(projectsPath) && watched_.entries(projectsPath)) return scanProjects(projectsPath, now);
    struct stat projectsStat;
    if (::stat(projectsPath.c_str(), &projectsStat) != 0) {
        // A missing folder, or a path through a non-directory, means no projects yet. Any other
        // stat error, such as permission denied, is reported.
        if (errno == ENOENT || errno == ENOTDIR) return scanWithoutProjects(now);
        return emptySnapshot(now, {"Claude Code projects folder unreadable: " + std::string(std::strerror(errno))});
    }
    // Opening it as a directory checks both that it is one and that it can be read; the descriptor
    // is closed at once.
    if (const int folder = ::open(projectsPath.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::close(folder);
    } else {
        return emptySnapshot(now, {"Claude Code projects folder unreadable: " + std::string(std::strerror(errno))});
    }
    return scanProjects(projectsPath, now);
}

// A working or waiting engine whose session has no transcript yet (a dialog
// at its first start, say) still has a row, from its registry file.
void ClaudeStatusProvider::appendRegistryRows(const CheckedRegistry& registry,
                                              const std::set<std::string>& sessionsWithMainTranscript,
                                              const EngineLivenessIndex& index, std::vector<AgentSession>& rows) {
    for (const auto& [sessionID, entry] : registry.live) {
        // Idle engines and sessions already shown from a main transcript are skipped; live is
        // keyed by session id, so each session gets at most one row from here.
        if (entry.status == LiveStatus::idle || sessionsWithMainTranscript.count(sessionID)) continue;
        const bool waiting = entry.status == LiveStatus::waiting;
        EngineKey key;
        if (entry.cwd) key.transcriptCwd = EngineLivenessIndex::projectKey(*entry.cwd);
        // The status's own change time is preferred over the file's update time for recency.
        rows.push_back(AgentSession({
            .id = sessionID,
            .provider = std::string(providerName),
            .threadSource = "registry",
            .title = entry.name ? firstLineTruncated(80, *entry.name) : "Claude Code session",
            .cwd = entry.cwd.value_or(""),
            .lastActivityAt = entry.statusUpdatedAt ? entry.statusUpdatedAt : entry.updatedAt,
            .evidence = waiting ? waitingDetail(entry.waitingFor) : "Claude is working",
            .needsUserAttention = waiting,
            .resourceUsage = index.engineResourceUsage(sessionID, key),
        }));
    }
}

// No projects folder (a first start, say): only the registry can tell of a session.
ProviderSnapshot ClaudeStatusProvider::scanWithoutProjects(Date now) {
    const std::shared_ptr<const CheckedRegistry> checked =
        checkedRegistry(registryEntries(config_.claudeHome + "/sessions"));
    const CheckedRegistry& registry = *checked;
    const bool anyShown = std::any_of(registry.live.begin(), registry.live.end(),
                                      [](const auto& item) { return item.second.status != LiveStatus::idle; });
    // With no non-idle live engine there is nothing to show, and notInstalled then tells whether
    // the Claude home is known to be absent.
    if (!anyShown) {
        ProviderSnapshot snapshot = emptySnapshot(now, {});
        snapshot.notInstalled = FileStat::knownAbsent(config_.claudeHome);
        return snapshot;
    }
    const std::shared_ptr<const EngineLivenessIndex> index = engineIndexFor(processSnapshotReader_(), registry.pids);
    std::vector<AgentSession> rows;
    appendRegistryRows(registry, {}, *index, rows);
    sortSessionsNewestFirst(rows);
    // rows cannot be empty here: a busy or waiting live entry exists and no main transcript
    // filters it, so front() is the newest row.
    std::optional<std::string> statusEvidence = rows.front().evidence;
    return ProviderSnapshot::make(std::string(providerName), std::nullopt, std::move(statusEvidence), std::move(rows),
                                  0, now, {});
}

ProviderSnapshot ClaudeStatusProvider::scanProjects(const std::string& projectsPath, Date now) {
    // 2.-6. Listing, processes, registry, liveness, analysis.
    const std::shared_ptr<const TranscriptList> files = listedTranscripts(projectsPath);
    // Processes are sampled once, and the liveness index built from them serves every verdict in
    // this scan.
    const ProcessSampleList samples = processSnapshotReader_();
    const std::shared_ptr<const CheckedRegistry> checked =
        checkedRegistry(registryEntries(config_.claudeHome + "/sessions"));
    const CheckedRegistry& registry = *checked;
    const std::shared_ptr<const EngineLivenessIndex> indexPointer = engineIndexFor(samples, registry.pids);
    const EngineLivenessIndex& index = *indexPointer;
    const std::shared_ptr<const ScanItems> itemsPointer = analyzedItems(files);
    const ScanItems& items = *itemsPointer;

    // 7.-9. Background work and claims.
    coldStartDeepScanOf(items, now);
    const BackgroundLaunches running = runningTasks(items, index, now);
    const std::shared_ptr<const std::vector<char>> claimedPointer = claims(itemsPointer, indexPointer);
    const std::vector<char>& claimed = *claimedPointer;

    // 10. Desktop titles of our sessions.
    std::shared_ptr<const Titles> titles;
    // Desktop titles are loaded only when there is at least one transcript to title.
    if (!items.empty()) titles = sharedDesktopTitles();

    // 11. The main transcript of each session.
    const std::shared_ptr<const std::vector<size_t>> mainOfPointer = mainTranscripts(itemsPointer);
    const std::vector<size_t>& mainOf = *mainOfPointer;

    // A session's title: the desktop app's, else the engine's, else its first prompt's.
    const auto rowTitleOf = [&](const std::string& sessionID, const ClaudeTranscriptState& state) {
        std::optional<std::string> title;
        if (titles) {
            if (auto it = titles->find(sessionID); it != titles->end()) title = it->second;
        }
        if (!title) title = state.aiTitle;
        if (!title) title = state.title;
        // Each title is cut to its first line at a limit of 80. For example, with no desktop or AI
        // title, the transcript's own title is used.
        return title ? firstLineTruncated(80, *title) : std::string("Claude Code session");
    };

    // 12. Runtime profiles of sub-agents, tied to their launching tool use by the meta file.
    std::unordered_map<std::string, SessionRuntimeProfile> subagentProfiles;
    for (const auto& item : items) {
        // Only sub-agent transcripts that produced a runtime profile are looked up.
        if (!item->isSubagent || !item->analyzed.state.sidechainRuntimeProfile) continue;
        const std::string& metaPath = item->metaPath;
        const auto metaInfo = watched_.info(metaPath);
        if (!metaInfo) continue; // no meta file
        // The meta file is parsed again only when its stat info changes. Its tool use id keys the
        // profile, so the pending subagent launched by that tool use can pick it up below.
        const auto toolUseID = subagentMetaCache_.value(metaPath, std::string(), metaInfo, [&] {
            return parseSubagentToolUseID(SafeFileReader::readSmallFile(metaPath, SafeFileReader::smallFileLimit));
        });
        if (toolUseID) subagentProfiles[*toolUseID] = *item->analyzed.state.sidechainRuntimeProfile;
    }

    // 13. Decisions.
    std::vector<AgentSession> rows;
    int64_t staleCount = 0;
    std::set<std::string> sessionsWithMainTranscript;
    std::vector<std::string> finished;
    for (size_t i = 0; i < items.size(); ++i) {
        const AnalyzedTranscript& transcript = items[i]->analyzed;
        const std::string& sessionID = items[i]->sessionID;
        const bool isSubagent = items[i]->isSubagent;
        if (!isSubagent) sessionsWithMainTranscript.insert(sessionID);
        const AnalyzedTranscript* mainTranscript = nullptr;
        if (mainOf[i] != std::string::npos) mainTranscript = &items[mainOf[i]]->analyzed;
        // A session counts as finished only through its own main transcript, so a sub-agent ending
        // normally does not finish it.
        if (mainOf[i] == i && transcript.state.endedNormally) finished.push_back(sessionID);
        // The registry names only ended engines for the session, and none runs it otherwise.
        const bool engineEnded =
            registry.ended.count(sessionID) > 0 && index.enginePIDBySessionID.count(sessionID) == 0;
        // What the session's running engine says it does, when it says so.
        std::optional<LiveStatus> live;
        const ClaudeSessionRegistryEntry* liveEntry = nullptr;
        if (auto it = registry.live.find(sessionID); it != registry.live.end()) {
            liveEntry = &it->second;
            live = liveEntry->status;
        }
        // While the engine waits for the user, the session's row says so; a
        // sub-agent's transcript (the same session id) must not stand in for it.
        if (live == LiveStatus::waiting && isSubagent) continue;
        // A turn that gave up on an API error waits for the user while its
        // engine runs; once the engine has ended, for a while after the
        // transcript's last change, so that every fresh look at the files agrees.
        if (isSubagent && mainTranscript && mainTranscript->state.stop) continue;
        // A stopped main transcript with no busy or waiting live status is shown while its engine
        // runs, judged by a live registry entry or a not-gone verdict. Otherwise it is shown only
        // within stoppedAfterExitWindow of the later of its file change and its stop time.
        if (!isSubagent && transcript.state.stop && live != LiveStatus::waiting && live != LiveStatus::busy) {
            const bool engineRuns =
                !engineEnded && (liveEntry || index.engineGoneVerdict(transcript.state.sessionID, transcript.engineKey,
                                                                      claimed[i] != 0) == std::optional<bool>(false));
            Date endedAt = transcript.transcript.modifiedAt;
            // stoppedAt can be later than the file's modification time, and the later of the two
            // anchors the window.
            if (transcript.state.stoppedAt) endedAt = std::max(endedAt, *transcript.state.stoppedAt);
            // Written as a negation, so an age that does not compare, such as NaN, drops the row
            // as well.
            if (!engineRuns && !(activityAge(now, endedAt) <= stoppedAfterExitWindow)) continue;
            const SessionStop& stop = *transcript.state.stop;
            rows.push_back(AgentSession({
                .id = sessionID,
                .provider = std::string(providerName),
                .agentRole = transcript.state.lastRole,
                .threadSource = "transcript",
                .title = rowTitleOf(sessionID, transcript.state),
                .cwd = transcript.state.cwd.value_or(""),
                .rolloutPath = transcript.transcript.path,
                .lastActivityAt = transcript.lastActivity,
                .evidence = stopEvidence(providerName, stop, now),
                .needsUserAttention = true,
                .resourceUsage = index.engineResourceUsage(sessionID, transcript.engineKey),
                .runtimeProfile = transcript.state.runtimeProfile,
                .stop = stop,
                .context = transcript.state.context,
            }));
            continue;
        }
        // A session whose engine has ended does nothing any more, whatever
        // its transcript's last line and whatever else runs in its folder.
        if (engineEnded) continue;
        // A turn the engine has ended leaves nothing of it pending; a working
        // engine has no choice pending before the user.
        std::optional<ClaudeTranscriptState> adjusted;
        // An idle engine has ended its turn, so every pending and open flag is cleared in a copy
        // and the shared analysis is left as it is.
        if (live == LiveStatus::idle) {
            adjusted = transcript.state;
            adjusted->hasPendingToolUse = false;
            adjusted->hasOpenTurn = false;
            adjusted->hasPendingUserChoice = false;
            adjusted->pendingSubagents.clear();
            adjusted->endsWithSidechainActivity = false;
            adjusted->sidechainHasPendingToolUse = false;
            adjusted->sidechainHasOpenTurn = false;
        } else if (live == LiveStatus::busy && transcript.state.hasPendingUserChoice) {
            adjusted = transcript.state;
            adjusted->hasPendingUserChoice = false;
        }
        const ClaudeTranscriptState& state = adjusted ? *adjusted : transcript.state;
        // A wakeup scheduled in a transcript dated in the future says nothing about now.
        const bool wakeup = state.scheduledWakeupAt &&
                            now <= *state.scheduledWakeupAt + config_.stalePendingToolWindow &&
                            !isDatedInFuture(transcript.lastActivity, now);
        std::optional<SessionRuntimeProfile> profile = state.runtimeProfile;
        // A transcript without its own profile falls back to its main transcript's.
        if (!profile && mainTranscript) profile = mainTranscript->state.runtimeProfile;
        bool background = false;
        if (auto it = running.find(sessionID); it != running.end()) {
            for (const auto& [taskID, launchedAt] : it->second) {
                // One task launched within backgroundTaskWindow is enough to mark the session as
                // having background work.
                if (activityAge(now, launchedAt) <= config_.backgroundTaskWindow) background = true;
            }
        }

        // An open turn reads as retrying only once the retry has lasted longer than retryingAfter.
        const bool retrying = state.retryingSince && activityAge(now, *state.retryingSince) > retryingAfter;
        std::string evidence;
        bool needsUser = false;
        bool withSubagents = true;
        // There are three cases: the engine says it waits, the engine says a main transcript is
        // busy, or the transcript alone is judged against process evidence and age.
        if (live == LiveStatus::waiting) {
            evidence = waitingDetail(liveEntry->waitingFor);
            needsUser = true;
            // Its sub-agents wait with it; shown as running they would make the session look at work.
            withSubagents = false;
        } else if (live == LiveStatus::busy && !isSubagent) {
            // A busy engine is believed without any age or process check.
            evidence = activityDetail(state, false, false, retrying);
        } else {
            if (state.stop) continue; // a sub-agent's error: its main chain answers for it
            const bool isClaimed = claimed[i] != 0;
            const double idle = activityAge(now, transcript.lastActivity);
            // Wakeups, background work and pending choices can stay quiet for a long time, so they
            // are kept while the engine is known alive. With no verdict, only the wakeup or
            // background flag, or an age within stalePendingToolWindow, keeps them. With a gone
            // engine, they are kept only when some engine runs in a candidate folder.
            if (wakeup || background || state.hasPendingUserChoice) {
                const std::optional<bool> gone =
                    index.engineGoneVerdict(state.sessionID, transcript.engineKey, isClaimed);
                bool show;
                if (!gone) {
                    show = wakeup || background || idle <= config_.stalePendingToolWindow;
                } else if (!*gone) {
                    show = true;
                } else {
                    show = index.hasEngineInCandidateCwd(transcript.engineKey);
                }
                if (!show) {
                    ++staleCount;
                    continue;
                }
                evidence = activityDetail(state, wakeup, background);
                needsUser = state.hasPendingUserChoice;
            } else {
                // Recent activity counts only while the engine is not idle, within
                // recentActivityWindow, and when the transcript ends mid-turn, in sidechain
                // activity, or with no conversational role yet.
                const bool recent = live != LiveStatus::idle && idle <= config_.recentActivityWindow &&
                                    (state.endsWithSidechainActivity || state.hasOpenTurn || state.hasPendingToolUse ||
                                     !state.lastConversationRole);
                bool sidechain;
                // A sub-agent's pending work counts only if the main chain has not moved on since.
                // A main transcript counts sidechain work only when it ends there with a pending
                // tool use.
                if (isSubagent) {
                    sidechain = (state.sidechainHasPendingToolUse || state.sidechainHasOpenTurn) &&
                                !(mainTranscript && mainTranscript->lastActivity > transcript.lastActivity);
                } else {
                    sidechain = state.endsWithSidechainActivity && state.sidechainHasPendingToolUse;
                }
                // With nothing pending, open, recent or in a sidechain, the session is done and is
                // neither shown nor counted as stale.
                if (!state.hasPendingToolUse && !state.hasOpenTurn && !recent && !sidechain) continue; // done
                const std::optional<bool> gone =
                    index.engineGoneVerdict(state.sessionID, transcript.engineKey, isClaimed);
                // A gone engine drops the row as stale unless the activity is recent or an engine
                // runs in this transcript's or the main transcript's candidate folder.
                if (gone == std::optional<bool>(true) && !index.hasEngineInCandidateCwd(transcript.engineKey) &&
                    !recent && !(mainTranscript && index.hasEngineInCandidateCwd(mainTranscript->engineKey))) {
                    ++staleCount;
                    continue;
                }
                // Whatever the verdict, pending work idle beyond stalePendingToolWindow counts as
                // stale.
                if (idle > config_.stalePendingToolWindow) {
                    ++staleCount;
                    continue;
                }
                evidence = activityDetail(state, false, false, retrying);
            }
        }

        const std::string rowTitle = rowTitleOf(sessionID, state);
        const std::string rowCwd = state.cwd.value_or("");
        rows.push_back(AgentSession({
            .id = sessionID,
            .provider = std::string(providerName),
            .agentRole = state.lastRole,
            .threadSource = "transcript",
            .title = rowTitle,
            .cwd = rowCwd,
            .rolloutPath = transcript.transcript.path,
            .lastActivityAt = transcript.lastActivity,
            .evidence = evidence,
            .needsUserAttention = needsUser,
            .resourceUsage = index.engineResourceUsage(sessionID, transcript.engineKey),
            .runtimeProfile = profile,
            .backgroundTaskSummary = state.backgroundTaskSummary,
            .context = isSubagent ? std::nullopt : state.context,
        }));
        if (!withSubagents) continue;
        // Each pending subagent gets its own row with the id "<session>:<toolUseID>", taking the
        // profile from its meta file when one matched.
        for (const ClaudeSubagent& subagent : state.pendingSubagents) {
            std::optional<SessionRuntimeProfile> subagentProfile = subagent.runtimeProfile;
            if (auto it = subagentProfiles.find(subagent.toolUseID); it != subagentProfiles.end()) {
                subagentProfile = it->second;
            }
            rows.push_back(AgentSession({
                .id = sessionID + ":" + subagent.toolUseID,
                .provider = std::string(providerName),
                .parentID = sessionID,
                .agentRole = subagent.subagentType,
                .parentTitle = rowTitle,
                .threadSource = "subagent",
                .title = subagent.description ? firstLineTruncated(80, *subagent.description) : "Subagent",
                .cwd = rowCwd,
                .lastActivityAt = transcript.lastActivity,
                .evidence = "Claude subagent running",
                .needsUserAttention = false,
                .runtimeProfile = subagentProfile,
            }));
        }
    }

    // This runs after the loop because sessionsWithMainTranscript is complete only then. A session
    // with a main transcript gets no registry row, even if its transcript produced none.
    appendRegistryRows(registry, sessionsWithMainTranscript, index, rows);

    // 14. Latest first; for each id the first (latest) row survives.
    sortSessionsNewestFirst(rows);
    std::set<std::string> seen;
    std::vector<AgentSession> unique;
    unique.reserve(rows.size());
    for (auto& row : rows) {
        // Rows are sorted newest first, so the first row with each id is its latest. Later
        // duplicates, such as a second transcript of the same session, are dropped.
        if (seen.insert(row.id).second) unique.push_back(std::move(row));
    }

    // 15. The snapshot.
    std::optional<std::string> statusEvidence;
    // The status evidence is the newest row's, and stays absent when there are no rows or the
    // evidence text is empty.
    if (!unique.empty() && !unique.front().evidence.empty()) statusEvidence = unique.front().evidence;
    ProviderSnapshot snapshot = ProviderSnapshot::make(
        std::string(providerName), std::nullopt, std::move(statusEvidence), std::move(unique), staleCount, now, {});
    // Lists every session whose main transcript ended normally, whether or not it got a row.
    snapshot.finishedSessionIDs = std::move(finished);
    return snapshot;
}

} // namespace brindleaf
