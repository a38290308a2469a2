// What the Codex daemon's statuses decide, alone and with the rollout and the
// process table; and the daemon probe and the provider together on a real
// Codex home.
#include "providers/codex/CodexDaemonStatusProbe.hpp"
#include "providers/codex/CodexStatusProvider.hpp"
#include "tests/providers/codex/CodexDaemonHome.hpp"
#include "tests/providers/codex/CodexFixtures.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;
using namespace brindleaf::testing;
using Kind = CodexStatusProvider::CandidateDecision::Kind;
using State = CodexOfficialThreadRunState;

namespace {

// A fixed clock, so the first test's rollouts sit at known ages: thirty seconds and one hour
// before each decision.
constexpr Date now = 1'700'000'000.0;

// Builds a process-table row with only pid, command and parent set, with every row's parent at 1.
ProcessResourceSample process(int64_t pid, std::string command) {
    ProcessResourceSample sample;
    sample.pid = pid;
    sample.parentPID = 1;
    sample.command = std::move(command);
    return sample;
}

// The rows a Codex front end started through npm leaves: the node launcher and its vendored
// binary. Cases pass this list where a Codex front end is running.
const std::vector<ProcessResourceSample> frontEnd = {
    process(40, "node /usr/lib/node_modules/@openai/codex/bin/codex.js"),
    process(41, "/usr/lib/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex")};
// Only the managed app-server daemon and its updater, with no Codex front end. Cases pass this
// list for a process table that has processes but no front end.
const std::vector<ProcessResourceSample> daemonOnly = {
    process(50, "/home/u/.codex/packages/standalone/current/codex app-server --listen unix:// --managed-daemon"),
    process(51, "/home/u/.codex/packages/standalone/current/codex app-server daemon-updater")};

// A live thread as the daemon reports it. It needs the user when it waits on anything or has hit a
// system error, so liveStatus("e", State::systemError) needs the user without any wait.
CodexOfficialThreadStatus liveStatus(std::string id, State state, CodexThreadWait wait = CodexThreadWait::none) {
    CodexOfficialThreadStatus status;
    status.id = std::move(id);
    status.state = state;
    status.wait = wait;
    status.live = true;
    status.needsUserAttention = wait != CodexThreadWait::none || state == State::systemError;
    return status;
}

} // namespace

TEST(CodexDaemonRules, TheDaemonsStatusDecides) {
    CodexHomeFixture fixture;
    // The noop probe asks no daemon, since each case hands its status straight to decide. The
    // outcome rests on the status, the rollout and the process list alone.
    CodexStatusProvider provider{fixture.config(), noProcesses(), std::make_shared<NoopCodexOfficialStatusProbe>()};
    // A turn whose function call has no output line yet, written thirty seconds before now.
    const std::string pendingCall =
        fixture.writeRollout("call.jsonl", {rollout::turnStarted(), rollout::functionCall("c1")}, now - 30);
    const std::string pendingQuestion = fixture.writeRollout(
        "ask.jsonl", {rollout::turnStarted(), rollout::functionCall("c2", "request_user_input")}, now - 30);
    // The completion's error carries context_window_exceeded, which the full-context case expects
    // to read as the context being full.
    const std::string contextFull = fixture.writeRollout(
        "full.jsonl",
        {rollout::turnStarted(),
         R"({"type":"event_msg","payload":{"type":"task_complete","last_agent_message":null,"error":{"message":"Codex ran out of room in the model's context window.","codex_error_info":"context_window_exceeded"}}})"},
        now - 30);
    // An hour old, well past the two minutes a system error lasts once no front end is left.
    const std::string oldStop = fixture.writeRollout(
        "old.jsonl",
        {rollout::turnStarted(),
         R"({"type":"event_msg","payload":{"type":"task_complete","error":{"message":"It failed.","codex_error_info":"internal_server_error"}}})"},
        now - 3600);
    // processes is a reference. frontEnd and daemonOnly live in the namespace, and none is
    // declared before cases, so each referenced list outlives the loop.
    struct Case {
        const char* what;
        CodexOfficialThreadStatus status;
        std::optional<std::string> rollout;
        const std::vector<ProcessResourceSample>& processes;
        Kind kind;
        const char* evidence; // the session's, or the completion's reason
        bool needsUser;
    };
    // An empty process table, unlike daemonOnly, which has processes but no front end.
    const std::vector<ProcessResourceSample> none;
    const Case cases[] = {
        // Waits and work beside a Codex front end: CodexTurnProcessTests.
        {"running with no Codex front end and no rollout to look at", liveStatus("r2", State::active), std::nullopt,
         daemonOnly, Kind::inactive, "", false},
        {"idle over a pending call", liveStatus("i", State::idle), pendingCall, frontEnd, Kind::inactive,
         "official Codex app-server status: idle", false},
        {"an approval only the daemon and its updater remember",
         liveStatus("g", State::active, CodexThreadWait::approval), pendingCall, daemonOnly, Kind::inactive, "", false},
        {"a question with no process table", liveStatus("g2", State::active, CodexThreadWait::userInput),
         pendingQuestion, none, Kind::active, "rollout has pending tool call", true},
        {"a forgotten wait with nothing else to go by", liveStatus("g3", State::active, CodexThreadWait::approval),
         std::nullopt, daemonOnly, Kind::inactive, "", false},
        // A system error is a stop: why, the thread's rollout says; once no
        // Codex front end is left, only for two minutes after its end.
        {"a system error", liveStatus("e", State::systemError), std::nullopt, none, Kind::active,
         "Codex stopped: server error", true},
        {"a system error after a full context", liveStatus("e2", State::systemError), contextFull, none, Kind::active,
         "Codex stopped: the context is full", true},
        {"a system error its Codex left an hour ago", liveStatus("e3", State::systemError), oldStop, daemonOnly,
         Kind::inactive, "rollout terminal event", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CodexOfficialThreadStatus status = c.status;
        // The rollout is attached here rather than in liveStatus, so one status helper serves
        // cases with a rollout and cases without one.
        status.rolloutPath = c.rollout;
        // Every case expects the daemon status to become a candidate, so a rejected conversion
        // stops that case at once.
        auto candidate = CodexStatusProvider::officialCandidate(status, now);
        ASSERT_TRUE(candidate);
        auto decision = provider.decide(*candidate, now, c.processes, {});
        // A hard stop on a wrong kind, so the branches below never read a session or completion
        // the decision lacks.
        ASSERT_EQ(decision.kind, c.kind);
        if (c.kind == Kind::active) {
            EXPECT_EQ(decision.session->evidence, c.evidence);
            EXPECT_EQ(decision.session->needsUserAttention, c.needsUser);
            // A session counts as stopped exactly when the daemon reported systemError.
            EXPECT_EQ(decision.session->isStopped(), c.status.state == State::systemError);
            // The ledger takes every daemon sentence as strong evidence.
            auto evidence = provider.runEvidence({*decision.session}, {}, now);
            EXPECT_EQ(evidence.front().strength, RunEvidenceStrength::strongActive);
        } else if (*c.evidence) {
            ASSERT_TRUE(decision.completion);
            EXPECT_EQ(decision.completion->reason, c.evidence);
        } else {
            EXPECT_FALSE(decision.completion);
        }
    }
}

// The provider with the daemon probe on a Codex home with its state database
// and rollouts: the daemon's word decides while Codex runs, and its changes
// show in the next scan.
TEST(CodexDaemonRules, TheProviderFollowsTheDaemon) {
    // This test runs on the wall clock, because the fake Codex process and the test daemon both
    // run live.
    CodexHomeFixture fixture;
    // The terminal's Codex in the threads' folder.
    TempDir root;
    const std::string project = (root / "project").string();
    std::filesystem::create_directories(project);
    // The fake Codex runs a shell that keeps a child sleeping for thirty seconds, so its pid stays
    // alive for the whole test.
    const auto tui = startFakeCodex(root / "bin", project, "sleep 30 & wait");
    fixture.createStateDatabase();
    // Rollouts and thread rows are written five seconds before the wall clock, so they are fresh
    // when scanned.
    const Date wall = currentDate();
    // Both rollouts end in a pending call, so only the daemon's status tells w and d apart.
    const std::string waiting =
        fixture.writeRollout("w.jsonl", {rollout::turnStarted(), rollout::functionCall("c1")}, wall - 5);
    const std::string done =
        fixture.writeRollout("d.jsonl", {rollout::turnStarted(), rollout::functionCall("c2")}, wall - 5);
    // The state database gives the titles Deploy and Docs, which the title checks below expect
    // unless the daemon renames a thread.
    fixture.addThread(
        {.id = "w", .title = "Deploy", .cwd = project, .rolloutPath = waiting, .updatedAt = int64_t(wall) - 5});
    fixture.addThread(
        {.id = "d", .title = "Docs", .cwd = project, .rolloutPath = done, .updatedAt = int64_t(wall) - 5});
    CodexDaemonHome home(fixture.home());
    // w is active and waiting on approval. d is idle, title is ephemeral with no rollout, and
    // fresh shares w's rollout but has its own name.
    TestCodexDaemon::Thread w{
        .id = "w", .type = "active", .flags = {"waitingOnApproval"}, .path = waiting, .cwd = project};
    TestCodexDaemon::Thread d{.id = "d", .type = "idle", .path = done, .cwd = project};
    TestCodexDaemon::Thread title{.id = "t", .type = "active", .cwd = project, .ephemeral = true};
    // A thread the databases do not know yet.
    TestCodexDaemon::Thread fresh{.id = "n", .type = "active", .path = waiting, .name = "Brand new", .cwd = project};
    home.daemon->setThreads({w, d, title, fresh});

    // Each call runs a new scan at the current time and maps its active sessions by id.
    const auto sessionsOf = [](CodexStatusProvider& provider) {
        std::map<std::string, AgentSession> sessions;
        for (const auto& session : provider.snapshot(currentDate()).activeSessions)
            sessions.emplace(session.id, session);
        return sessions;
    };
    // The process reader reports only the fake Codex's pid, so each scan finds that Codex running.
    const ProcessSnapshotReader running = [pid = int64_t(tui->pid())] { return ProcessSampleList(samplesOf({pid})); };

    {
        // Headless: one connection per scan.
        CodexStatusProvider provider(
            fixture.config(), running,
            std::make_shared<CodexDaemonStatusProbe>(home.options(CodexDaemonStatusProbe::Mode::once)));
        // In once mode the probe connects for this scan alone.
        auto sessions = sessionsOf(provider);
        ASSERT_TRUE(sessions.count("w"));
        EXPECT_TRUE(sessions.at("w").needsUserAttention);
        EXPECT_EQ(sessions.at("w").evidence, "Codex waits for your approval");
        EXPECT_EQ(sessions.at("w").title, "Deploy");
        EXPECT_FALSE(sessions.count("d")) << "idle ends the turn over the rollout's pending call";
        EXPECT_FALSE(sessions.count("t")) << "an ephemeral thread is no session";
        // The daemon's name serves as the title where no database row gives one.
        ASSERT_TRUE(sessions.count("n")) << "a thread only the daemon knows";
        EXPECT_EQ(sessions.at("n").evidence, "official Codex app-server status: active");
        EXPECT_EQ(sessions.at("n").title, "Brand new");
    }
    {
        // The tray: followed; a change arrives without a scan asking.
        auto probe = std::make_shared<CodexDaemonStatusProbe>(home.options(CodexDaemonStatusProbe::Mode::follow));
        CodexStatusProvider provider(fixture.config(), running, probe);
        // Waits for the connection, so the first scan does not run before the daemon has spoken.
        ASSERT_TRUE(eventually([&] { return probe->isConnected(); }));
        EXPECT_TRUE(sessionsOf(provider).at("w").needsUserAttention);
        // Dropping the flags ends the approval while the thread stays active.
        home.daemon->changeStatus("w", "active");
        ASSERT_TRUE(eventually([&] {
            auto sessions = sessionsOf(provider);
            return sessions.count("w") && !sessions.at("w").needsUserAttention;
        })) << "the approval's end never reached the scan";
        EXPECT_EQ(sessionsOf(provider).at("w").evidence, "official Codex app-server status: active");
        home.daemon->renameThread("w", "Ship it");
        ASSERT_TRUE(eventually([&] { return sessionsOf(provider).at("w").title == "Ship it"; }))
            << "the daemon's new name did not replace the database's title";
        // Idle removes w although its rollout still ends in a pending call.
        home.daemon->changeStatus("w", "idle");
        ASSERT_TRUE(eventually([&] { return !sessionsOf(provider).count("w"); }));
    }
    {
        // Without a Codex to show the prompt, the wait counts for nothing: the rollout decides.
        home.daemon->changeStatus("w", "active", {"waitingOnApproval"});
        // No processes at all, so no Codex front end is left to show an approval prompt.
        CodexStatusProvider provider(
            fixture.config(), noProcesses(),
            std::make_shared<CodexDaemonStatusProbe>(home.options(CodexDaemonStatusProbe::Mode::once)));
        auto sessions = sessionsOf(provider);
        ASSERT_TRUE(sessions.count("w"));
        EXPECT_FALSE(sessions.at("w").needsUserAttention);
        EXPECT_EQ(sessions.at("w").evidence, "rollout has pending tool call");
    }
}
