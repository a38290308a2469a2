// How a Codex turn ended (normally, or stopped on an error or a limit), the
// context in use and the account's limits: from real Codex 0.171.0 rollout
// lines (driven against the loopback model stub, trimmed), through the tail,
// the decision and the whole scan.
#include "core/ProcessResourceSampler.hpp"
#include "providers/codex/CodexStatusProvider.hpp"
#include "providers/codex/RolloutTailAnalyzer.hpp"
#include "tests/providers/codex/CodexFixtures.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>

using namespace brindleaf;
using namespace brindleaf::testing;
using Kind = CodexStatusProvider::CandidateDecision::Kind;

namespace {

// The five-hour window resets at primaryReset, the weekly one at secondaryReset.
constexpr Date primaryReset = 1797155101;
// Later than primaryReset, so when both windows are full the expected reset of the stop is this
// one: the account is free only once the later window resets.
constexpr Date secondaryReset = 1797489901;

// Opens a turn and ends nothing. Placed after a stop, it leaves the tail with an open turn and no
// stop, as the "a stop, then a new turn" case expects.
const std::string taskStarted =
    R"({"timestamp":"2026-12-13T06:45:05.537Z","ordinal":1,"type":"event_msg","payload":{"type":"task_started","turn_id":"01a26e25-df7c-7e81-9c11-07c1977b090a","started_at":1797144305,"model_context_window":258400,"collaboration_mode_kind":"default"}})";
// last_token_usage totals 12080 against a window of 258400, which the tests expect back as the
// context. Neither window is at 100 %, so a stop after it gets no reset from the windows.
const std::string normalTokens =
    R"({"timestamp":"2026-12-13T06:45:05.299Z","ordinal":12,"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":12000,"cached_input_tokens":8000,"cache_write_input_tokens":0,"output_tokens":80,"reasoning_output_tokens":10,"total_tokens":12080},"last_token_usage":{"input_tokens":12000,"cached_input_tokens":8000,"cache_write_input_tokens":0,"output_tokens":80,"reasoning_output_tokens":10,"total_tokens":12080},"last_usage_includes_reasoning":false,"model_context_window":258400},"rate_limits":{"limit_id":"codex","limit_name":null,"primary":{"used_percent":72.0,"window_minutes":300,"resets_at":1797155101},"secondary":{"used_percent":41.0,"window_minutes":10080,"resets_at":1797489901},"credits":null,"individual_limit":null,"spend_control_reached":null,"plan_type":null,"rate_limit_reached_type":null}}})";
// A task_complete with no error object: the plain end that sets endedNormally and yields no stop.
const std::string normalEnd =
    R"({"timestamp":"2026-12-13T06:45:05.306Z","ordinal":13,"type":"event_msg","payload":{"type":"task_complete","turn_id":"01a26e25-de20-7760-b9eb-20b5bb3c0ac9","last_agent_message":"Stub done.","started_at":1797144305,"completed_at":1797144305,"duration_ms":120}})";
// info is null, so it leaves any earlier context in place. Its primary window is at 100 %, so a
// usage-limit stop after it resets at primaryReset.
const std::string usageTokens =
    R"({"timestamp":"2026-12-13T06:45:05.590Z","ordinal":9,"type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"limit_id":"codex","limit_name":null,"primary":{"used_percent":100.0,"window_minutes":300,"resets_at":1797155101},"secondary":{"used_percent":41.0,"window_minutes":10080,"resets_at":1797489901},"credits":null,"individual_limit":null,"spend_control_reached":null,"plan_type":null,"rate_limit_reached_type":null}}})";
// The usage_limit_exceeded info maps to a usageLimit stop. The clock time inside the message is
// only text: the reset comes from a full window or stays unset.
const std::string usageEnd =
    R"({"timestamp":"2026-12-13T06:45:05.595Z","ordinal":10,"type":"event_msg","payload":{"type":"task_complete","turn_id":"01a26e25-df7c-7e81-9c11-07c1977b090a","last_agent_message":null,"error":{"message":"You’ve hit your usage limit. Upgrade to Pro (https://chatgpt.com/explore/pro), visit https://chatgpt.com/settings/usage to purchase more credits or try again at 9:45 AM.","codex_error_info":"usage_limit_exceeded"},"started_at":1797144305,"completed_at":1797144305,"duration_ms":61}})";
// A string info of internal_server_error, expected as a serverError stop.
const std::string serverErrorEnd =
    R"({"timestamp":"2026-12-13T06:45:06.104Z","ordinal":9,"type":"event_msg","payload":{"type":"task_complete","turn_id":"01a26e25-e09e-7bd0-bfc8-f3405b832cbf","last_agent_message":null,"error":{"message":"We’re currently experiencing high demand, which may cause temporary errors.","codex_error_info":"internal_server_error"},"started_at":1797144305,"completed_at":1797144306,"duration_ms":279}})";
// Here the info is an object keyed by the failure kind and carrying the HTTP status. A 429 gives
// rateLimit, not usageLimit, because no window is at 100 %.
const std::string rateLimitEnd =
    R"({"timestamp":"2026-12-13T06:45:06.422Z","ordinal":9,"type":"event_msg","payload":{"type":"task_complete","turn_id":"01a26e25-e2a7-7b52-92a5-6493069ac3fa","last_agent_message":null,"error":{"message":"exceeded retry limit, last status: 429 Too Many Requests","codex_error_info":{"response_too_many_failed_attempts":{"http_status_code":429}}},"started_at":1797144306,"completed_at":1797144306,"duration_ms":76}})";
// The message is itself escaped JSON. The tests expect it back as the unescaped JSON text,
// unparsed, and the stop kind as requestError.
const std::string refusedEnd =
    R"({"timestamp":"2026-12-13T06:45:06.749Z","ordinal":9,"type":"event_msg","payload":{"type":"task_complete","turn_id":"01a26e25-e3e2-74b0-984e-a9637525830c","last_agent_message":null,"error":{"message":"{\"error\":{\"type\":\"invalid_request_error\",\"message\":\"Invalid prompt: refused by the stub.\"}}","codex_error_info":"other"},"started_at":1797144306,"completed_at":1797144306,"duration_ms":89}})";
// Input and output are zero while total_tokens equals the window. The expected context of 258400
// therefore follows total_tokens, not the sum of input and output.
const std::string contextFullTokens =
    R"({"timestamp":"2026-12-13T06:45:07.071Z","ordinal":10,"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":0,"cached_input_tokens":0,"cache_write_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,"total_tokens":258400},"last_token_usage":{"input_tokens":0,"cached_input_tokens":0,"cache_write_input_tokens":0,"output_tokens":0,"reasoning_output_tokens":0,"total_tokens":258400},"model_context_window":258400},"rate_limits":{"limit_id":"codex","limit_name":null,"primary":{"used_percent":72.0,"window_minutes":300,"resets_at":1797155101},"secondary":{"used_percent":41.0,"window_minutes":10080,"resets_at":1797489901},"credits":null,"individual_limit":null,"spend_control_reached":null,"plan_type":null,"rate_limit_reached_type":null}}})";
// The context_window_exceeded info maps to a contextLimit stop.
const std::string contextFullEnd =
    R"({"timestamp":"2026-12-13T06:45:07.078Z","ordinal":11,"type":"event_msg","payload":{"type":"task_complete","turn_id":"01a26e25-e532-7de3-aea1-22b88f618b3d","last_agent_message":null,"error":{"message":"Codex ran out of room in the model's context window. Start a new thread or clear earlier history before retrying.","codex_error_info":"context_window_exceeded"},"started_at":1797144306,"completed_at":1797144307,"duration_ms":80}})";

// A task_complete with an error of the given info (JSON) and extra error fields.
std::string errorEnd(const std::string& info, const std::string& extra = "") {
    // The info is spliced in raw, so callers pass JSON text: a quoted string, an object or null.
    // extra lands inside the error object right after the info and must begin with a comma. There
    // is no timestamp or turn id, so these lines test the classification alone.
    return R"({"type":"event_msg","payload":{"type":"task_complete","error":{"message":"It failed.","codex_error_info":)" +
           info + extra + "}}}";
}

// A token count with only rate limits.
std::string limitsOnly(const std::string& primary, const std::string& secondary, const std::string& more = "") {
    // primary and secondary are raw JSON, either an object or the word null. more is appended
    // inside rate_limits and must begin with a comma. info is null, so such a line never sets the
    // context.
    return R"({"type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":{"primary":)" + primary +
           R"(,"secondary":)" + secondary + more + "}}}";
}

// Joins the lines into a fresh file under dir and returns what the analyzer folds from that file's
// tail.
RolloutTailState fold(const TempDir& dir, const std::vector<std::string>& lines) {
    // Static, so every call in the process writes a new file ("0.jsonl", "1.jsonl", …) and no case
    // reads another's leftovers in a shared TempDir.
    static int counter = 0;
    std::string text;
    // Every line ends with a newline, the last one included, as in a rollout whose writer finished
    // the line.
    for (const auto& line : lines) text += line + "\n";
    std::string name = std::to_string(counter++);
    name += ".jsonl";
    return RolloutTailAnalyzer().state(dir.write(name, text).string());
}

} // namespace

// Each case folds a small rollout and checks whether its last turn ended normally, which stop it
// carries and when that stop resets.
TEST(CodexTurnEnd, HowTheLastTurnEnded) {
    TempDir dir;
    // normal is the expected endedNormally. An empty kind means no stop is expected, and resetsAt
    // is checked only when a stop is expected.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        bool normal;
        std::optional<SessionStopKind> kind;
        std::optional<Date> resetsAt = std::nullopt;
    };
    // The cases cover one stop kind for each kind of info, the choice of reset, and the events
    // that clear a stop or count as a normal end.
    const Case cases[] = {
        {"a normal end", {taskStarted, normalTokens, normalEnd}, true, std::nullopt},
        {"the usage limit: resets with the window at 100 %",
         {taskStarted, usageTokens, usageEnd},
         false,
         SessionStopKind::usageLimit,
         primaryReset},
        {"the usage limit with no token count", {taskStarted, usageEnd}, false, SessionStopKind::usageLimit},
        {"a 500", {taskStarted, serverErrorEnd}, false, SessionStopKind::serverError},
        {"429 until the retries ran out: no window at 100 %",
         {taskStarted, normalTokens, rateLimitEnd},
         false,
         SessionStopKind::rateLimit},
        {"a refused request", {taskStarted, refusedEnd}, false, SessionStopKind::requestError},
        {"a full context", {taskStarted, contextFullTokens, contextFullEnd}, false, SessionStopKind::contextLimit},
        {"an overloaded server", {errorEnd(R"("server_overloaded")")}, false, SessionStopKind::overloaded},
        {"a stream that failed on a 503",
         {errorEnd(R"({"response_stream_disconnected":{"http_status_code":503}})")},
         false,
         SessionStopKind::serverError},
        {"a connection refused with a 401",
         {errorEnd(R"({"http_connection_failed":{"http_status_code":401}})")},
         false,
         SessionStopKind::requestError},
        {"an unknown error", {errorEnd(R"("something_new")")}, false, SessionStopKind::serverError},
        {"an error without its info", {errorEnd("null")}, false, SessionStopKind::serverError},
        // Both windows full: the later reset frees the account.
        {"both windows full",
         {limitsOnly(R"({"used_percent":100.0,"window_minutes":300,"resets_at":1797155101})",
                     R"({"used_percent":100.0,"window_minutes":10080,"resets_at":1797489901})"),
          usageEnd},
         false,
         SessionStopKind::usageLimit,
         secondaryReset},
        {"no window full: the error's own reset",
         {normalTokens, errorEnd(R"("usage_limit_exceeded")", R"(,"resets_at":"2026-12-13T09:45:00Z")")},
         false,
         SessionStopKind::usageLimit,
         1797155100},
        {"a 500 while a window is full gives no reset",
         {usageTokens, serverErrorEnd},
         false,
         SessionStopKind::serverError},
        {"a stop, then a new turn", {usageTokens, usageEnd, taskStarted}, false, std::nullopt},
        {"a stop, then a normal turn", {usageEnd, taskStarted, normalEnd}, true, std::nullopt},
        {"an aborted turn is no normal end",
         {taskStarted, R"({"type":"event_msg","payload":{"type":"turn_aborted","reason":"interrupted"}})"},
         false,
         std::nullopt},
        {"a final reply",
         {taskStarted,
          R"({"type":"response_item","payload":{"type":"message","role":"assistant","phase":"final_answer"}})"},
         true,
         std::nullopt},
    };
    // All cases share one TempDir. fold gives each its own file, so their order does not matter.
    for (const auto& c : cases) {
        // Labels any failure with the case's text.
        SCOPED_TRACE(c.what);
        const RolloutTailState state = fold(dir, c.lines);
        EXPECT_EQ(state.endedNormally, c.normal);
        // ASSERT, not EXPECT, so a mismatch ends the test before stop is dereferenced below.
        ASSERT_EQ(state.stop.has_value(), c.kind.has_value());
        // Cases without a stop check only endedNormally.
        if (!c.kind) continue;
        // Per these expectations, a stop counts as the turn's final message and closes the turn.
        EXPECT_TRUE(state.hasFinalAssistantMessage);
        EXPECT_FALSE(state.hasOpenTurn);
        EXPECT_EQ(state.stop->kind, *c.kind);
        // Only a full window or the error's own resets_at yields a reset. A 500 while a window is
        // full still gets none.
        EXPECT_EQ(state.stop->resetsAt, c.resetsAt);
    }

    // The agent's message is kept as plain text, its clock time left in the words only.
    const auto usage = fold(dir, {usageTokens, usageEnd});
    // The curly apostrophe and the clock time survive unchanged. Nothing in the message is
    // rewritten or parsed.
    EXPECT_EQ(usage.stop->message,
              "You’ve hit your usage limit. Upgrade to Pro (https://chatgpt.com/explore/pro), visit "
              "https://chatgpt.com/settings/usage to purchase more credits or try again at 9:45 AM.");
    // The escaped JSON in the message comes back as plain JSON text.
    EXPECT_EQ(fold(dir, {refusedEnd}).stop->message,
              R"({"error":{"type":"invalid_request_error","message":"Invalid prompt: refused by the stub."}})");
    // A long message is cut to one line of bounded length.
    const std::string longMessage = R"({"type":"event_msg","payload":{"type":"task_complete","error":{"message":")" +
                                    std::string(1000, 'x') + R"(\nsecond line","codex_error_info":"other"}}})";
    // 1000 x's, then an escaped newline and a second line. The expected text is stopMessageLimit
    // x's and "...", so the cut keeps one line of bounded length and the second line never shows.
    EXPECT_EQ(fold(dir, {longMessage}).stop->message, std::string(RolloutTailAnalyzer::stopMessageLimit, 'x') + "...");
}

// Context and account limits taken from the newest token_count lines of a tail.
TEST(CodexTurnEnd, ContextAndLimitsOfTheNewestTokenCount) {
    TempDir dir;
    const auto normal = fold(dir, {taskStarted, normalTokens, normalEnd});
    // The used count comes from last_token_usage and the size from model_context_window.
    EXPECT_EQ(normal.context, (SessionContextUsage{12080, 258400}));
    ASSERT_TRUE(normal.limits);
    // The 300-minute window is expected as "5h" and the 10080-minute one as "week", listed primary
    // first, each with its percent and reset as read.
    EXPECT_EQ(normal.limits->windows, (std::vector<ProviderLimitWindow>{{"5h", 300, 72.0, primaryReset},
                                                                        {"week", 10080, 41.0, secondaryReset}}));
    // plan_type and rate_limit_reached_type are null in the line, so both stay unset.
    EXPECT_FALSE(normal.limits->plan);
    EXPECT_FALSE(normal.limits->reachedType);
    // The limits are dated by the last event of the tail, not by their own resets.
    EXPECT_EQ(normal.limits->observedAt, normal.lastEventAt);

    // Repeated token counts: the newest of each wins; one without info keeps
    // the context, one without rate limits keeps the limits.
    const auto repeated =
        fold(dir, {normalTokens, usageTokens, contextFullTokens,
                   R"({"type":"event_msg","payload":{"type":"token_count","info":null,"rate_limits":null}})"});
    // The context comes from contextFullTokens, the newest line with info. The final line, with
    // info and rate_limits both null, changes nothing.
    EXPECT_EQ(repeated.context, (SessionContextUsage{258400, 258400}));
    // 72 comes from contextFullTokens, the newest line with rate limits. It outranks the earlier
    // 100 of usageTokens.
    EXPECT_EQ(repeated.limits->windows.front().usedPercent, 72.0);
    // In reverse order, usageTokens has null info, so the context of the earlier contextFullTokens
    // survives.
    EXPECT_EQ(fold(dir, {contextFullTokens, usageTokens}).context, (SessionContextUsage{258400, 258400}));

    // No window size written: the context has none.
    const auto noWindow = fold(
        dir,
        {R"({"type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":900,"output_tokens":100}}}})"});
    // With no total_tokens, the used count is input plus output: 900 + 100 = 1000. No
    // model_context_window gives no size.
    EXPECT_EQ(noWindow.context, (SessionContextUsage{1000, std::nullopt}));
    // A line without rate_limits yields no limits at all.
    EXPECT_FALSE(noWindow.limits);

    // A window without its length is left out; resets as text; plan and the reached limit kept.
    const auto partial =
        fold(dir, {limitsOnly(R"({"used_percent":12.5,"resets_at":1797155101})",
                              R"({"used_percent":3,"window_minutes":10080,"resets_at":"2026-12-17T06:45:01Z"})",
                              R"(,"plan_type":"plus","rate_limit_reached_type":"primary")")});
    ASSERT_TRUE(partial.limits);
    // The primary window lacks window_minutes and is dropped. The integer 3 reads as 3.0. The text
    // resets_at parses to the same instant as secondaryReset.
    EXPECT_EQ(partial.limits->windows, (std::vector<ProviderLimitWindow>{{"week", 10080, 3.0, secondaryReset}}));
    EXPECT_EQ(partial.limits->plan, "plus");
    EXPECT_EQ(partial.limits->reachedType, "primary");
    // Both windows null gives no limits object at all, not one with an empty list.
    EXPECT_FALSE(fold(dir, {limitsOnly("null", "null")}).limits);
}

// How long a stopped thread stays shown when no process holds it, and what clears or outranks the
// stop.
TEST(CodexStop, ShownUntilANewTurnOrTwoMinutesAfterNoCodexHoldsIt) {
    CodexHomeFixture fixture;
    // With no processes and a probe that reports nothing, each decision rests on the candidate's
    // reason and its rollout alone.
    CodexStatusProvider provider{fixture.config(), noProcesses(), std::make_shared<NoopCodexOfficialStatusProbe>()};
    // Three hours before primaryReset, so the reset the stop shows is still ahead of now.
    const Date now = primaryReset - 3 * 3600;
    // Each call writes its rollout with the given modification time and passes no process samples.
    const auto decide = [&](const std::string& id, const std::vector<std::string>& lines, Date modifiedAt) {
        CodexCandidate c = candidate(id, {"recent_thread"}, modifiedAt - 60);
        c.rolloutPath = fixture.writeRollout(id + ".jsonl", lines, modifiedAt);
        return provider.decide(c, now, {}, {});
    };

    // `codex exec` stopped by the usage limit half a minute ago: it needs the user.
    auto stopped = decide("exec", {taskStarted, usageTokens, usageEnd}, now - 30);
    // A stop 30 s old is still active, and it needs the user.
    ASSERT_EQ(stopped.kind, Kind::active);
    EXPECT_TRUE(stopped.session->needsUserAttention);
    ASSERT_TRUE(stopped.session->stop);
    EXPECT_EQ(stopped.session->stop->kind, SessionStopKind::usageLimit);
    EXPECT_EQ(stopped.session->stop->resetsAt, primaryReset);
    // The evidence is built by the same stopEvidence that a view would use.
    EXPECT_EQ(stopped.session->evidence, stopEvidence("Codex", *stopped.session->stop, now));
    // rfind at position 0 checks a prefix: the reset time that follows depends on now.
    EXPECT_EQ(stopped.session->evidence.rfind("Codex stopped: usage limit — resets ", 0), 0u);
    EXPECT_FALSE(stopped.finished);
    // usageTokens carries null info and is the only token count here, so the session has no
    // context.
    EXPECT_EQ(stopped.session->context, std::nullopt);

    // Exactly 120 s old: the two-minute bound is inclusive.
    auto failed = decide("500", {taskStarted, normalTokens, serverErrorEnd}, now - 120);
    ASSERT_EQ(failed.kind, Kind::active) << "still shown at two minutes";
    EXPECT_EQ(failed.session->evidence, "Codex stopped: server error");
    // The context of normalTokens survives the error's end.
    EXPECT_EQ(failed.session->context, (SessionContextUsage{12080, 258400}));

    // One second past the bound, with no process holding the thread.
    auto gone = decide("gone", {taskStarted, serverErrorEnd}, now - 121);
    EXPECT_EQ(gone.kind, Kind::inactive) << "gone after two minutes with no Codex";
    EXPECT_FALSE(gone.finished);
    ASSERT_TRUE(gone.completion);
    // The completion is dated by the rollout's modification time.
    EXPECT_EQ(gone.completion->observedAt, now - 121);

    // A new turn ends the stop; a normal end is finished and leaves.
    auto resumed = decide("resumed", {usageTokens, usageEnd, taskStarted}, now - 5);
    ASSERT_EQ(resumed.kind, Kind::active);
    EXPECT_FALSE(resumed.session->isStopped());
    // The new turn's open state is what the evidence reports.
    EXPECT_EQ(resumed.session->evidence, "rollout has open turn");
    auto normal = decide("normal", {taskStarted, normalTokens, normalEnd}, now - 5);
    EXPECT_EQ(normal.kind, Kind::inactive);
    EXPECT_TRUE(normal.finished);
    // A finished thread still hands on the two windows of its last token count.
    EXPECT_EQ(normal.limits->windows.size(), 2u);

    // An editor's app server holds its failed thread itself.
    CodexCandidate editor = candidate("editor", {"official_app_server_system_error"}, now - 3600);
    editor.rolloutPath = fixture.writeRollout("editor.jsonl", {usageEnd}, now - 3600);
    auto editorDecision = provider.decide(editor, now, {}, {});
    ASSERT_EQ(editorDecision.kind, Kind::active);
    EXPECT_EQ(editorDecision.session->stop->kind, SessionStopKind::usageLimit);

    // The daemon running a new turn outranks the rollout's stop.
    CodexCandidate live = candidate("live", {"official_app_server_active"}, now - 60);
    live.rolloutPath = fixture.writeRollout("live.jsonl", {usageEnd}, now - 3600);
    EXPECT_FALSE(provider.decide(live, now, {}, {}).session->isStopped());
}

// A stopped thread with an old rollout stays active only while a Codex that holds it still runs.
TEST(CodexStop, AStoppedThreadStaysWhileItsCodexRuns) {
    TempDir root;
    CodexHomeFixture fixture;
    CodexStatusProvider provider{fixture.config(), noProcesses(), std::make_shared<NoopCodexOfficialStatusProbe>()};
    const std::filesystem::path project = root / "project";
    std::filesystem::create_directories(project);
    const std::string codex = (root / "vendor/bin/codex").string();
    // Only the test's own stand-ins are sampled (another test's may resume the same id).
    std::vector<int64_t> own;
    const auto start = [&](std::vector<std::string> arguments) {
        // The shell runs "sleep 30; :". The arguments after that become its positional parameters,
        // so they only appear on the command line, where the provider reads them.
        std::vector<std::string> argv{codex, "-c", "sleep 30; :"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto child = std::make_unique<ChildProcess>("/bin/sh", std::move(argv), project);
        // Waits until the process shows the codex path as its image, so the samples see it as a
        // Codex.
        EXPECT_TRUE(waitForExec(child->pid(), codex)) << "the Codex stand-in never ran";
        own.push_back(child->pid());
        return child;
    };
    const Date now = currentDate();
    const auto decide = [&](const std::string& id) {
        // Both the candidate and the rollout are an hour old, well past the two-minute hold. Only
        // a holding process can keep such a thread active.
        CodexCandidate c = candidate(id, {"recent_thread"}, now - 3600);
        c.cwd = project.string();
        // The file name uses the id's first eight characters, so each thread id gets its own
        // rollout file.
        c.rolloutPath = fixture.writeRollout(id.substr(0, 8) + ".jsonl", {taskStarted, usageEnd}, now - 3600);
        return provider.decide(c, now, samplesOf(own), {});
    };
    const std::string before = threadIDAt(now - 7200);

    // A Codex started in the folder after the thread was made does not hold it.
    {
        auto later = start({});
        // In the same folder but started after the thread was made, so it does not hold the
        // thread.
        EXPECT_EQ(decide(before).kind, Kind::inactive);
    }
    // `codex resume ID` holds its thread, whatever the folder's other Codex.
    {
        // Naming the thread in a resume argument holds it, whatever the start time.
        auto resuming = start({"resume", before});
        auto decision = decide(before);
        ASSERT_EQ(decision.kind, Kind::active);
        EXPECT_TRUE(decision.session->isStopped());
    }
    // The Codex that made the thread holds it.
    auto tui = start({});
    // A thread made after tui started, so tui, running in its folder, counts as its maker.
    const std::string made = threadIDAt(currentDate() + 1);
    ASSERT_EQ(decide(made).kind, Kind::active);
    // Once its maker is killed and gone, the hour-old stop no longer holds the thread.
    tui->kill();
    ASSERT_TRUE(tui->waitForExit(5000));
    EXPECT_EQ(decide(made).kind, Kind::inactive) << "its Codex ended an hour after the stop";
}

// One scan lists the threads that finished, shows the stopped ones and takes the limits of the
// newest rollout.
TEST(CodexStop, TheScanSaysWhichThreadsFinishedAndTheNewestLimits) {
    CodexHomeFixture fixture;
    fixture.createStateDatabase();
    // 60 s past primaryReset, so the five-hour window in every rollout has already reset.
    const Date now = primaryReset + 60; // the five-hour window has reset
    const int64_t seconds = static_cast<int64_t>(now);
    // An older primary window with an unset secondary, written before the usage stop in "stopped".
    // Its rollout is older than "finished".
    const auto older = limitsOnly(R"({"used_percent":10,"window_minutes":300,"resets_at":1797999999})", "null");
    fixture.addThread({.id = "finished",
                       .rolloutPath = fixture.writeRollout("f.jsonl", {taskStarted, normalTokens, normalEnd}, now - 10),
                       .updatedAt = seconds - 10});
    fixture.addThread({.id = "stopped",
                       .rolloutPath = fixture.writeRollout("s.jsonl", {taskStarted, older, usageEnd}, now - 20),
                       .updatedAt = seconds - 20});
    // A normal end followed by a new turn, so this thread still has its turn open.
    fixture.addThread({.id = "open",
                       .rolloutPath = fixture.writeRollout("o.jsonl", {normalEnd, taskStarted}, now - 30),
                       .updatedAt = seconds - 30});
    // An aborted turn is neither a normal end nor a stop.
    fixture.addThread(
        {.id = "aborted",
         .rolloutPath = fixture.writeRollout(
             "a.jsonl", {taskStarted, R"({"type":"event_msg","payload":{"type":"turn_aborted"}})"}, now - 40),
         .updatedAt = seconds - 40});

    auto snapshot =
        CodexStatusProvider(fixture.config(), noProcesses(), std::make_shared<FakeOfficialProbe>()).snapshot(now);
    // Only the normal end counts as finished. Stopped, open and aborted threads are left off the
    // list.
    EXPECT_EQ(snapshot.finishedSessionIDs, (std::vector<std::string>{"finished"}));
    // Of the three threads that did not finish, two are expected active, and the stopped one comes
    // first.
    ASSERT_EQ(snapshot.activeSessions.size(), 2u);
    EXPECT_EQ(snapshot.activeSessions[0].id, "stopped");
    EXPECT_TRUE(snapshot.activeSessions[0].isStopped());
    // The newest rollout's limits, the reset window at 0 % with no reset time.
    ASSERT_TRUE(snapshot.limits);
    // The limits come from "finished", whose rollout is the newest at now - 10. Those of "stopped"
    // are 20 s old and lose.
    EXPECT_EQ(snapshot.limits->observedAt, now - 10);
    // Its 5h window reset before now, so it shows 0 % with no reset time. The weekly window is
    // kept as read.
    EXPECT_EQ(snapshot.limits->windows, (std::vector<ProviderLimitWindow>{{"5h", 300, 0.0, std::nullopt},
                                                                          {"week", 10080, 41.0, secondaryReset}}));
}
