/*
 * Exercises the Claude transcript analyzer end to end and through its static accessors. The
 * fixture writes JSONL built with the Transcript helper into a temporary file, sets the file time
 * to T0 + 1000, and passes the path to parse, so each test can compare the resulting
 * ClaudeTranscriptState field by field. Several tests grow one Transcript and analyze it again
 * after each step, to check how later records revise earlier conclusions such as an open turn, a
 * pending tool use or a background task. The accessor tests parse small JSON literals with
 * simdjson through Doc and call the analyzer's static functions directly.
 */
#include "providers/claude/ClaudeTranscriptAnalyzer.hpp"
#include "tests/providers/claude/ClaudeFixtures.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;
using namespace brindleaf::claudefixtures;
using brindleaf::testing::setFileTime;
using brindleaf::testing::TempDir;

namespace {

// Base timestamp: every record time below is T0 plus a few seconds, so expected values such as
// lastEventAt read as offsets from it.
constexpr Date T0 = 1796000000; // 2026-11-29T…Z

class TranscriptAnalysis : public ::testing::Test {
protected:
    // Rewrites the same t.jsonl on every call, so a test can analyze a transcript again after
    // adding records. The file time T0 + 1000 is what an empty or unparseable file reports as
    // lastEventAt.
    ClaudeTranscriptState analyze(const std::string& contents, std::optional<uint64_t> maxBytes = std::nullopt) {
        const auto path = dir.write("t.jsonl", contents);
        setFileTime(path, T0 + 1000);
        // maxBytes is passed through unchanged; the tail test uses it to make parse read only the
        // end of the file.
        return analyzer.parse(path.string(), maxBytes);
    }
    TempDir dir;
    ClaudeTranscriptAnalyzer analyzer;
};

// The run_in_background flag is what the background tests vary; description feeds
// backgroundTaskSummary.
json bashInput(const std::string& command, const std::string& description, bool background) {
    return {{"command", command}, {"description", description}, {"run_in_background", background}};
}

} // namespace

// Each of these files yields a default state except lastEventAt, which falls back to the file
// time. The third case holds a cut-off line tail, an array and a bare number, and none of these is
// an object record.
TEST_F(TranscriptAnalysis, EmptyUnreadableAndFragmentOnlyFilesGiveTheEmptyState) {
    for (const std::string& contents : {std::string(), std::string("\n\n   \n"), std::string("ol\"}}\n[1,2]\n42\n")}) {
        const auto state = analyze(contents);
        ClaudeTranscriptState expected;
        expected.lastEventAt = T0 + 1000;
        EXPECT_EQ(state, expected) << contents;
    }
    // A missing file has no file time to fall back on, so even lastEventAt keeps its default.
    const auto missing = analyzer.parse((dir / "missing.jsonl").string());
    EXPECT_EQ(missing, ClaudeTranscriptState());
}

TEST_F(TranscriptAnalysis, PromptAnsweredOverSeveralBlockLinesClosesTheTurn) {
    Transcript t;
    // Only the first line of the prompt becomes the title. The noise records at T0 + 1 and T0 + 9
    // do not move lastEventAt, which ends at T0 + 4.
    t.noise(T0).prompt("Fix the login bug\nsecond line", T0 + 1).noise(T0 + 1);
    t.assistantBlock("msg_01", {{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "x"}}, T0 + 2);
    t.assistantText("msg_01", "Looking at it.", T0 + 3);
    // A thinking block and partial text under msg_01 already count as an answer, so the turn is
    // closed before the final text arrives.
    auto open = analyze(t.text());
    EXPECT_FALSE(open.hasOpenTurn); // the assistant is answering
    t.assistantText("msg_01", "Done.", T0 + 4).noise(T0 + 9);
    const auto state = analyze(t.text());
    // These identity values come from the default-constructed Transcript's records.
    EXPECT_EQ(state.sessionID, "5f0c6a1e-0000-4000-8000-000000000001");
    EXPECT_EQ(state.cwd, "/home/dev/projects/shop");
    EXPECT_EQ(state.title, "Fix the login bug");
    EXPECT_FALSE(state.hasOpenTurn);
    EXPECT_EQ(state.lastConversationRole, "assistant");
    EXPECT_EQ(state.lastEventAt, T0 + 4); // bookkeeping records are not activity
    EXPECT_TRUE(state.hasMeaningfulTurn);
    ASSERT_TRUE(state.runtimeProfile);
    EXPECT_EQ(state.runtimeProfile->model, "claude-opus-4-5");
    EXPECT_EQ(state.runtimeProfile->source, SessionRuntimeProfileSource::claudeTranscript);
}

// Request blobs and noise after a prompt leave the turn open, with lastEventAt still at the prompt
// time T0.
TEST_F(TranscriptAnalysis, RequestBookkeepingDoesNotCloseAFreshPrompt) {
    Transcript t;
    t.prompt("Add a test", T0).requestBlobs(T0 + 1).noise(T0 + 1);
    const auto state = analyze(t.text());
    EXPECT_TRUE(state.hasOpenTurn);
    EXPECT_EQ(state.lastConversationRole, "user");
    EXPECT_EQ(state.lastEventAt, T0);
    EXPECT_EQ(state.title, "Add a test");
}

// text("\r\n") joins the records with CRLF. The title stays with the first prompt, and the last
// prompt at T0 + 2 reopens the turn.
TEST_F(TranscriptAnalysis, CarriageReturnLineFeedFilesKeepEveryRecord) {
    Transcript t;
    t.prompt("first", T0).assistantText("msg_1", "ok", T0 + 1).prompt("second", T0 + 2);
    const auto state = analyze(t.text("\r\n"));
    EXPECT_EQ(state.title, "first");
    EXPECT_TRUE(state.hasOpenTurn);
    EXPECT_EQ(state.lastEventAt, T0 + 2);
}

TEST_F(TranscriptAnalysis, TailCutMidLineAndMidCharacterParsesTheLaterLines) {
    Transcript early("early-session", "/early");
    // The 200 prompts with multi-byte characters make the early session far longer than the tail
    // that is read.
    for (int i = 0; i < 200; ++i) early.prompt("ünïcödé prompt number " + std::to_string(i), T0 + i);
    std::string contents = early.text();
    Transcript late("late-session", "/late");
    late.prompt("late prompt", T0 + 500).assistantText("msg_9", "reply", T0 + 501);
    const std::string lateText = late.text();
    // Cut so that the tail starts on the second byte of "ü" in the last early line.
    const auto lastLine = contents.rfind("ünïcödé");
    // The limit counts the bytes from the second byte of the last two-byte "ü" to the end of the
    // early text, then adds the late text. For example, with 1000 early bytes and that "ü" at 950,
    // the tail keeps 1000 − 951 = 49 early bytes, starting mid-character.
    const uint64_t limit = contents.size() - (lastLine + 1) + lateText.size();
    contents += lateText;
    // The partial first line of the tail is dropped, so the session ID, cwd and title come only
    // from the late records.
    const auto state = analyze(contents, limit);
    EXPECT_EQ(state.sessionID, "late-session");
    EXPECT_EQ(state.cwd, "/late");
    EXPECT_EQ(state.title, "late prompt");
    EXPECT_FALSE(state.hasOpenTurn);

    // readTail returns exactly limit bytes when the file is longer, and the whole file when the
    // limit equals or passes its size.
    EXPECT_EQ(ClaudeTranscriptAnalyzer::readTail((dir / "t.jsonl").string(), limit)->size(), limit);
    EXPECT_EQ(ClaudeTranscriptAnalyzer::readTail((dir / "t.jsonl").string(), contents.size())->size(), contents.size());
    EXPECT_EQ(*ClaudeTranscriptAnalyzer::readTail((dir / "t.jsonl").string(), contents.size() + 10), contents);
}

TEST_F(TranscriptAnalysis, InvalidUTF8InsideALineIsRepaired) {
    const std::string valid = Transcript().prompt("caf\xc3\xa9 ok", T0).text();
    const auto at = valid.find("\xc3\xa9");
    // The two bytes of "é" are replaced by the single byte 0xFF, which is not valid UTF-8.
    const std::string line = valid.substr(0, at) + '\xff' + valid.substr(at + 2);
    const auto state = analyze(line);
    // The bad byte becomes U+FFFD, encoded as EF BF BD, and the rest of the line still parses.
    EXPECT_EQ(state.title, "caf\xef\xbf\xbd ok");
    EXPECT_TRUE(state.hasOpenTurn);
}

TEST_F(TranscriptAnalysis, ToolUseIsPendingUntilItsResult) {
    Transcript t;
    t.prompt("run the tests", T0)
        .toolUse("msg_1", "toolu_1", "Bash", bashInput("npm test", "Run tests", false), T0 + 1);
    auto state = analyze(t.text());
    EXPECT_TRUE(state.hasPendingToolUse);
    // A pending tool call is not an open turn. Its result is a user-role record, which reopens the
    // turn because the assistant must continue.
    EXPECT_FALSE(state.hasOpenTurn);
    t.toolResult("toolu_1", "42 passing", T0 + 5);
    state = analyze(t.text());
    EXPECT_FALSE(state.hasPendingToolUse);
    EXPECT_TRUE(state.hasOpenTurn);
    EXPECT_EQ(state.lastConversationRole, "user");
    // A foreground Bash call (run_in_background false) leaves no background summary.
    EXPECT_FALSE(state.backgroundTaskSummary); // not a background launch
}

TEST_F(TranscriptAnalysis, InterruptKeepsTheTurnOpenOnlyWithinFiveSeconds) {
    // An interrupt 3 s after the prompt keeps the turn open; one at 6 s does not. Both set
    // tailSawInterrupt, and the marker text never becomes the title.
    for (const auto& [delay, open] : std::vector<std::pair<double, bool>>{{3, true}, {6, false}}) {
        Transcript t;
        t.prompt("go", T0).userBlocks(json::array({{{"type", "text"}, {"text", "[Request interrupted by user]"}}}),
                                      T0 + delay);
        const auto state = analyze(t.text());
        EXPECT_EQ(state.hasOpenTurn, open) << delay;
        EXPECT_TRUE(state.tailSawInterrupt);
        EXPECT_EQ(state.title, "go");
    }
}

TEST_F(TranscriptAnalysis, LocalCommandsAndCompactSummaries) {
    Transcript t;
    // Neither a command-name prompt nor local-command output opens a turn or sets a title.
    t.prompt("<command-name>/model</command-name>", T0);
    t.prompt("<local-command-stdout>Set model to opus</local-command-stdout>", T0 + 1);
    auto state = analyze(t.text());
    EXPECT_FALSE(state.hasOpenTurn);
    EXPECT_FALSE(state.title); // commands are not titles

    Transcript c;
    // A caveat prompt after the assistant's reply leaves lastConversationRole at "assistant".
    c.assistantText("msg_1", "done", T0).prompt("<local-command-caveat>Caveat: ...</local-command-caveat>", T0 + 1);
    // A compact-summary record is not a conversation turn, but the tool_use block it carries is
    // still counted as pending.
    c.record(
        {{"type", "user"},
         {"isCompactSummary", true},
         {"message",
          {{"role", "user"},
           {"content",
            json::array({{{"type", "tool_use"}, {"id", "toolu_c"}, {"name", "Read"}, {"input", json::object()}}})}}},
         {"timestamp", iso(T0 + 2)}});
    state = analyze(c.text());
    EXPECT_EQ(state.lastConversationRole, "assistant");
    EXPECT_FALSE(state.hasOpenTurn);
    EXPECT_TRUE(state.hasPendingToolUse); // tool blocks still count
    EXPECT_FALSE(state.title);
}

TEST_F(TranscriptAnalysis, UserChoicesAndSubagents) {
    Transcript t;
    // An AskUserQuestion call without a result marks a pending user choice.
    t.prompt("plan it", T0).toolUse("msg_1", "toolu_q", "AskUserQuestion", {{"questions", json::array()}}, T0 + 1);
    auto state = analyze(t.text());
    EXPECT_TRUE(state.hasPendingUserChoice);
    // A record-level result answers it.
    t.record({{"type", "user"},
              {"toolUseID", "toolu_q"},
              {"toolUseResult", {{"answers", json::object()}}},
              {"message", {{"role", "user"}, {"content", "User answered"}}},
              {"timestamp", iso(T0 + 2)}});
    // A Task call with model and effort becomes a pending subagent whose profile is tagged
    // claudeTaskRequest. Its 100-character description is built only to exercise long input.
    t.toolUse(
        "msg_2", "toolu_a", "Task",
        {{"description", std::string(100, 'd')}, {"subagent_type", "Explore"}, {"model", "haiku"}, {"effort", "low"}},
        T0 + 3);
    // An Agent call without model or effort gives a subagent with no runtime profile.
    t.toolUse("msg_2", "toolu_b", "Agent", {{"description", "Review"}}, T0 + 3);
    // Besides the two subagent calls, this ExitPlanMode call is the only tool use still unanswered
    // when the test expects a pending user choice.
    t.toolUse("msg_2", "toolu_p", "ExitPlanMode", {{"plan", "..."}}, T0 + 3);
    state = analyze(t.text());
    EXPECT_TRUE(state.hasPendingUserChoice);
    // Only the Task and Agent calls become subagents, in the order they were issued.
    ASSERT_EQ(state.pendingSubagents.size(), 2u);
    EXPECT_EQ(state.pendingSubagents[0].toolUseID, "toolu_a");
    EXPECT_EQ(state.pendingSubagents[0].subagentType, "Explore");
    EXPECT_EQ(state.pendingSubagents[0].runtimeProfile,
              SessionRuntimeProfile("haiku", "low", SessionRuntimeProfileSource::claudeTaskRequest));
    EXPECT_EQ(state.pendingSubagents[1].description, "Review");
    EXPECT_FALSE(state.pendingSubagents[1].runtimeProfile);

    // One agent answers in the foreground, the other is launched asynchronously.
    t.toolResult("toolu_a", "Found 3 files", T0 + 10);
    // The ID is read after "agentId: " up to the space, giving "a1b2-c3". It is recorded as a
    // pending background task at the result time T0 + 11, and not as a local process.
    t.toolResult("toolu_b", "Async agent launched successfully.\nagentId: a1b2-c3 (use it to follow up)", T0 + 11);
    state = analyze(t.text());
    // Both calls now have results, so no subagent is pending, whether it answered in the
    // foreground or was launched.
    EXPECT_TRUE(state.pendingSubagents.empty());
    EXPECT_EQ(state.pendingBackgroundTasks, (std::map<std::string, Date>{{"a1b2-c3", T0 + 11}}));
    EXPECT_TRUE(state.localProcessTaskIDs.empty());
}

TEST_F(TranscriptAnalysis, BackgroundShellsMonitorsStopsAndMessages) {
    Transcript t;
    t.prompt("start the server", T0);
    t.toolUse("msg_1", "toolu_s", "Bash", bashInput("npm run dev", "Start dev server", true), T0 + 1);
    // The ID is read past the extra spaces and stops before the period, giving "bash_1-x".
    t.toolResult("toolu_s", "Command running in background with ID:   bash_1-x. Output is written to a file.", T0 + 2);
    // These two nohup launches never get a result, so neither adds a task ID.
    t.toolUse("msg_2", "toolu_n", "Bash", {{"command", "NOHUP ./worker.sh &"}}, T0 + 3);
    // Its first description line "Build in" becomes the summary, even though run_in_background is
    // false, because it is the latest launch that has a description.
    t.toolUse("msg_2", "toolu_d", "Bash", bashInput("nohup make &", "Build in\nbackground", false), T0 + 4);
    t.toolUse("msg_3", "toolu_m", "Monitor", {{"command", "tail -f log"}}, T0 + 5);
    // The monitor's ID "mon_7" comes from "(task mon_7)" and counts as a local process, like the
    // shell.
    t.toolResult("toolu_m", "Monitor started (task mon_7). You will be notified.", T0 + 6);
    auto state = analyze(t.text());
    EXPECT_EQ(state.pendingBackgroundTasks, (std::map<std::string, Date>{{"bash_1-x", T0 + 2}, {"mon_7", T0 + 6}}));
    EXPECT_EQ(state.localProcessTaskIDs, (std::set<std::string>{"bash_1-x", "mon_7"}));
    EXPECT_EQ(state.backgroundTaskSummary, "Build in"); // latest launch with a description

    // After a successful TaskStop result, bash_1-x moves from pending to settled, stamped with the
    // result time T0 + 8.
    t.toolUse("msg_4", "toolu_k", "TaskStop", {{"shell_id", "bash_1-x"}}, T0 + 7);
    t.toolResult("toolu_k", "Successfully stopped task bash_1-x", T0 + 8);
    // A SendMessage whose result says the agent resumed adds the "to" target agent-9 as pending at
    // T0 + 10.
    t.toolUse("msg_5", "toolu_sm", "SendMessage", {{"to", "agent-9"}, {"message", "go on"}}, T0 + 9);
    t.toolResult("toolu_sm", "Message sent; agent resumed in the background, you will be notified", T0 + 10);
    state = analyze(t.text());
    EXPECT_EQ(state.pendingBackgroundTasks, (std::map<std::string, Date>{{"mon_7", T0 + 6}, {"agent-9", T0 + 10}}));
    EXPECT_EQ(state.settledBackgroundTasks, (std::map<std::string, Date>{{"bash_1-x", T0 + 8}}));
}

TEST_F(TranscriptAnalysis, TaskNotificationsSettleUnlessTheyCarryAnEvent) {
    Transcript t;
    t.prompt("go", T0);
    t.toolUse("msg_1", "toolu_1", "Bash", bashInput("a", "A", true), T0 + 1);
    t.toolResult("toolu_1", "running in background with ID: b1", T0 + 1);
    t.toolUse("msg_2", "toolu_2", "Bash", bashInput("b", "B", true), T0 + 2);
    t.toolResult("toolu_2", "running in background with ID: b2", T0 + 2);
    t.toolUse("msg_3", "toolu_3", "Bash", bashInput("c", "C", true), T0 + 3);
    t.toolResult("toolu_3", "running in background with ID: b3", T0 + 3);
    t.assistantText("msg_4", "Waiting.", T0 + 4);
    // Delivered with a task-notification origin: not activity, but settles.
    t.record({{"type", "user"},
              {"origin", {{"kind", "task-notification"}}},
              {"message",
               {{"role", "user"},
                {"content", "<task-notification>\n<task-id>b1</task-id>\n<status>Completed</status>\n"
                            "<task-id> b2 </task-id><status>running</status></task-notification>"}}},
              {"timestamp", iso(T0 + 50)}});
    auto state = analyze(t.text());
    // b1 reported Completed, so it settles at the notification time T0 + 50. b2 reported running,
    // so it stays pending.
    EXPECT_EQ(state.settledBackgroundTasks, (std::map<std::string, Date>{{"b1", T0 + 50}}));
    EXPECT_EQ(state.pendingBackgroundTasks.count("b2"), 1u);
    // The notification record has a task-notification origin, so it does not advance lastEventAt
    // past the assistant's T0 + 4.
    EXPECT_EQ(state.lastEventAt, T0 + 4);
    EXPECT_TRUE(state.hasOpenTurn); // the notification restarts the assistant

    // Progress events settle nothing; a notification without a status settles.
    t.prompt("<task-notification><task-id>b2</task-id><event>output</event></task-notification>"
             "<task-notification><task-id>b3</task-id></task-notification>",
             T0 + 60);
    state = analyze(t.text());
    // The output event for b2 settles nothing, so b2 keeps its launch time T0 + 2. b3's
    // notification has no status, so b3 settles.
    EXPECT_EQ(state.pendingBackgroundTasks, (std::map<std::string, Date>{{"b2", T0 + 2}}));
    EXPECT_EQ(state.settledBackgroundTasks.count("b3"), 1u);
}

TEST_F(TranscriptAnalysis, ScheduledWakeups) {
    Transcript t;
    t.prompt("/loop check CI", T0);
    t.toolUse("msg_1", "toolu_w", "ScheduleWakeup", {{"delaySeconds", 300}}, T0 + 1);
    t.userBlocks(json::array({{{"tool_use_id", "toolu_w"},
                               {"type", "tool_result"},
                               {"content",
                                json::array({{{"type", "text"}, {"text", "Wakeup Scheduled for 12:05 (in 300s)"}}})}}}),
                 T0 + 2);
    auto state = analyze(t.text());
    // The wakeup is counted from the result time, not the call time: T0 + 2 + 300 s = T0 + 302.
    EXPECT_EQ(state.scheduledWakeupAt, T0 + 302);
    t.assistantText("msg_2", "Sleeping.", T0 + 3);
    // Assistant text after the wakeup leaves it scheduled.
    EXPECT_EQ(analyze(t.text()).scheduledWakeupAt, T0 + 302);
    t.prompt("stop that", T0 + 10);
    // A new user prompt clears the scheduled wakeup.
    EXPECT_FALSE(analyze(t.text()).scheduledWakeupAt);

    // A delay nobody would schedule is not believed.
    Transcript huge;
    // A 400-digit delay overflows any integer type, and the analyzer reports no wakeup for it.
    huge.userBlocks(json::array({{{"tool_use_id", "x"},
                                  {"type", "tool_result"},
                                  {"content", "wakeup scheduled (in " + std::string(400, '9') + "s)"}}}),
                    T0);
    EXPECT_FALSE(analyze(huge.text()).scheduledWakeupAt);
}

TEST_F(TranscriptAnalysis, ApiErrorsStopTheTurnUntilTheNextAssistantRecord) {
    Transcript t;
    t.prompt("hi", T0).assistantText("msg_1", "hello", T0 + 1, "claude-sonnet-4-5");
    t.prompt("more", T0 + 2);
    // This synthetic error record sets stop but does not replace the model, which stays with the
    // last real assistant record's sonnet model.
    t.assistantBlock("msg_2", {{"type", "text"}, {"text", "API Error: 529 overloaded"}}, T0 + 3, "<synthetic>",
                     {{"isApiErrorMessage", true}});
    auto state = analyze(t.text());
    EXPECT_TRUE(state.stop);
    EXPECT_EQ(state.runtimeProfile->model, "claude-sonnet-4-5");
    // The next real assistant record clears stop and takes over the runtime model.
    t.assistantText("msg_3", "retrying worked", T0 + 4, "claude-opus-4-5");
    state = analyze(t.text());
    EXPECT_FALSE(state.stop);
    EXPECT_EQ(state.runtimeProfile->model, "claude-opus-4-5");
}

TEST_F(TranscriptAnalysis, InlineSidechainsOnlyTouchTheirOwnFields) {
    Transcript t;
    t.prompt("main prompt", T0).assistantText("msg_1", "answer", T0 + 1);
    // Records added after this call are marked as sidechain records.
    t.sidechain(true);
    t.prompt("sub task", T0 + 2);
    t.assistantBlock("msg_s", {{"type", "tool_use"}, {"id", "toolu_side"}, {"name", "Grep"}, {"input", json::object()}},
                     T0 + 3, "claude-haiku-4-5", {{"effort", "low"}});
    auto state = analyze(t.text());
    // The main-session fields still describe the main prompt and its answer. The sidechain fields
    // follow the sub task, and lastEventAt still moves with sidechain records to T0 + 3.
    EXPECT_EQ(state.lastConversationRole, "assistant");
    EXPECT_FALSE(state.hasOpenTurn);
    EXPECT_FALSE(state.hasPendingToolUse);
    EXPECT_EQ(state.title, "main prompt");
    EXPECT_TRUE(state.endsWithSidechainActivity);
    EXPECT_TRUE(state.sidechainHasPendingToolUse);
    EXPECT_FALSE(state.sidechainHasOpenTurn);
    EXPECT_EQ(state.lastEventAt, T0 + 3);
    EXPECT_EQ(state.sidechainRuntimeProfile,
              SessionRuntimeProfile("claude-haiku-4-5", "low", SessionRuntimeProfileSource::claudeTranscript));
    EXPECT_EQ(state.runtimeProfile->model, "claude-opus-4-5");
    // The tool result reopens only the sidechain's turn and clears only its pending tool use.
    t.toolResult("toolu_side", "3 matches", T0 + 4);
    state = analyze(t.text());
    EXPECT_FALSE(state.sidechainHasPendingToolUse);
    EXPECT_TRUE(state.sidechainHasOpenTurn);
}

TEST_F(TranscriptAnalysis, IdentityAndTitles) {
    // The empty identity, and the false passed to record, keep the fixture from adding its own
    // session and cwd, so only these records set them.
    Transcript t("", "");
    t.record({{"type", "summary"}, {"summary", "Old"}, {"leafUuid", "u"}}, false);
    t.record({{"session_id", "snake"}, {"type", "queue-operation"}, {"operation", "enqueue"}}, false);
    t.record({{"type", "ai-title"}, {"aiTitle", "First AI title"}, {"sessionId", "camel"}}, false);
    t.record({{"type", "ai-title"}, {"aiTitle", "Better AI title"}, {"cwd", "/w"}}, false);
    const auto state = analyze(t.text());
    // The test expects the earlier snake_case session_id rather than the later camelCase
    // sessionId. For cwd and aiTitle, the later record's value is kept.
    EXPECT_EQ(state.sessionID, "snake");
    EXPECT_EQ(state.cwd, "/w");
    EXPECT_EQ(state.aiTitle, "Better AI title");
    // Summary, queue and title records carry no conversation role.
    EXPECT_FALSE(state.lastConversationRole);
}

// Accessors on single values.

namespace {

// Each Doc owns its parser, because a simdjson dom::element stays valid only while the parser that
// produced it lives and is not reused.
struct Doc {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    explicit Doc(const std::string& text) { root = parser.parse(text).value(); }
    ClaudeTranscriptAnalyzer::Content content() const { return root; }
    // value() fails on a non-object root, so object() is only called on object literals.
    simdjson::dom::object object() const { return root.get_object().value(); }
};

using A = ClaudeTranscriptAnalyzer;

} // namespace

TEST(TranscriptAccessors, ContentAndTextKinds) {
    // An array with one non-object element gives no blocks and no first text; the whole array is
    // rejected.
    EXPECT_TRUE(A::contentBlocks(Doc(R"([{"type":"text","text":"a"},"b"])").content()).empty());
    EXPECT_FALSE(A::firstText(Doc(R"([{"type":"text","text":"a"},"b"])").content()));
    // A single object counts as one block.
    EXPECT_EQ(A::contentBlocks(Doc(R"({"type":"tool_result"})").content()).size(), 1u);
    // Empty texts are skipped, and the rest are joined with one space, giving "a b".
    EXPECT_EQ(A::joinedText(Doc(R"([{"text":"a"},{"text":""},{"text":"b"}])").content()), "a b");
    // Leading spaces and a newline still allow the command tag to be recognised. The next case
    // expects a leading carriage return before a local-command tag to give plain text.
    EXPECT_EQ(A::userTextKind(Doc(R"("  \n<command-name>/x</command-name>")").content()), A::UserTextKind::commandName);
    EXPECT_EQ(A::userTextKind(Doc(R"("\r<local-command-stdout>x")").content()), A::UserTextKind::plainText);
    EXPECT_EQ(A::userTextKind(Doc(R"([{"text":"<local-command-stderr>e"}])").content()),
              A::UserTextKind::localCommandOutput);
    Doc emptyMessage(R"({"message":{},"content":"outer"})");
    // An empty message object gives no content, and there is no fallback to the outer "content".
    EXPECT_FALSE(A::messageContent(emptyMessage.object()));
    Doc textMessage(R"({"message":"text","content":"outer","type":"user"})");
    // When message is a string, the outer "content" is used. The role is read from "type".
    EXPECT_EQ(A::firstText(A::messageContent(textMessage.object())), "outer");
    EXPECT_EQ(A::eventRole(textMessage.object()), "user");
}

TEST(TranscriptAccessors, InterruptMarkersAreFoundInNestedContentToABoundedDepth) {
    // The marker is found inside a tool_result's nested content.
    EXPECT_TRUE(A::containsInterruptMarker(
        Doc(R"([{"type":"tool_result","content":[{"type":"text","text":"[Request interrupted by user for tool use]"}]}])")
            .content()));
    // A leading space stops the marker from matching.
    EXPECT_FALSE(A::containsInterruptMarker(Doc(R"(" [Request interrupted by user]")").content()));
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += R"({"content":[)";
    deep += R"("[Request interrupted by user]")";
    for (int i = 0; i < 300; ++i) deep += "]}";
    // Nesting 300 levels deep goes past the search depth, so the marker there is not found.
    EXPECT_FALSE(A::containsInterruptMarker(Doc("[" + deep + "]").content()));
}

TEST(TranscriptAccessors, WakeupDelays) {
    auto delay = [](const std::string& text) {
        return A::scheduledWakeupDelay(
            Doc(json::array({{{"type", "tool_result"}, {"content", text}}}).dump()).content());
    };
    EXPECT_EQ(delay("WAKEUP SCHEDULED (in 90s)"), 90);
    // The test expects the integer part 1 for "1.5 minutes", whatever the unit.
    EXPECT_EQ(delay("wakeup scheduled (in 1.5 minutes)"), 1);
    // Without the parentheses, or with a non-ASCII digit, no delay is read.
    EXPECT_FALSE(delay("wakeup scheduled in 90s"));
    EXPECT_FALSE(delay("wakeup scheduled (in ٣ s)"));
    EXPECT_FALSE(delay("reminder (in 90s)"));
}

TEST(TranscriptAccessors, TaskIdsAndLaunches) {
    // Spaces after "ID:" are skipped, and the ID stops at the period.
    EXPECT_EQ(A::backgroundTaskID("running in background with ID:   ab_1-Z9. Next"), "ab_1-Z9");
    EXPECT_FALSE(A::backgroundTaskID("running in background with ID: ."));
    EXPECT_EQ(A::monitorTaskID("Monitor started (task m1)"), "m1");
    // Exactly one space is expected after "task".
    EXPECT_FALSE(A::monitorTaskID("Monitor started (task  m1)"));
    // The agent ID runs to the newline and keeps non-ASCII characters.
    EXPECT_EQ(A::asyncAgentID("agentId: äg3nt\n"), "äg3nt");
    EXPECT_EQ(
        A::settledTaskNotificationIDs(
            Doc(R"([{"type":"tool_result","content":"<task-notification><task-id>t1</task-id><status>killed</status>"},{"text":"<task-id>t2</task-id><status>ERROR</status>"}])")
                .content()),
        (std::vector<std::string>{"t1", "t2"}));
    Doc nohup(R"({"command":"NOHUP ./x &"})");
    // With no description, this nohup command gives no launch description, and neither does a
    // plain foreground command.
    EXPECT_FALSE(A::backgroundLaunchDescription(nohup.object()));
    Doc plain(R"({"command":"ls","description":"List"})");
    EXPECT_FALSE(A::backgroundLaunchDescription(plain.object()));
    Doc efforts(R"({"reasoningEffort":"high","effort":"low"})");
    // reasoningEffort is preferred over effort, and the model stays unset when the input has none.
    EXPECT_EQ(A::runtimeProfile(efforts.object()),
              SessionRuntimeProfile(std::nullopt, "high", SessionRuntimeProfileSource::claudeTaskRequest));
}
