/*
 * Folds rollout lines into a RolloutTailState and checks its four flags: open turn, pending
 * function call, final assistant message and pending user attention, plus whether that attention
 * asks a question. Most tests write their lines to a fresh file through the fixture's fold and ask
 * the analyzer for that path's state. Other tests build files by hand to check tail reading,
 * dating by modification time, bad bytes, special files and the analyzer's cache. The fixture's
 * single analyzer lives for the whole test, so its cache carries from one call to the next within
 * a test.
 */
#include "providers/codex/RolloutTailAnalyzer.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace brindleaf;
using brindleaf::testing::TempDir;

namespace {

// The dotted turn start; taskStarted below opens a turn too, through its payload type.
const std::string turnStarted = R"({"type":"turn.started"})";
const std::string taskStarted = R"({"type":"event_msg","payload":{"type":"task_started"}})";
const std::string taskComplete = R"({"type":"event_msg","payload":{"type":"task_complete"}})";

// Builds a function_call response_item for call id `id`; the arguments text is embedded as a JSON
// string value.
std::string call(const std::string& id, const std::string& name = "shell", const std::string& ns = "",
                 const std::string& arguments = "{}") {
    // The namespace field is added only when `ns` is non-empty, so call("c1") has no namespace key
    // at all.
    std::string namespaceField = ns.empty() ? "" : ",\"namespace\":\"" + ns + "\"";
    std::string escaped;
    // Quotes and backslashes are escaped so the arguments survive inside the JSON string, e.g.
    // {"cmd":"ls"} becomes {\"cmd\":\"ls\"}.
    for (char c : arguments) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return R"({"type":"response_item","payload":{"type":"function_call","call_id":")" + id + R"(","name":")" + name +
           "\"" + namespaceField + ",\"arguments\":\"" + escaped + "\"}}";
}

// Carries only the call id, which is all the completion matching checked below needs.
std::string output(const std::string& id) {
    return R"({"type":"response_item","payload":{"type":"function_call_output","call_id":")" + id + R"("}})";
}

// `phaseField` is spliced in raw after the role, so it is either empty or starts with a comma, as
// in ,"phase":"final".
std::string assistant(const std::string& phaseField) {
    return R"({"type":"response_item","payload":{"type":"message","role":"assistant")" + phaseField + "}}";
}

class RolloutTail : public ::testing::Test {
protected:
    // Each line gets a trailing newline, so the last record is complete.
    RolloutTailState fold(const std::vector<std::string>& lines) {
        std::string text;
        for (const auto& line : lines) text += line + "\n";
        // A new file name per call means no fold reuses a path whose state the analyzer has
        // already cached.
        const auto path = dir.write("rollout-" + std::to_string(counter++) + ".jsonl", text);
        return analyzer.state(path);
    }

    TempDir dir;
    RolloutTailAnalyzer analyzer;
    int counter = 0;
};

} // namespace

TEST_F(RolloutTail, PendingCallsAndTheirCompletion) {
    auto open = fold({turnStarted, call("c1")});
    EXPECT_TRUE(open.hasOpenTurn);
    EXPECT_TRUE(open.hasPendingFunctionCall);
    EXPECT_FALSE(open.hasFinalAssistantMessage);
    EXPECT_FALSE(open.hasPendingUserAttention);

    EXPECT_FALSE(fold({turnStarted, call("c1"), output("c1")}).hasPendingFunctionCall);
    // Three item.completed shapes close c1: the call id under payload.item, under a top-level
    // item, or beside a payload type of item.completed.
    EXPECT_FALSE(
        fold({turnStarted, call("c1"), R"({"type":"item.completed","payload":{"item":{"call_id":"c1"}}})"})
            .hasPendingFunctionCall);
    EXPECT_FALSE(fold({turnStarted, call("c1"), R"({"type":"item.completed","item":{"call_id":"c1"}})"})
                     .hasPendingFunctionCall);
    EXPECT_FALSE(fold({turnStarted, call("c1"), R"({"payload":{"type":"item.completed","call_id":"c1"}})"})
                     .hasPendingFunctionCall);
    // Another call's output leaves c1 pending; a call without an id is ignored.
    EXPECT_TRUE(fold({call("c1"), output("c2")}).hasPendingFunctionCall);
    EXPECT_FALSE(fold({R"({"type":"response_item","payload":{"type":"function_call","name":"x"}})"})
                     .hasPendingFunctionCall);

    // task_complete ends the turn and clears the pending call, and counts as a final assistant
    // message even though no assistant message was written.
    auto done = fold({turnStarted, call("c1"), taskComplete});
    EXPECT_FALSE(done.hasPendingFunctionCall);
    EXPECT_FALSE(done.hasOpenTurn);
    EXPECT_TRUE(done.hasFinalAssistantMessage);

    // A turn start does not clear a pending call.
    auto restarted = fold({call("c1"), taskStarted});
    EXPECT_TRUE(restarted.hasPendingFunctionCall);
    EXPECT_TRUE(restarted.hasOpenTurn);
}

TEST_F(RolloutTail, TurnBoundaries) {
    // Each end form closes the turn, marks a final message and drops the pending c9. The idle
    // status is found as a plain payload string, under payload.status, under status.status, or
    // under threadStatus.status, whatever the record type.
    for (const std::string end : {R"({"type":"turn.completed"})", R"({"type":"turn.failed"})",
                                  R"({"type":"turn.interrupted"})", R"({"type":"turn_aborted"})",
                                  R"({"type":"event_msg","payload":{"type":"turn_aborted"}})",
                                  R"({"type":"thread/status","payload":"idle"})",
                                  R"({"type":"thread/status","payload":{"status":"idle"}})",
                                  R"({"type":"anything","payload":{"status":"idle"}})",
                                  R"({"payload":{"status":{"status":"idle"}}})",
                                  R"({"payload":{"threadStatus":{"status":"idle"}}})"}) {
        auto state = fold({turnStarted, call("c9"), end});
        EXPECT_FALSE(state.hasOpenTurn) << end;
        EXPECT_TRUE(state.hasFinalAssistantMessage) << end;
        EXPECT_FALSE(state.hasPendingFunctionCall) << end;
    }
    // The idle match is case-sensitive: "Idle" and "IDLE" leave the turn open.
    EXPECT_TRUE(fold({turnStarted, R"({"type":"thread/status","payload":"Idle"})"}).hasOpenTurn);
    EXPECT_TRUE(fold({turnStarted, R"({"type":"x","payload":{"status":"IDLE"}})"}).hasOpenTurn);
    // A record with both a start and an end marker is a start.
    auto both = fold({R"({"type":"turn.completed","payload":{"type":"task_started"}})"});
    EXPECT_TRUE(both.hasOpenTurn);
    EXPECT_FALSE(both.hasFinalAssistantMessage);
    // No boundary at all: neither flag.
    auto none = fold({call("c1")});
    EXPECT_FALSE(none.hasOpenTurn);
    EXPECT_FALSE(none.hasFinalAssistantMessage);
}

TEST_F(RolloutTail, AssistantMessagePhases) {
    EXPECT_TRUE(fold({turnStarted, assistant(R"(,"phase":"final_answer")")}).hasFinalAssistantMessage);
    EXPECT_TRUE(fold({turnStarted, assistant(R"(,"phase":"final")")}).hasFinalAssistantMessage);
    EXPECT_TRUE(fold({turnStarted, assistant("")}).hasFinalAssistantMessage);
    // A phase that is not a string counts like a missing one, that is, as final.
    EXPECT_TRUE(fold({turnStarted, assistant(R"(,"phase":7)")}).hasFinalAssistantMessage);
    auto commentary = fold({turnStarted, assistant(R"(,"phase":"commentary")")});
    EXPECT_TRUE(commentary.hasOpenTurn);
    EXPECT_FALSE(commentary.hasFinalAssistantMessage);
    // A user message neither ends the turn nor counts as a final message.
    EXPECT_TRUE(fold({turnStarted, R"({"type":"response_item","payload":{"type":"message","role":"user"}})"})
                    .hasOpenTurn);
}

TEST_F(RolloutTail, CallsThatNeedTheUser) {
    // A question or plugin-install call needs the user by name alone, whether the name is bare or
    // behind a dotted prefix; a longer name that only begins the same way does not.
    EXPECT_TRUE(fold({call("c1", "request_user_input")}).hasPendingUserAttention);
    EXPECT_TRUE(fold({call("c1", "mcp.request_plugin_install")}).hasPendingUserAttention);
    EXPECT_TRUE(fold({call("c1", "tools.request_user_input")}).hasPendingUserAttention);
    EXPECT_FALSE(fold({call("c1", "request_user_input_later")}).hasPendingUserAttention);
    auto answered = fold({call("c1", "request_user_input"), output("c1")});
    EXPECT_FALSE(answered.hasPendingUserAttention);
    EXPECT_FALSE(answered.hasPendingFunctionCall);

    // A shell call asking for escalated sandbox permissions in its arguments also needs the user.
    EXPECT_TRUE(fold({call("c1", "shell", "", R"({"cmd":"ls","sandbox_permissions":"require_escalated"})")})
                    .hasPendingUserAttention);
    // A JSON object decides by its own key, even when the pair appears elsewhere in the text.
    EXPECT_FALSE(fold({call("c1", "shell", "",
                            R"({"sandbox_permissions":"none","note":"\"sandbox_permissions\":\"require_escalated\""})")})
                     .hasPendingUserAttention);
    // Arguments that are not a JSON object fall back to a text search for the pair, which allows
    // one space after the colon but not two.
    EXPECT_TRUE(fold({call("c1", "shell", "", R"(cmd "sandbox_permissions": "require_escalated")")})
                    .hasPendingUserAttention);
    // Text that begins with a JSON array is still not an object, so the text search decides.
    EXPECT_TRUE(fold({call("c1", "shell", "", R"(["x"] "sandbox_permissions":"require_escalated")")})
                    .hasPendingUserAttention);
    EXPECT_FALSE(fold({call("c1", "shell", "", R"(cmd "sandbox_permissions":  "require_escalated")")})
                     .hasPendingUserAttention);

    // A question, unless an approval waits beside it.
    const std::string escalated = call("c2", "shell", "", R"({"cmd":"ls","sandbox_permissions":"require_escalated"})");
    EXPECT_TRUE(fold({call("c1", "tools.request_user_input")}).pendingUserAttentionAsksQuestion);
    EXPECT_FALSE(fold({call("c1", "request_plugin_install")}).pendingUserAttentionAsksQuestion);
    // An escalation waiting beside the question turns the flag off; once c2 has its output, the
    // question counts again.
    EXPECT_FALSE(fold({call("c1", "request_user_input"), escalated}).pendingUserAttentionAsksQuestion);
    EXPECT_TRUE(fold({call("c1", "request_user_input"), escalated, output("c2")}).pendingUserAttentionAsksQuestion);
    EXPECT_FALSE(fold({call("c1", "request_user_input"), output("c1")}).pendingUserAttentionAsksQuestion);
}

TEST_F(RolloutTail, CodexAppThreadToolsNeverPend) {
    // Thread tools in the codex_app namespace never pend; the same name in another namespace, or
    // another name in codex_app, does.
    EXPECT_FALSE(fold({call("c1", "create_thread", "codex_app")}).hasPendingFunctionCall);
    EXPECT_FALSE(fold({call("c1", "set_thread_title", "codex_app")}).hasPendingFunctionCall);
    EXPECT_TRUE(fold({call("c1", "create_thread", "other_app")}).hasPendingFunctionCall);
    EXPECT_TRUE(fold({call("c1", "delete_thread", "codex_app")}).hasPendingFunctionCall);
}

TEST_F(RolloutTail, ReadsOnlyTheTailAndDatesByModificationTime) {
    // An old pending call far before the last 96 KiB, then a cut first line.
    std::string text = call("old") + "\n";
    // This 100000-byte record straddles the start of the tail, so only its end is read. Being no
    // longer valid JSON, it adds nothing, and "old" lies wholly before the tail.
    text += R"({"type":"response_item","payload":{"type":"function_call","call_id":"cut","arguments":")" +
            std::string(100000, 'x') + "\"}}\n";
    text += R"({"type":"event_msg","payload":{"type":"token_count"}})" "\n";
    const auto path = dir.write("long.jsonl", text);
    // lastEventAt comes from the file's modification time, since none of these records carries a
    // timestamp.
    brindleaf::testing::setFileTime(path, 1700000123.25);
    auto state = analyzer.state(path);
    EXPECT_FALSE(state.hasPendingFunctionCall);
    EXPECT_EQ(state.lastEventAt, 1700000123.25);

    // A short file is read whole.
    const auto shortPath = dir.write("short.jsonl", call("first") + "\n" + std::string(50000, ' ') + "\n");
    EXPECT_TRUE(analyzer.state(shortPath).hasPendingFunctionCall);
}

TEST_F(RolloutTail, BadBytesCostOnlyTheirLine) {
    // Invalid UTF-8 inside a record is replaced, the record still counts.
    auto replaced = fold({call("c1", "sh\xff\xfe")});
    EXPECT_TRUE(replaced.hasPendingFunctionCall);
    // Non-JSON lines, arrays and blank lines are ignored.
    auto noisy = fold({"not json", "[1,2]", "", "   ", turnStarted, "{broken"});
    EXPECT_TRUE(noisy.hasOpenTurn);

    // A tail that starts inside a multi-byte character.
    std::string last = "\n";
    last += call("c7");
    last += "\n";
    // 98,305 bytes: the tail starts one byte into the euro sign.
    std::string text("\xe2\x82\xac");
    // The padding brings the total to exactly 98,305 bytes: the 3-byte euro sign, the 'a' run,
    // then the newline and c7's record. A 98,304-byte (96 KiB) tail therefore starts at offset 1,
    // on the sign's continuation bytes.
    text.append(98305 - 3 - last.size(), 'a');
    text.append(last);
    const auto path = dir.write("cut-utf8.jsonl", text);
    EXPECT_TRUE(analyzer.state(path).hasPendingFunctionCall);
}

TEST_F(RolloutTail, MissingAndSpecialFiles) {
    auto missing = analyzer.state((dir / "missing.jsonl").string());
    // A missing file yields the default state and leaves nothing in the cache.
    EXPECT_EQ(missing, RolloutTailState{});
    EXPECT_EQ(analyzer.cache().count(), 0u);

    const auto empty = dir.write("empty.jsonl", "");
    brindleaf::testing::setFileTime(empty, 1000);
    auto emptyState = analyzer.state(empty);
    EXPECT_FALSE(emptyState.hasOpenTurn);
    // An empty file has no flags but is still dated by its modification time.
    EXPECT_EQ(emptyState.lastEventAt, 1000.0);

    // A FIFO named as rollout is never waited on: no flags, dated by its mtime.
    const auto fifo = (dir / "fifo.jsonl").string();
    // The FIFO is created with no writer; the analyzer must answer from the file's metadata rather
    // than block on opening or reading it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto fifoState = analyzer.state(fifo);
    EXPECT_FALSE(fifoState.hasPendingFunctionCall);
    EXPECT_TRUE(fifoState.lastEventAt.has_value());

    // A directory is not a rollout either.
    auto folder = analyzer.state(dir.path().string());
    EXPECT_FALSE(folder.hasOpenTurn);
}

TEST_F(RolloutTail, UnchangedFileIsNotReadAgain) {
    const auto path = dir.write("cached.jsonl", turnStarted + "\n");
    brindleaf::testing::setFileTime(path, 5000);
    EXPECT_TRUE(analyzer.state(path).hasOpenTurn);
    // Same size, same time, other content: the cached state stands.
    brindleaf::testing::writeFile(path, R"({"type":"turn.complet"})" "\n");
    brindleaf::testing::setFileTime(path, 5000);
    EXPECT_TRUE(analyzer.state(path).hasOpenTurn);
    // A one-second change in the modification time forces a reread, and the new content holds no
    // turn start.
    brindleaf::testing::setFileTime(path, 5001);
    EXPECT_FALSE(analyzer.state(path).hasOpenTurn);
}
