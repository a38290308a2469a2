// How a Claude Code turn ended (normally, or stopped on an API error), the
// retries before it, the context in use, and sessions whose engine has ended:
// from the lines Claude Code 2.1.346 wrote against the loopback model stub
// (tests/data/agents), through the analysis and the whole scan.
#include "platform/ProcFsProcessTable.hpp"
#include "providers/claude/ClaudeStatusProvider.hpp"
#include "tests/providers/claude/ClaudeScanSupport.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace brindleaf;
using namespace brindleaf::claudefixtures;
using brindleaf::testing::ChildProcess;
using brindleaf::testing::TempDir;

namespace {

const std::string capturedSession = "0442e7ed-efd6-4d56-80b2-99e8242d9b77";

// Reads a fixture by name from tests/data/agents under BRINDLEAF_SOURCE_DIR, so these tests read
// the captured lines from the source tree and not from the build tree.
std::string captured(const std::string& name) {
    return brindleaf::testing::readFile(std::filesystem::path(BRINDLEAF_SOURCE_DIR) / "tests/data/agents" / name);
}

// The lines of a captured file; `last` drops all after the first `last` lines.
std::vector<std::string> lines(const std::string& text, size_t last = SIZE_MAX) {
    // With the default `last` every line is kept; with `last` of 2 on a five-line capture the loop
    // stops once two lines are held, so only the first two come back.
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && out.size() < last;) out.push_back(line);
    return out;
}

// Each line gets its own trailing newline, the last one included, so the text reads back as a
// JSONL transcript of those records in that order.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The captured 529 error record with other fields.
std::string errorRecord(const json& changes) {
    // The last line of the 529 capture is its error record; `update` replaces only top-level keys,
    // so {"apiErrorStatus": 500} changes the status and leaves the record's other fields as
    // captured.
    json record = json::parse(lines(captured("claude-529-overloaded.jsonl")).back());
    record.update(changes);
    return record.dump();
}

// querySource defaults to the main thread; the retry test passes "agent:custom" or
// "prompt_suggestion" to check that requests from other sources do not count as the main turn
// retrying.
std::string apiRequest(Date at, const std::string& source = "repl_main_thread") {
    return json{
        {"type", "api-request"}, {"sessionId", capturedSession}, {"timestamp", iso(at)}, {"querySource", source}}
        .dump();
}

// Parses the timestamp with the analyzer's own parser and dereferences the result, so it expects
// each record passed in to carry a readable timestamp.
Date timeOf(const std::string& line) {
    return *ClaudeTranscriptAnalyzer::parseTimestamp(json::parse(line)["timestamp"].get<std::string>());
}

// Each test gets its own ClaudeHome and project folder; transcripts go where the provider looks
// for the captured session, with a chosen modification time.
class ClaudeStop : public ::testing::Test {
protected:
    ClaudeHome home;
    const std::string cwd = home.workDir("claude-project");

    std::filesystem::path put(const std::string& text, Date modifiedAt, const std::string& session = capturedSession) {
        return home.write(home.projectDir(cwd) / (session + ".jsonl"), text, modifiedAt);
    }
    // A provider is built on every call and asked for the snapshot at the given `now`, so each
    // test sets the time itself and a scan sees the files as they are at that moment.
    ProviderSnapshot scan(Date now) const {
        ClaudeStatusProvider provider(home.config(), ownProcesses);
        return provider.snapshot(now);
    }
    // A registry file of `pid` for the captured session, with its start time when it runs.
    void registerEngine(pid_t pid, const std::string& status = "idle", Date changedAt = 0) const {
        // Both times are written in milliseconds: a changedAt of 1000 seconds becomes 1000000.
        json file = {{"pid", pid},       {"sessionId", capturedSession},  {"cwd", cwd},
                     {"status", status}, {"updatedAt", changedAt * 1000}, {"statusUpdatedAt", changedAt * 1000}};
        // procStart is added only when the process table reports start ticks for the pid; if it
        // reports none, the file is written without that key.
        if (auto ticks = ProcFsProcessTable().startTicks(pid)) file["procStart"] = std::to_string(*ticks);
        home.write(home.claudeHome() / "sessions" / (std::to_string(pid) + ".json"), file.dump());
    }
};

} // namespace

TEST(ClaudeTurnEnd, HowTheLastTurnEnded) {
    const auto overloaded = lines(captured("claude-529-overloaded.jsonl"));
    const auto normal = lines(captured("claude-normal-end.jsonl"));
    const auto turnEnd = normal.back();
    auto retried = normal;
    // Two api-request records go after the first two lines, one and two seconds after the second
    // line's time, so the reply that follows answers a retried turn.
    retried.insert(retried.begin() + 2, {apiRequest(timeOf(normal[1]) + 1), apiRequest(timeOf(normal[1]) + 2)});
    // The same 529 record marked as a sidechain, for the case where only a sub-agent hit the
    // error.
    auto sidechainError = json::parse(overloaded.back());
    sidechainError["isSidechain"] = true;
    struct Case {
        const char* what;
        std::string text;
        std::optional<SessionStopKind> kind;
        bool normalEnd;
        std::string message = "";
    };
    // An error followed by the turn's end clears the stop and counts as a normal end; an error
    // followed by a new prompt clears the stop without a normal end.
    const Case cases[] = {
        {"a normal end", captured("claude-normal-end.jsonl"), std::nullopt, true},
        {"529 after a tool call", captured("claude-529-overloaded.jsonl"), SessionStopKind::overloaded, false,
         "API Error: Repeated 529 Overloaded errors. The API is at capacity — this is usually temporary. Try again in "
         "a moment. If it persists, check your inference gateway (127.0.0.1:8080)."},
        {"429 after ten retries", captured("claude-429-rate-limit.jsonl"), SessionStopKind::rateLimit, false,
         "API Error: Request rejected (429) · This request would exceed the rate limit for your organization of 50 "
         "requests per minute."},
        {"a prompt too long", captured("claude-prompt-too-long.jsonl"), SessionStopKind::contextLimit, false,
         "Prompt is too long"},
        {"a 500", joined({errorRecord({{"apiErrorStatus", 500}, {"apiErrorType", "api_error"}})}),
         SessionStopKind::serverError, false},
        {"a 400", joined({errorRecord({{"apiErrorStatus", 400}, {"error", "invalid_request"}, {"apiErrorType", "x"}})}),
         SessionStopKind::requestError, false},
        {"an error, then the turn's end", joined({overloaded.back(), turnEnd}), std::nullopt, true},
        {"an error, then a new prompt", joined({overloaded.back(), normal[0]}), std::nullopt, false},
        {"retries, then a reply", joined(retried), std::nullopt, true},
        {"an error on a sidechain only", joined({normal[0], normal[2], sidechainError.dump()}), std::nullopt, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        const auto state = ClaudeTranscriptAnalyzer().parse(dir.write("t.jsonl", c.text).string());
        EXPECT_EQ(state.stop.has_value(), c.kind.has_value()) << c.what;
        EXPECT_EQ(state.endedNormally, c.normalEnd) << c.what;
        // Every case ends on a record that follows its last request, so none should read as still
        // retrying.
        EXPECT_FALSE(state.retryingSince) << c.what << ": nothing asked since the last record";
        // Whether a stop exists is already checked above; the kind and message are compared only
        // when both sides have one.
        if (!c.kind || !state.stop) continue;
        EXPECT_EQ(state.stop->kind, *c.kind) << c.what;
        EXPECT_FALSE(state.stop->resetsAt) << c.what << ": Claude writes no reset time";
        // The 500 and 400 cases leave the message empty, so only their kind is checked.
        if (!c.message.empty()) {
            EXPECT_EQ(state.stop->message, c.message) << c.what;
        }
    }
}

TEST(ClaudeTurnEnd, ContextOfTheLastReplyOverItsModelsWindow) {
    // A dated model name and a region-prefixed one both map to 200000 tokens; the [1m] suffix maps
    // to 1000000, and an unknown version or a name with extra words around it has no window.
    EXPECT_EQ(ClaudeTranscriptAnalyzer::contextWindow("claude-sonnet-4-5-20250929"), 200000);
    EXPECT_EQ(ClaudeTranscriptAnalyzer::contextWindow("us.anthropic.claude-opus-4-1-20250805-v1:0"), 200000);
    EXPECT_EQ(ClaudeTranscriptAnalyzer::contextWindow("claude-sonnet-4-5[1m]"), 1000000);
    EXPECT_FALSE(ClaudeTranscriptAnalyzer::contextWindow("claude-opus-5-5"));
    EXPECT_FALSE(ClaudeTranscriptAnalyzer::contextWindow("my-claude-opus-4-proxy"));

    TempDir dir;
    const auto analyze = [&](const Transcript& t) {
        return ClaudeTranscriptAnalyzer().parse(dir.write("t.jsonl", t.text()).string());
    };
    // One reply written as three lines, each with the same usage: counted once.
    const json usage = {{"input_tokens", 6},
                        {"cache_read_input_tokens", 21000},
                        {"cache_creation_input_tokens", 500},
                        {"output_tokens", 40}};
    Transcript t;
    t.prompt("go", 100);
    for (int block = 0; block < 3; ++block) {
        t.assistantBlock("msg_1", {{"type", "text"}, {"text", "part"}}, 101, "claude-sonnet-4-5-20250929",
                         {{"message",
                           {{"id", "msg_1"},
                            {"role", "assistant"},
                            {"model", "claude-sonnet-4-5-20250929"},
                            {"content", json::array({{{"type", "text"}, {"text", "part"}}})},
                            {"usage", usage}}}});
    }
    // Context is input plus cache reads plus cache writes, 6 + 21000 + 500 = 21506, without the 40
    // output tokens; the three lines share msg_1, so the total is not tripled to 64518.
    EXPECT_EQ(analyze(t).context, (SessionContextUsage{21506, 200000}));
    // The error's synthetic reply leaves the last real one standing.
    t.raw(errorRecord(json::object()));
    EXPECT_EQ(analyze(t).context, (SessionContextUsage{21506, 200000}));
    // A model not known: the tokens without a window; the captured stub model is one.
    const auto captured529 =
        ClaudeTranscriptAnalyzer().parse(dir.write("c.jsonl", captured("claude-529-overloaded.jsonl")).string());
    // The stub's model is not one the window table knows, so the 12 tokens come with no window.
    EXPECT_EQ(captured529.context, (SessionContextUsage{12, std::nullopt}));
}

TEST_F(ClaudeStop, AStopIsShownWhileItsEngineRunsAndTwoMinutesAfterItEnded) {
    const std::string text = captured("claude-529-overloaded.jsonl");
    const Date stoppedAt = timeOf(lines(text).back());
    put(text, stoppedAt);
    struct Case {
        const char* what;
        double after;
        bool shown;
    };
    // No engine: the 529 run of `claude -p` that has ended.
    for (const Case& c : {Case{"1:59 after", 119, true}, Case{"2:01 after", 121, false}}) {
        const auto snapshot = scan(stoppedAt + c.after);
        ASSERT_EQ(snapshot.activeSessions.size(), c.shown ? 1u : 0u) << c.what;
        // Even once the stop is no longer shown, the session is not reported as finished.
        EXPECT_TRUE(snapshot.finishedSessionIDs.empty()) << c.what;
        if (!c.shown) continue;
        const AgentSession& session = snapshot.activeSessions[0];
        EXPECT_EQ(session.evidence, "Claude Code stopped: the API is overloaded");
        EXPECT_TRUE(session.needsUserAttention);
        EXPECT_EQ(session.stop->kind, SessionStopKind::overloaded);
        EXPECT_EQ(session.context, (SessionContextUsage{12, std::nullopt}));
        EXPECT_EQ(snapshot.state, AgentRunState::complete);
    }
    // Its engine still runs (idle at its prompt): shown until the user acts.
    ChildProcess engine("/bin/sleep", {"claude", "60"}, cwd);
    // The registered engine is idle with its status dated at the stop, so an hour later the stop
    // is still shown.
    registerEngine(engine.pid(), "idle", stoppedAt);
    auto snapshot = scan(stoppedAt + 3600);
    ASSERT_EQ(snapshot.activeSessions.size(), 1u);
    EXPECT_EQ(snapshot.activeSessions[0].stop->kind, SessionStopKind::overloaded);
    // Killed since: two minutes from the files, whatever else runs in the folder.
    ChildProcess other("/bin/sleep", {"claude", "61"}, cwd);
    engine.kill();
    EXPECT_EQ(scan(stoppedAt + 119).activeSessions.size(), 1u);
    EXPECT_TRUE(scan(stoppedAt + 121).activeSessions.empty());
}

TEST_F(ClaudeStop, AnErrorOnlyInASubagentsTranscriptIsNoStop) {
    const std::string text = captured("claude-normal-end.jsonl");
    const Date endedAt = timeOf(lines(text).back());
    put(text, endedAt);
    auto error = json::parse(errorRecord(json::object()));
    error["isSidechain"] = true;
    // The error sits only in the sub-agent's own file under the session folder, written one second
    // after the main transcript's end.
    home.write(home.projectDir(cwd) / capturedSession / "subagents" / "agent-a1.jsonl", error.dump() + "\n",
               endedAt + 1);
    // Freshly written, the sub-agent's file reads as its work, never as a stop.
    for (const auto& session : scan(endedAt + 5).activeSessions) EXPECT_FALSE(session.isStopped()) << session.id;
    // Thirty seconds on, the session counts as finished: the sub-agent's error did not turn it
    // into a stop.
    const auto snapshot = scan(endedAt + 30);
    EXPECT_TRUE(snapshot.activeSessions.empty());
    EXPECT_EQ(snapshot.finishedSessionIDs, std::vector<std::string>{capturedSession});
}

TEST_F(ClaudeStop, ASessionWhoseRegisteredEngineEndedDoesNothing) {
    const Date now = wholeNow();
    // Killed while a tool call was open; another `claude` runs in its folder.
    Transcript t(capturedSession, cwd);
    t.prompt("migrate the database", now - 8)
        .toolUse("msg_1", "toolu_1", "Bash", {{"command", "make migrate"}}, now - 5);
    put(t.text(), now - 5);
    ChildProcess other("/bin/sleep", {"claude", "60"}, cwd);
    // With no registry file, the process running in the folder is enough for the session to be
    // shown.
    ASSERT_EQ(scan(now).activeSessions.size(), 1u) << "the engine in the folder should claim the session";
    {
        ChildProcess killed("/bin/sleep", {"claude", "62"}, cwd);
        // Once this process is registered as busy for the session, the open tool call is what the
        // scan reports.
        registerEngine(killed.pid(), "busy", now - 5);
        ASSERT_EQ(scan(now).activeSessions.at(0).evidence, "Claude transcript has pending tool use");
    }
    // Leaving the block destroys `killed`; the scan afterwards expects the session dropped
    // outright, not counted as stale or finished, even though `other` still runs in the folder.
    auto snapshot = scan(now);
    EXPECT_TRUE(snapshot.activeSessions.empty());
    EXPECT_EQ(snapshot.ignoredStaleSessions, 0);
    EXPECT_TRUE(snapshot.finishedSessionIDs.empty());
}

TEST_F(ClaudeStop, RepeatedRequestsWithoutAReplyReadAsRetryingAfterTwentySeconds) {
    const Date now = wholeNow();
    ChildProcess engine("/bin/sleep", {"claude", "60"}, cwd);
    struct Case {
        const char* what;
        std::vector<double> requests; // seconds before now
        const char* evidence;
    };
    // Retrying needs more than one main-thread request and the first of them more than 20 seconds
    // ago: 21 s qualifies, 19 s does not, and a single request 40 s old is still just awaiting a
    // reply.
    const Case cases[] = {
        {"one request, a long wait", {40}, "Claude turn awaiting assistant response"},
        {"retried for 21 s", {21, 20, 5}, "Claude turn retrying the API"},
        {"retried for 19 s", {19, 18, 5}, "Claude turn awaiting assistant response"},
        {"a sub-agent's requests", {40, 30}, "Claude turn awaiting assistant response"},
        {"a side request beside the main one", {40, 30}, "Claude turn awaiting assistant response"},
    };
    for (const Case& c : cases) {
        Transcript t(capturedSession, cwd);
        t.prompt("please answer", now - 45);
        const std::string what = c.what;
        // Every request of the sub-agent case uses the sub-agent source; the side-request case
        // starts on the main thread.
        const char* source = what.find("sub-agent") != std::string::npos ? "agent:custom" : "repl_main_thread";
        for (double before : c.requests) {
            t.raw(apiRequest(now - before, source));
            // After the first request the source switches, so only the first request comes from
            // the main thread and the second is a side request.
            if (what.find("side request") != std::string::npos) source = "prompt_suggestion";
        }
        // The transcript's modification time is that of its last request.
        put(t.text(), now - c.requests.back());
        // The same pid is registered on every pass, so each case rewrites the same registry file.
        registerEngine(engine.pid(), "busy", now - 45);
        const auto snapshot = scan(now);
        ASSERT_EQ(snapshot.activeSessions.size(), 1u) << c.what;
        EXPECT_EQ(snapshot.activeSessions[0].evidence, c.evidence) << c.what;
        // Neither waiting nor retrying asks anything of the user.
        EXPECT_FALSE(snapshot.activeSessions[0].needsUserAttention) << c.what;
    }
}

TEST_F(ClaudeStop, OfTwoLiveEnginesOnOneSessionTheNewerStatusWins) {
    const Date now = wholeNow();
    Transcript t(capturedSession, cwd);
    t.prompt("fix it", now - 5).assistantText("msg_1", "Done.", now - 4);
    put(t.text(), now - 4);
    ChildProcess first("/bin/sleep", {"claude", "60"}, cwd);
    ChildProcess second("/bin/sleep", {"claude", "61"}, cwd);
    // The two engines swap which status is dated later: when "waiting" is newer the session needs
    // attention, when "busy" is newer it does not.
    for (bool firstIsNewer : {true, false}) {
        registerEngine(first.pid(), "waiting", firstIsNewer ? now - 1 : now - 3);
        registerEngine(second.pid(), "busy", firstIsNewer ? now - 3 : now - 1);
        const auto snapshot = scan(now);
        ASSERT_EQ(snapshot.activeSessions.size(), 1u);
        EXPECT_EQ(snapshot.activeSessions[0].needsUserAttention, firstIsNewer) << firstIsNewer;
    }
}

TEST(ClaudeRegistryFile, NamesAProcessOnlyByAPidOfOneOrMore) {
    // Zero, a fraction and a negative pid are each rejected; a pid of 1 is the smallest accepted.
    for (const char* pid : {"0", "0.5", "-2"}) {
        EXPECT_FALSE(ClaudeSessionRegistryEntry::parse(std::string(R"({"pid":)") + pid + R"(,"sessionId":"s"})"))
            << pid;
    }
    EXPECT_TRUE(ClaudeSessionRegistryEntry::parse(R"({"pid":1,"sessionId":"s"})"));
}
