/*
 * Reads the end of a line-per-record JSON transcript and reduces it to a ClaudeTranscriptState
 * describing the session: ids, title, model and effort, open turns, pending tool calls and
 * sub-agents, background tasks, stops, context usage and retries. parse stats the file and hands
 * its size and modification time to readAndAnalyze, which reads the last maxBytes in 512 KiB
 * pieces; analyzeTail does the same for a tail already in memory. Both split the bytes into lines
 * with feedLines, which parses each line and passes it to one TranscriptPass. Records must arrive
 * in file order, because the pass keeps running state between them. finish is called once, after
 * the last line, to turn that state into the result.
 */
#include "providers/claude/ClaudeTranscriptAnalyzer.hpp"

#include "core/FileStat.hpp"
#include "core/SafeFileReader.hpp"
#include "core/TextUtils.hpp"
#include "core/TimestampParsing.hpp"
#include "core/TolerantJSON.hpp"
#include "providers/claude/ClaudeJSON.hpp"
#include "providers/claude/ClaudeTextScan.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace brindleaf {

using namespace claudejson;
using claudetext::contains;

ClaudeTranscriptAnalyzer::ClaudeTranscriptAnalyzer() : maxBytes_(defaultMaxBytes), cache_(cacheCapacity) {}

// Tries the primary ISO 8601 parser first and uses the fallback parser only when the first returns
// nothing.
std::optional<Date> ClaudeTranscriptAnalyzer::parseTimestamp(std::string_view text) {
    if (auto date = parseISO8601Timestamp(text)) return date;
    return parseISO8601Fallback(text);
}

// Reads at most `limit` bytes from the end of the file, or defaultMaxBytes when no limit is given,
// and yields nothing if the read fails.
std::optional<std::string> ClaudeTranscriptAnalyzer::readTail(const std::string& path, std::optional<uint64_t> limit) {
    auto tail = SafeFileReader::readTail(path, static_cast<std::size_t>(limit.value_or(defaultMaxBytes)));
    if (!tail) return std::nullopt;
    return std::move(tail->bytes);
}

// With no stat info, the known size is 0, so readAndAnalyze reads from offset 0 and stops at
// maxBytes or at end of file. The modification time then stays empty.
ClaudeTranscriptState ClaudeTranscriptAnalyzer::parse(const std::string& path, std::optional<uint64_t> maxBytes) const {
    const std::optional<FileStat::Info> info = FileStat::info(path);
    return readAndAnalyze(path, maxBytes.value_or(maxBytes_),
                          info ? std::optional<Date>(info->modifiedAt) : std::nullopt, info ? info->size : 0);
}

namespace {

// A record with no "type" field counts as a conversation record, as do "user", "assistant" and
// "system".
bool isConversationType(std::optional<std::string_view> type) {
    return !type || *type == "user" || *type == "assistant" || *type == "system";
}

// The working values of one pass over a tail.
class TranscriptPass {
public:
    // modifiedAt is used only by finish, as lastEventAt when no activity record carried a
    // timestamp.
    explicit TranscriptPass(std::optional<Date> modifiedAt) : modifiedAt_(modifiedAt) {}

    void record(object rec);
    ClaudeTranscriptState finish();

private:
    using Analyzer = ClaudeTranscriptAnalyzer;

    void mainChain(object rec, std::optional<std::string_view> eventRole, std::optional<Date> timestamp,
                   bool isActivity);
    void userRecord(object rec, Analyzer::Content content, Analyzer::UserTextKind kind, std::optional<Date> timestamp);
    void sidechain(object rec);
    void apiRequest(object rec, std::optional<Date> timestamp);
    void assistantRecord(object rec, object message, Analyzer::Content content, std::optional<Date> timestamp);
    void systemRecord(object rec);
    // The user (or a tool's answer) took the turn on: a stop before it is over.
    void turnWentOn() {
        state_.stop.reset();
        state_.stoppedAt.reset();
        endedNormally_ = false;
    }
    void toolUse(object block, std::optional<Date> timestamp);
    void toolResult(object block, std::optional<Date> timestamp);
    // Only the pending sets and the sub-agent map are cleared. The per-tool id sets and target
    // maps are kept, so toolResult can still recognise the call after forgetting it.
    void forgetToolUse(const std::string& id) {
        pendingToolUseIDs_.erase(id);
        subagentsByToolUseID_.erase(id);
        pendingUserChoiceIDs_.erase(id);
    }

    // Only a record with a "toolUseResult" key names a settled call. "toolUseID" is preferred, and
    // "tool_use_id" is the fallback.
    static std::optional<std::string_view> recordResultID(object rec) {
        if (!hasKey(rec, "toolUseResult")) return std::nullopt;
        if (auto id = nonEmptyText(rec, "toolUseID")) return id;
        return nonEmptyText(rec, "tool_use_id");
    }

    std::optional<Date> modifiedAt_;
    ClaudeTranscriptState state_;
    std::optional<Date> lastEventAt_;

    // Model and effort are tracked separately for the main chain and the sidechain, and the last
    // value seen wins; finish turns each pair into a runtime profile.
    std::optional<std::string> mainModel_, mainEffort_, sideModel_, sideEffort_;
    std::optional<Date> openTurnStartedAt_;
    bool lastUserInterrupted_ = false;
    bool lastUserWasCommandOutput_ = false;
    std::optional<std::string> lastSidechainRole_;
    bool sidechainLastUserInterrupted_ = false;
    // Ids of tool calls still waiting for their results, for the main chain, the sidechain and the
    // user-choice tools respectively.
    std::unordered_set<std::string> pendingToolUseIDs_, sidechainPendingToolUseIDs_, pendingUserChoiceIDs_;
    std::unordered_map<std::string, ClaudeSubagent> subagentsByToolUseID_;
    // Launch order of sub-agent calls. It can repeat an id when the same id is launched again
    // after its answer, which is why finish removes duplicates.
    std::vector<std::string> subagentOrder_;
    std::unordered_set<std::string> backgroundBashToolUseIDs_, agentLaunchToolUseIDs_, monitorToolUseIDs_;
    std::unordered_map<std::string, std::string> sendMessageTargets_, taskStopTargets_;
    // Timestamp and summary of the newest background Bash launch. An older launch seen later does
    // not replace it.
    std::optional<std::pair<Date, std::string>> latestBackgroundLaunch_;
    bool endedNormally_ = false;
    int requestsSinceReply_ = 0; // API requests of the main chain since its last record with a role
    std::optional<Date> firstRequestAt_;
    bool requestAsksForLongContext_ = false; // the last request carried the long-context beta
};

// Records are handled strictly in file order: header fields first, then api-request lines, then
// conversation records split by chain.
void TranscriptPass::record(object rec) {
    // 1. Session id and working directory: the first ones in the tail.
    if (!state_.sessionID) {
        // Only the first non-empty session id in the tail is kept. "sessionId" is checked before
        // "session_id".
        auto id = nonEmptyText(rec, "sessionId");
        if (!id) id = nonEmptyText(rec, "session_id");
        if (id) state_.sessionID = std::string(*id);
    }
    if (!state_.cwd) {
        if (auto cwd = nonEmptyText(rec, "cwd")) state_.cwd = std::string(*cwd);
    }
    // 2.-5. Model and effort of the chain the record belongs to.
    const bool isSidechain = isTrue(rec, "isSidechain");
    auto effort = nonEmptyText(rec, "perTurnEffort");
    if (!effort) effort = nonEmptyText(rec, "effort");
    auto message = objectField(rec, "message");
    std::optional<std::string_view> model;
    // Model names come only from assistant messages that are not API-error messages. A
    // "<synthetic>" model is dropped so that it never overwrites the real one.
    if (message && nonEmptyText(*message, "role") == std::optional<std::string_view>("assistant") &&
        !isTrue(rec, "isApiErrorMessage")) {
        model = nonEmptyText(*message, "model");
        if (model == std::optional<std::string_view>("<synthetic>")) model.reset();
    }
    if (effort) (isSidechain ? sideEffort_ : mainEffort_) = std::string(*effort);
    if (model) (isSidechain ? sideModel_ : mainModel_) = std::string(*model);
    // 6. Titles the engine generated.
    const auto type = nonEmptyText(rec, "type");
    if (type == std::optional<std::string_view>("ai-title")) {
        if (auto aiTitle = nonEmptyText(rec, "aiTitle")) state_.aiTitle = std::string(*aiTitle);
    }
    // 7. Timestamp.
    std::optional<Date> timestamp;
    if (auto text = nonEmptyText(rec, "timestamp")) timestamp = Analyzer::parseTimestamp(*text);

    // One line per request the engine sends (each retry too); the sub-agents' ones are theirs.
    if (type == std::optional<std::string_view>("api-request")) {
        // An api-request line never reaches the conversation handling, and only main-chain
        // requests are counted.
        if (!isSidechain) apiRequest(rec, timestamp);
        return;
    }
    // Bookkeeping records (request blobs and the like) carry a "message" with a
    // role without being a conversation turn; they end here.
    if (!isConversationType(textField(rec, "type"))) return;

    // 8.-9. Activity.
    bool isActivity = message && hasKey(*message, "role");
    // A message with a role counts as activity unless its origin marks it as a task notification.
    // Only activity moves lastEventAt_ forward.
    if (isActivity) {
        if (auto origin = objectField(rec, "origin");
            origin && textField(*origin, "kind") == std::optional<std::string_view>("task-notification"))
            isActivity = false;
    }
    // lastEventAt_ only moves forward, so an out-of-order older timestamp leaves it unchanged.
    if (isActivity && timestamp && (!lastEventAt_ || *timestamp > *lastEventAt_)) lastEventAt_ = timestamp;

    if (isSidechain) {
        sidechain(rec);
    } else {
        mainChain(rec, Analyzer::eventRole(rec), timestamp, isActivity);
    }
}

void TranscriptPass::mainChain(object rec, std::optional<std::string_view> eventRole, std::optional<Date> timestamp,
                               bool isActivity) {
    // eventRole (from the analyzer) drives lastRole and the meaningful-turn flag, while the
    // message role drives turn closing and reply counting.
    if (eventRole) {
        state_.lastRole = std::string(*eventRole);
        state_.hasMeaningfulTurn = true;
    }
    const auto role = Analyzer::messageRole(rec);
    const auto content = Analyzer::messageContent(rec);
    // Any record with a message role counts as a reply and resets the retry count. For example,
    // two api-request lines followed by an assistant record bring it from 2 back to 0.
    if (role) requestsSinceReply_ = 0;
    if (role == std::optional<std::string_view>("assistant")) {
        if (auto message = objectField(rec, "message")) assistantRecord(rec, *message, content, timestamp);
    } else if (!role && textField(rec, "type") == std::optional<std::string_view>("system")) {
        systemRecord(rec);
    }
    const auto kind = Analyzer::userTextKind(content);
    // Compact summaries and local-command caveats are neither prompts nor title sources.
    const bool skipped = isTrue(rec, "isCompactSummary") || kind == Analyzer::UserTextKind::localCommandCaveat;

    if (role) {
        if (*role != "user") {
            // Any non-user role, assistant or system, closes the open turn.
            state_.hasOpenTurn = false;
            state_.lastConversationRole = std::string(*role);
        } else if (!skipped) {
            userRecord(rec, content, kind, timestamp);
        }
    }
    if (!state_.title && eventRole == std::optional<std::string_view>("user") && !skipped &&
        kind == Analyzer::UserTextKind::plainText) {
        // The title comes from the first plain-text user event in the tail: its first line, cut to
        // 80.
        if (auto text = Analyzer::firstText(content)) state_.title = firstLineTruncated(80, *text);
    }
    for (object block : Analyzer::contentBlocks(content)) {
        const auto blockType = textField(block, "type");
        if (blockType == std::optional<std::string_view>("tool_use")) {
            toolUse(block, timestamp);
        } else if (blockType == std::optional<std::string_view>("tool_result")) {
            toolResult(block, timestamp);
        }
    }
    // Results reported at record level settle their call just as tool_result blocks do.
    if (auto id = recordResultID(rec)) forgetToolUse(std::string(*id));
    if (isActivity) state_.endsWithSidechainActivity = false;
}

// The order of the checks decides the outcome: local-command output first, then interrupts, tool
// results, scheduled wake-ups, and finally a real prompt.
void TranscriptPass::userRecord(object rec, Analyzer::Content content, Analyzer::UserTextKind kind,
                                std::optional<Date> timestamp) {
    bool isTaskNotification = false;
    if (auto origin = objectField(rec, "origin")) {
        isTaskNotification = textField(*origin, "kind") == std::optional<std::string_view>("task-notification");
    }
    if (!isTaskNotification) {
        if (auto text = asText(content)) isTaskNotification = contains(*text, "<task-notification>");
    }
    // Each settled task id leaves the pending set. The settled map keeps the latest timestamp seen
    // for that id.
    for (const std::string& id : Analyzer::settledTaskNotificationIDs(content)) {
        state_.pendingBackgroundTasks.erase(id);
        if (timestamp) {
            auto [it, inserted] = state_.settledBackgroundTasks.try_emplace(id, *timestamp);
            if (!inserted && *timestamp > it->second) it->second = *timestamp;
        }
    }
    const bool isInterrupt = Analyzer::containsInterruptMarker(content);
    state_.lastConversationRole = "user";

    // Local command output closes the turn without starting a new one. finish relies on the
    // last-user flags set here.
    if (kind == Analyzer::UserTextKind::localCommandOutput) {
        state_.hasOpenTurn = false;
        if (isInterrupt) state_.tailSawInterrupt = true;
        lastUserWasCommandOutput_ = true;
        lastUserInterrupted_ = isInterrupt;
        return;
    }
    if (isInterrupt) {
        turnWentOn();
        state_.scheduledWakeupAt.reset();
        state_.tailSawInterrupt = true;
        // An interrupt keeps the open turn only when it comes no more than 5.0 after that turn
        // started. If either timestamp is missing, hasOpenTurn is left as it was.
        if (openTurnStartedAt_ && timestamp && !(*timestamp - *openTurnStartedAt_ <= 5.0)) state_.hasOpenTurn = false;
        lastUserWasCommandOutput_ = false;
        lastUserInterrupted_ = true;
        return;
    }
    if (Analyzer::hasToolResult(content)) turnWentOn();
    // The wake-up time is the record's timestamp plus the delay, or the last activity time plus
    // the delay when the record has none. For example, timestamp T with delay d gives T + d. If
    // neither time is known, the wake-up is cleared.
    if (auto delay = Analyzer::scheduledWakeupDelay(content)) {
        const std::optional<Date> base = timestamp ? timestamp : lastEventAt_;
        state_.scheduledWakeupAt = base ? std::optional<Date>(*base + *delay) : std::nullopt;
        lastUserWasCommandOutput_ = false;
        lastUserInterrupted_ = false;
        return;
    }
    if (Analyzer::hasToolResult(content)) {
        lastUserWasCommandOutput_ = false;
        lastUserInterrupted_ = false;
        return;
    }
    // A prompt.
    state_.scheduledWakeupAt.reset();
    if (!isTaskNotification) {
        turnWentOn();
        openTurnStartedAt_ = timestamp;
        state_.hasOpenTurn = true;
    }
    lastUserWasCommandOutput_ = false;
    lastUserInterrupted_ = false;
}

// Sidechain records are tracked more loosely: only the last role, the interrupt flag of the last
// user message, and pending tool ids.
void TranscriptPass::sidechain(object rec) {
    const auto content = Analyzer::messageContent(rec);
    if (auto role = Analyzer::messageRole(rec)) {
        lastSidechainRole_ = std::string(*role);
        if (*role == "user") sidechainLastUserInterrupted_ = Analyzer::containsInterruptMarker(content);
    }
    for (object block : Analyzer::contentBlocks(content)) {
        const auto blockType = textField(block, "type");
        if (blockType == std::optional<std::string_view>("tool_use")) {
            if (auto id = nonEmptyText(block, "id")) sidechainPendingToolUseIDs_.emplace(*id);
        } else if (blockType == std::optional<std::string_view>("tool_result")) {
            if (auto id = nonEmptyText(block, "tool_use_id")) sidechainPendingToolUseIDs_.erase(std::string(*id));
        }
    }
    if (auto id = recordResultID(rec)) sidechainPendingToolUseIDs_.erase(std::string(*id));
    // Stays true until a main-chain activity record clears it in mainChain.
    state_.endsWithSidechainActivity = true;
}

void TranscriptPass::apiRequest(object rec, std::optional<Date> timestamp) {
    // The main thread's requests only (interactive or a print-mode run):
    // sub-agents and the engine's side requests (titles, suggestions) ask on their own.
    if (auto source = nonEmptyText(rec, "querySource");
        source && source->substr(0, 16) != "repl_main_thread" && source->substr(0, 3) != "sdk")
        return;
    // The first request after a reply records its timestamp. A second one without a reply in
    // between makes finish report retryingSince with that first time.
    if (requestsSinceReply_++ == 0) firstRequestAt_ = timestamp;
    // Reset before the betas are read, so a request without betas, or with an unreadable array,
    // never asks for the long context.
    requestAsksForLongContext_ = false;
    auto params = objectField(rec, "params");
    simdjson::dom::array betas;
    if (!params || !field(*params, "betas") || field(*params, "betas")->get_array().get(betas) != simdjson::SUCCESS)
        return;
    for (element beta : betas) {
        // Any beta whose name starts with "context-1m" marks the request as asking for the long
        // context.
        if (auto name = asText(beta); name && name->substr(0, 10) == "context-1m") requestAsksForLongContext_ = true;
    }
}

void TranscriptPass::assistantRecord(object rec, object message, Analyzer::Content content,
                                     std::optional<Date> timestamp) {
    // An API-error stop returns early, so that record's usage never updates the context.
    if (auto stop = Analyzer::apiErrorStop(rec)) {
        state_.stop = std::move(stop);
        state_.stoppedAt = timestamp;
        endedNormally_ = false;
        return;
    }
    state_.stop.reset();
    state_.stoppedAt.reset();
    // A reply that calls no tool ends the turn, unless a later record goes on.
    bool callsTool = textField(message, "stop_reason") == std::optional<std::string_view>("tool_use");
    for (object block : Analyzer::contentBlocks(content)) {
        if (textField(block, "type") == std::optional<std::string_view>("tool_use")) callsTool = true;
    }
    // A reply whose stop_reason is tool_use, or that has any tool_use block, does not end the
    // turn.
    endedNormally_ = !callsTool;
    // Its context: the usage repeats on each line of the reply, so the last line's stands alone.
    const auto model = nonEmptyText(message, "model");
    if (!model || *model == "<synthetic>") return;
    auto usage = objectField(message, "usage");
    if (!usage) return;
    int64_t used = 0;
    bool any = false;
    // Negative, missing or non-integer counts are skipped. For example, input 1000, cache read
    // 20000 and cache creation 500 give 21500 used. When none of the three is usable, the context
    // is not updated.
    for (std::string_view key : {"input_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"}) {
        int64_t tokens;
        auto value = field(*usage, key);
        if (!value || value->get_int64().get(tokens) != simdjson::SUCCESS || tokens < 0) continue;
        used += tokens;
        any = true;
    }
    if (!any) return;
    SessionContextUsage context{used, std::nullopt};
    const auto requested = nonEmptyText(rec, "requestedModel");
    // The long window applies when the last main-chain request carried the beta or when
    // requestedModel contains "[1m]". Otherwise the window is looked up from the reply's model.
    if (requestAsksForLongContext_ || (requested && requested->find("[1m]") != std::string_view::npos)) {
        context.windowTokens = Analyzer::longContextWindow;
    } else {
        context.windowTokens = Analyzer::contextWindow(*model);
    }
    state_.context = context;
}

void TranscriptPass::systemRecord(object rec) {
    const auto subtype = textField(rec, "subtype");
    if (subtype == std::optional<std::string_view>("turn_duration")) {
        // The engine ended the turn: whatever failed in it was got over.
        state_.stop.reset();
        state_.stoppedAt.reset();
        // A turn_duration record overrides an earlier API-error stop and marks the turn as ended
        // normally.
        endedNormally_ = true;
    } else if (subtype == std::optional<std::string_view>("compact_boundary")) {
        turnWentOn();
    }
}

void TranscriptPass::toolUse(object block, std::optional<Date> timestamp) {
    auto idText = nonEmptyText(block, "id");
    if (!idText) return;
    std::string id(*idText);
    // Every call with an id is pending, whether or not it has a name. The name decides only the
    // extra tracking below.
    pendingToolUseIDs_.insert(id);
    auto name = textField(block, "name");
    if (!name) return;
    auto input = objectField(block, "input");
    if (*name == "AskUserQuestion" || *name == "ExitPlanMode") {
        pendingUserChoiceIDs_.insert(id);
    } else if (*name == "Task" || *name == "Agent") {
        // An id is appended to the order only when it is not already in the map. After its answer
        // removes it from the map, a relaunch appends it again.
        if (!subagentsByToolUseID_.count(id)) subagentOrder_.push_back(id);
        ClaudeSubagent subagent;
        subagent.toolUseID = id;
        if (input) {
            if (auto description = nonEmptyText(*input, "description"))
                subagent.description = std::string(*description);
            if (auto type = nonEmptyText(*input, "subagent_type")) subagent.subagentType = std::string(*type);
            subagent.runtimeProfile = Analyzer::runtimeProfile(*input);
        }
        subagentsByToolUseID_[id] = std::move(subagent);
        agentLaunchToolUseIDs_.insert(id);
    } else if (*name == "Bash") {
        if (!input) return;
        if (isTrue(*input, "run_in_background")) backgroundBashToolUseIDs_.insert(id);
        auto summary = Analyzer::backgroundLaunchDescription(*input);
        // Launches with equal timestamps replace each other, so the later line wins. One with an
        // earlier timestamp than the stored launch is ignored.
        if (summary && timestamp && !(latestBackgroundLaunch_ && latestBackgroundLaunch_->first > *timestamp)) {
            latestBackgroundLaunch_ = std::make_pair(*timestamp, std::move(*summary));
        }
    } else if (*name == "SendMessage") {
        if (!input) return;
        auto target = nonEmptyText(*input, "to");
        if (!target) target = nonEmptyText(*input, "agent_id");
        if (target) sendMessageTargets_[id] = std::string(*target);
    } else if (*name == "Monitor") {
        monitorToolUseIDs_.insert(id);
    } else if (*name == "TaskStop") {
        if (!input) return;
        auto target = nonEmptyText(*input, "task_id");
        if (!target) target = nonEmptyText(*input, "shell_id");
        if (target) taskStopTargets_[id] = std::string(*target);
    }
}

void TranscriptPass::toolResult(object block, std::optional<Date> timestamp) {
    auto idText = nonEmptyText(block, "tool_use_id");
    if (!idText) return;
    const std::string id(*idText);
    // The result text is joined once and reused by every check below. forgetToolUse runs before
    // them, and the checks still work because they use the id sets that it leaves alone.
    const std::string text = Analyzer::joinedText(field(block, "content"));
    forgetToolUse(id);
    // A background Bash result that names a task id adds that task as pending, from the result's
    // timestamp, and marks it as a local process. Without a timestamp nothing is recorded.
    if (backgroundBashToolUseIDs_.count(id)) {
        if (auto taskID = Analyzer::backgroundTaskID(text); taskID && timestamp) {
            state_.pendingBackgroundTasks[*taskID] = *timestamp;
            state_.localProcessTaskIDs.insert(*taskID);
        }
    }
    // An agent launch adds its task only when the result says the agent was launched
    // asynchronously.
    if (agentLaunchToolUseIDs_.count(id) && contains(text, "Async agent launched")) {
        if (auto agentID = Analyzer::asyncAgentID(text); agentID && timestamp) {
            state_.pendingBackgroundTasks[*agentID] = *timestamp;
        }
    }
    // A message to an agent marks its target as pending when the result says it runs in the
    // background and will notify.
    if (auto it = sendMessageTargets_.find(id);
        it != sendMessageTargets_.end() && contains(text, "in the background") && contains(text, "notified")) {
        if (timestamp) state_.pendingBackgroundTasks[it->second] = *timestamp;
    }
    if (monitorToolUseIDs_.count(id)) {
        if (auto taskID = Analyzer::monitorTaskID(text); taskID && timestamp) {
            state_.pendingBackgroundTasks[*taskID] = *timestamp;
            state_.localProcessTaskIDs.insert(*taskID);
        }
    }
    // A successful stop moves the target from pending to settled at this result's time.
    if (auto it = taskStopTargets_.find(id);
        it != taskStopTargets_.end() && contains(text, "Successfully stopped task") && timestamp) {
        state_.pendingBackgroundTasks.erase(it->second);
        state_.settledBackgroundTasks[it->second] = *timestamp;
    }
}

ClaudeTranscriptState TranscriptPass::finish() {
    // With no timestamped activity, the file's modification time is used instead.
    state_.lastEventAt = lastEventAt_ ? lastEventAt_ : modifiedAt_;
    state_.runtimeProfile = makeRuntimeProfile(mainModel_, mainEffort_, SessionRuntimeProfileSource::claudeTranscript);
    state_.sidechainRuntimeProfile =
        makeRuntimeProfile(sideModel_, sideEffort_, SessionRuntimeProfileSource::claudeTranscript);
    // After a final user record: if it was an interrupt, the turn stays as userRecord left it.
    // Otherwise the turn is open unless that record was local command output.
    if (state_.lastConversationRole == std::optional<std::string>("user")) {
        state_.hasOpenTurn =
            lastUserInterrupted_ ? state_.hasOpenTurn : (state_.hasOpenTurn || !lastUserWasCommandOutput_);
    }
    state_.sidechainHasOpenTurn =
        lastSidechainRole_ == std::optional<std::string>("user") && !sidechainLastUserInterrupted_;
    state_.hasPendingToolUse = !pendingToolUseIDs_.empty();
    state_.sidechainHasPendingToolUse = !sidechainPendingToolUseIDs_.empty();
    state_.hasPendingUserChoice = !pendingUserChoiceIDs_.empty();
    std::unordered_set<std::string> listed; // an id launched again after its answer is listed once
    // Only sub-agents whose launch is still unanswered remain in the map, so only those are
    // listed, in launch order and once each.
    for (const std::string& id : subagentOrder_) {
        if (auto it = subagentsByToolUseID_.find(id); it != subagentsByToolUseID_.end() && listed.insert(id).second) {
            state_.pendingSubagents.push_back(it->second);
        }
    }
    if (latestBackgroundLaunch_) state_.backgroundTaskSummary = latestBackgroundLaunch_->second;
    // A normal end needs an ending reply or turn_duration, no stop, no open turn and no pending
    // tool call.
    state_.endedNormally = endedNormally_ && !state_.stop && !state_.hasOpenTurn && !state_.hasPendingToolUse;
    // For example, three requests with no reply between them give retryingSince = the first
    // request's timestamp. A single request gives nothing.
    if (requestsSinceReply_ >= 2) state_.retryingSince = firstRequestAt_;
    return std::move(state_);
}

} // namespace

namespace {

// Parses every complete line of [begin, begin + length) and returns where the
// unfinished last line starts (length when the bytes end with a line feed).
// With `final`, the unfinished last line is parsed too. SIMDJSON_PADDING
// readable bytes must follow `length`.
size_t feedLines(TranscriptPass& pass, simdjson::dom::parser& parser, const char* begin, size_t length, bool final) {
    // Lines are split on '\n'. An empty line, such as one between two line feeds, is skipped.
    const char* const end = begin + length;
    const char* lineStart = begin;
    while (lineStart < end) {
        const char* newline =
            static_cast<const char*>(std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart)));
        // Without `final`, a line with no line feed is left unparsed for the caller to complete.
        if (!newline && !final) break;
        const char* lineEnd = newline ? newline : end;
        const size_t lineLength = static_cast<size_t>(lineEnd - lineStart);
        if (lineLength > 0) {
            object rec;
            // Lines that fail to parse as objects are dropped, except that a UTF-8 error gets one
            // retry on a repaired copy. This includes a first line cut off by the tail offset.
            auto error = TolerantJSON::parse(parser, lineStart, lineLength, true).get_object().get(rec);
            if (error == simdjson::UTF8_ERROR) {
                const simdjson::padded_string repaired(repairUTF8(std::string_view(lineStart, lineLength)));
                if (TolerantJSON::parse(parser, repaired).get_object().get(rec) == simdjson::SUCCESS) pass.record(rec);
            } else if (error == simdjson::SUCCESS) {
                pass.record(rec);
            }
        }
        // Past the last line feed, lineStart becomes end + 1 when `final` consumed an unterminated
        // line. The return below maps that to length.
        lineStart = lineEnd + 1;
    }
    // For example, "a\nbc" with final false parses "a" and returns 2, so "bc" is carried. With
    // final true, both lines are parsed and it returns 4.
    return lineStart >= end ? length : static_cast<size_t>(lineStart - begin);
}

// Bytes requested per read in readAndAnalyze; four times this is the size above which the shared
// buffer is released.
constexpr size_t readChunkBytes = 512 * 1024;

} // namespace

ClaudeTranscriptState ClaudeTranscriptAnalyzer::analyzeTail(std::string_view tail, std::optional<Date> modifiedAt) {
    TranscriptPass pass(modifiedAt);
    // An empty tail still goes through finish, so lastEventAt falls back to modifiedAt.
    if (tail.empty()) return pass.finish();
    // One padded copy; each line is parsed in place.
    const simdjson::padded_string buffer(tail);
    simdjson::dom::parser parser;
    feedLines(pass, parser, buffer.data(), buffer.size(), true);
    return pass.finish();
}

ClaudeTranscriptState ClaudeTranscriptAnalyzer::readAndAnalyze(const std::string& path, uint64_t maxBytes,
                                                               std::optional<Date> modifiedAt, uint64_t knownSize) {
    // The tail is read piece by piece into a buffer this thread keeps, so a
    // large tail costs no large allocation; a line cut by a piece boundary is
    // carried to the front of the buffer and completed by the next piece.
    thread_local std::vector<char> buffer;
    TranscriptPass pass(modifiedAt);
    simdjson::dom::parser parser;
    // Starts maxBytes before the end. For example, a 10 MB file with a 2 MB limit starts at 8 MB.
    // A file no larger than the limit is read from offset 0.
    uint64_t offset = knownSize > maxBytes ? knownSize - maxBytes : 0;
    uint64_t remaining = maxBytes;
    size_t carried = 0;
    bool readAnything = false;
    while (remaining > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(readChunkBytes, remaining));
        // The buffer only grows. It must hold the carried partial line, the new piece and the
        // padding that the parser reads past the data.
        if (buffer.size() < carried + want + simdjson::SIMDJSON_PADDING)
            buffer.resize(carried + want + simdjson::SIMDJSON_PADDING);
        const auto range = SafeFileReader::readRange(path, offset, want, buffer.data() + carried);
        if (!range) {
            // A failed first read yields an empty state with only lastEventAt set. A later failure
            // keeps what was parsed and finishes with it.
            if (!readAnything) {
                ClaudeTranscriptState empty;
                empty.lastEventAt = modifiedAt;
                return empty;
            }
            break;
        }
        readAnything = true;
        // Zero bytes means the file ended before maxBytes were read.
        if (range->bytesRead == 0) break;
        offset += range->bytesRead;
        remaining -= range->bytesRead;
        const size_t filled = carried + range->bytesRead;
        // New bytes land right after the carried line, so feedLines sees that line whole once its
        // line feed arrives.
        const size_t consumed = feedLines(pass, parser, buffer.data(), filled, false);
        carried = filled - consumed;
        // When consumed is 0, the partial line already starts at the front and nothing is moved.
        if (carried > 0 && consumed > 0) std::memmove(buffer.data(), buffer.data() + consumed, carried);
    }
    // What remains after the last read has no line feed and is parsed as a final line.
    if (carried > 0) feedLines(pass, parser, buffer.data(), carried, true);
    // A buffer grown for one very long line is not kept.
    if (buffer.size() > 4 * readChunkBytes) std::vector<char>().swap(buffer);
    return pass.finish();
}

} // namespace brindleaf
