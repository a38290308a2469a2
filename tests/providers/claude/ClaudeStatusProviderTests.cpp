/*
 * Tests the Claude status provider against a throwaway home: transcripts under a projects folder,
 * fake engine processes, registry files, background task output files and desktop title files.
 * Each test lays out files with the ClaudeHome and Transcript fixtures, builds a
 * ClaudeStatusProvider with a process reader, and checks what snapshot(now) returns: rows,
 * evidence, stale counts, errors and state. A provider keeps state between snapshots, such as its
 * cached listing walk and the background launches it carries, so some tests call one provider
 * repeatedly on purpose and others build a fresh one. The last tests call the liveness index, the
 * listing, the registry reader and the launch carry-over directly.
 */
#include "providers/claude/ClaudeStatusProvider.hpp"
#include "tests/providers/claude/ClaudeScanSupport.hpp"
#include "tests/support/ChildProcess.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

using namespace brindleaf;
using namespace brindleaf::claudefixtures;
using brindleaf::testing::ChildProcess;

namespace {

// Shared session id for most tests; the test that needs an id unique to this process shadows it
// with a local one.
const std::string sid = "0b6f2d4e-1111-4a2b-9c3d-5e6f7a8b9c0d";

// Linear search by id that returns a copy, so a test can check a row exists or is absent without
// relying on row order.
std::optional<AgentSession> row(const ProviderSnapshot& snapshot, const std::string& id) {
    for (const auto& session : snapshot.activeSessions) {
        if (session.id == id) return session;
    }
    return std::nullopt;
}

// An empty sample list means the provider has no process information, so engine verdicts stay open
// and the transcript and output files decide alone.
ProcessSnapshotReader noProcesses() {
    return [] { return std::vector<ProcessResourceSample>{}; };
}

// A snapshot that holds processes but no engine.
ProcessSnapshotReader processesWithoutEngines() {
    // Unlike the empty list, a non-empty list with no engine in it lets the provider conclude the
    // engine is gone, which turns pending work stale.
    return [] {
        return std::vector<ProcessResourceSample>{{.pid = 4242, .parentPID = 1, .command = "/usr/bin/vim notes"}};
    };
}

// Each test gets a fresh home; cwd is the "shop" work folder that the transcripts and engines are
// tied to.
class ClaudeScan : public ::testing::Test {
protected:
    ClaudeHome home;
    const Date now = wholeNow();
    const std::string cwd = home.workDir("shop");
};

} // namespace

// Walks the folder states in order: no Claude home at all, an empty home, a file where the
// projects folder should be, then a folder without read permission.
TEST_F(ClaudeScan, MissingProjectsFolderIsCompleteAndUnreadableOneIsAnError) {
    ClaudeStatusProvider provider(home.config(), noProcesses());
    auto snapshot = provider.snapshot(now);
    EXPECT_EQ(provider.name(), "Claude Code");
    EXPECT_EQ(snapshot.providerName, "Claude Code");
    EXPECT_EQ(snapshot.state, AgentRunState::complete);
    EXPECT_TRUE(snapshot.errors.empty());
    EXPECT_EQ(snapshot.ignoredStaleSessions, 0);
    EXPECT_FALSE(snapshot.readNothing); // it read that there is nothing
    EXPECT_TRUE(snapshot.notInstalled); // no ~/.claude at all
    std::filesystem::create_directories(home.claudeHome());
    snapshot = provider.snapshot(now);
    EXPECT_FALSE(snapshot.notInstalled);
    EXPECT_TRUE(snapshot.errors.empty());

    // A regular file at the projects path makes opening it as a folder fail with ENOTDIR, whose
    // system message follows the colon in the error text.
    home.write(home.projects(), "not a folder");
    snapshot = provider.snapshot(now);
    ASSERT_EQ(snapshot.errors.size(), 1u);
    EXPECT_EQ(snapshot.errors[0], "Claude Code projects folder unreadable: Not a directory");
    EXPECT_NE(snapshot.state, AgentRunState::complete);
    EXPECT_TRUE(snapshot.readNothing);

    if (getuid() != 0) { // root reads any folder
        std::filesystem::remove(home.projects());
        std::filesystem::create_directories(home.projects());
        // Mode 0 removes every permission; it is set back to 0755 afterwards so the fixture can
        // delete the folder.
        chmod(home.projects().c_str(), 0);
        snapshot = provider.snapshot(now);
        ASSERT_EQ(snapshot.errors.size(), 1u);
        EXPECT_EQ(snapshot.errors[0], "Claude Code projects folder unreadable: Permission denied");
        chmod(home.projects().c_str(), 0755);
    }
}

TEST_F(ClaudeScan, FreshPromptWithItsEngineIsWorking) {
    // The scan without a reader of its own sees every process on the machine,
    // among them the engines that tests running alongside resume by their
    // session ids: this session's id is this test process's own.
    char ownSid[40];
    // The low 12 hex digits come from the pid, zero padded, so pid 4660 gives
    // "0b6f2d4e-1111-4a2b-9c3d-000000001234".
    std::snprintf(ownSid, sizeof ownSid, "0b6f2d4e-1111-4a2b-9c3d-%012x", unsigned(getpid()));
    const std::string sid = ownSid;
    // The argv[0] of "claude" makes sleep look like an engine, and starting it in cwd ties it to
    // this project by working directory.
    ChildProcess engine("/bin/sleep", {"claude", "60"}, cwd);
    Transcript t(sid, cwd);
    // The noise before the first prompt does not affect the title, which takes only the first
    // prompt's first line; lastActivityAt is the later prompt's time, now - 5, not the request at
    // now - 4.
    t.noise(now - 40).prompt("Fix checkout totals\nwith tax", now - 30).assistantText("msg_1", "ok", now - 29);
    t.prompt("also the tests", now - 5).requestBlobs(now - 4);
    home.transcript(cwd, sid, t, now - 4);

    // With and without a reader of its own (the default samples afresh).
    for (bool ownReader : {true, false}) {
        // A null reader makes the provider sample every process on the machine itself.
        ClaudeStatusProvider provider(home.config(), ownReader ? ProcessSnapshotReader(ownProcesses) : nullptr);
        const auto snapshot = provider.snapshot(now);
        ASSERT_EQ(snapshot.activeSessions.size(), 1u);
        const auto& session = snapshot.activeSessions[0];
        EXPECT_EQ(session.id, sid);
        EXPECT_EQ(session.evidence, "Claude turn awaiting assistant response");
        EXPECT_FALSE(session.needsUserAttention);
        EXPECT_EQ(session.title, "Fix checkout totals");
        EXPECT_EQ(session.cwd, cwd);
        EXPECT_EQ(session.threadSource, "transcript");
        EXPECT_EQ(session.lastActivityAt, now - 5);
        ASSERT_TRUE(session.resourceUsage);
        EXPECT_EQ(session.resourceUsage->pid, engine.pid());
        EXPECT_EQ(session.runtimeProfile->model, "claude-opus-4-5");
        EXPECT_EQ(snapshot.state, AgentRunState::inProgress);
        EXPECT_EQ(snapshot.statusEvidence, "Claude turn awaiting assistant response");
        EXPECT_EQ(snapshot.ignoredStaleSessions, 0);
    }
}

// Idle for 900 s a pending tool use is still shown; at 901 s it is dropped and counted as stale.
TEST_F(ClaudeScan, PendingToolUseAroundTheStaleWindow) {
    // The engine runs in another folder, so only its registry entry can tie it to the session.
    ChildProcess engine("/bin/sleep", {"claude", "60"}, home.workDir("elsewhere"));
    // Writes a registry file that maps the engine's pid to sid.
    home.registerEngine(engine.pid(), sid);
    for (const auto& [idle, shown] : std::vector<std::pair<double, bool>>{{900, true}, {901, false}}) {
        Transcript t(sid, cwd);
        t.prompt("migrate", now - idle - 5)
            .toolUse("msg_1", "toolu_1", "Bash", {{"command", "make migrate"}}, now - idle);
        home.transcript(cwd, sid, t, now - idle);
        ClaudeStatusProvider provider(home.config(), ownProcesses);
        const auto snapshot = provider.snapshot(now);
        EXPECT_EQ(snapshot.activeSessions.size(), shown ? 1u : 0u) << idle;
        EXPECT_EQ(snapshot.ignoredStaleSessions, shown ? 0 : 1) << idle;
        if (shown) {
            EXPECT_EQ(snapshot.activeSessions[0].evidence, "Claude transcript has pending tool use");
        }
    }
}

// With no engine among the listed processes, a tool use pending for 100 s counts as stale, while a
// file touched 10 s ago with no conversation yet shows as working under the default title.
TEST_F(ClaudeScan, GoneEngineMakesPendingWorkStaleButRecentActivityStillShows) {
    Transcript t(sid, cwd);
    t.prompt("migrate", now - 105).toolUse("msg_1", "toolu_1", "Bash", {{"command", "make"}}, now - 100);
    home.transcript(cwd, sid, t, now - 100);
    ClaudeStatusProvider provider(home.config(), processesWithoutEngines());
    auto snapshot = provider.snapshot(now);
    EXPECT_TRUE(snapshot.activeSessions.empty());
    EXPECT_EQ(snapshot.ignoredStaleSessions, 1);

    // Nothing conversational yet, touched 10 s ago: recent activity.
    Transcript quiet(sid, cwd);
    quiet.record({{"type", "summary"}, {"summary", "Refactor"}, {"leafUuid", "x"}}, false);
    home.transcript(cwd, sid, quiet, now - 10);
    snapshot = provider.snapshot(now);
    ASSERT_EQ(snapshot.activeSessions.size(), 1u);
    EXPECT_EQ(snapshot.activeSessions[0].evidence, "Claude is working");
    EXPECT_EQ(snapshot.activeSessions[0].title, "Claude Code session");
}

// A cleanly ended turn yields no row but is listed as finished; a synthetic API error message
// yields a stop row that needs the user, and the state stays complete because nothing is in
// progress.
TEST_F(ClaudeScan, AnEndedTurnYieldsNothingAndAnApiErrorAStop) {
    ChildProcess engine("/bin/sleep", {"claude", "60"}, cwd);
    Transcript done(sid, cwd);
    done.prompt("hi", now - 31).assistantText("msg_1", "hello", now - 30);
    home.transcript(cwd, sid, done, now - 30);
    Transcript failed("11111111-2222-4333-8444-555555555555", cwd);
    failed.prompt("hi", now - 3);
    // The "<synthetic>" model and the isApiErrorMessage flag mark the message as an error; its
    // text becomes the stop's detail.
    failed.assistantBlock("msg_e", {{"type", "text"}, {"text", "API Error: 500"}}, now - 2, "<synthetic>",
                          {{"isApiErrorMessage", true}});
    home.transcript(cwd, "11111111-2222-4333-8444-555555555555", failed, now - 2);
    ClaudeStatusProvider provider(home.config(), ownProcesses);
    const auto snapshot = provider.snapshot(now);
    ASSERT_EQ(snapshot.activeSessions.size(), 1u);
    const AgentSession& stopped = snapshot.activeSessions[0];
    EXPECT_EQ(stopped.id, "11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(stopped.evidence, "Claude Code stopped: server error");
    EXPECT_TRUE(stopped.needsUserAttention);
    EXPECT_EQ(stopped.stop, (SessionStop{SessionStopKind::serverError, "API Error: 500", std::nullopt}));
    EXPECT_EQ(snapshot.ignoredStaleSessions, 0);
    EXPECT_EQ(snapshot.state, AgentRunState::complete);
    EXPECT_EQ(snapshot.finishedSessionIDs, std::vector<std::string>{sid});
    EXPECT_FALSE(snapshot.limits) << "Claude writes no limits";
}

// A question three hours old still waits for the user as long as an engine lives; once no engine
// remains, the same transcript counts as stale.
TEST_F(ClaudeScan, PendingChoiceWaitsForTheUserWhileItsEngineLives) {
    Transcript t(sid, cwd);
    t.prompt("plan the release", now - 3 * 3600 - 10);
    t.toolUse("msg_1", "toolu_q", "AskUserQuestion", {{"questions", json::array()}}, now - 3 * 3600);
    home.transcript(cwd, sid, t, now - 3 * 3600);
    {
        // This engine runs in another folder, so only the --resume argument on its command line
        // ties it to sid.
        ChildProcess engine("/bin/bash", {"claude", "-c", "sleep 60; :", "--resume", sid}, home.workDir("other"));
        ClaudeStatusProvider provider(home.config(), ownProcesses);
        const auto snapshot = provider.snapshot(now);
        ASSERT_EQ(snapshot.activeSessions.size(), 1u);
        EXPECT_TRUE(snapshot.activeSessions[0].needsUserAttention);
        EXPECT_EQ(snapshot.activeSessions[0].evidence, "Claude is waiting for your choice");
        EXPECT_EQ(snapshot.state, AgentRunState::complete);
    }
    ClaudeStatusProvider provider(home.config(), processesWithoutEngines());
    const auto snapshot = provider.snapshot(now);
    EXPECT_TRUE(snapshot.activeSessions.empty());
    EXPECT_EQ(snapshot.ignoredStaleSessions, 1);
}

// The wakeup falls due at scheduledAt + 300, so pastDue measures time past it: at 900 s
// (scheduledAt = now - 1200) the row shows, at 901 s it does not, and neither case counts as
// stale.
TEST_F(ClaudeScan, ScheduledWakeupsKeepTheLoopShownFor900Seconds) {
    for (const auto& [pastDue, shown] : std::vector<std::pair<double, bool>>{{900, true}, {901, false}}) {
        Transcript t(sid, cwd);
        const Date scheduledAt = now - pastDue - 300;
        t.prompt("/loop watch CI", scheduledAt - 5)
            .toolUse("msg_1", "toolu_w", "ScheduleWakeup", {{"delaySeconds", 300}}, scheduledAt - 1);
        t.userBlocks(
            json::array(
                {{{"tool_use_id", "toolu_w"}, {"type", "tool_result"}, {"content", "Wakeup scheduled (in 300s)"}}}),
            scheduledAt);
        t.assistantText("msg_2", "Sleeping until then.", scheduledAt + 1);
        home.transcript(cwd, sid, t, scheduledAt + 1);
        ClaudeStatusProvider provider(home.config(), noProcesses()); // verdict unknown
        const auto snapshot = provider.snapshot(now);
        ASSERT_EQ(snapshot.activeSessions.size(), shown ? 1u : 0u) << pastDue;
        EXPECT_EQ(snapshot.ignoredStaleSessions, 0);
        if (shown) {
            EXPECT_EQ(snapshot.activeSessions[0].evidence, "Claude loop sleeping until scheduled wakeup");
        }
    }
}

// Each Task tool use becomes a row with id sid:toolUseId under the parent; the parent takes its
// title from the ai-title record and its evidence from the number of sub-agents.
TEST_F(ClaudeScan, SubagentsGetRowsWithTheirOwnProfiles) {
    ChildProcess engine("/bin/sleep", {"claude", "60"}, cwd);
    Transcript t(sid, cwd);
    t.prompt("review the codebase", now - 60);
    t.toolUse("msg_1", "toolu_a", "Task", {{"description", std::string(100, 'r')}, {"subagent_type", "Explore"}},
              now - 50);
    // Both Task calls share the assistant message msg_1, as parallel tool uses in one message
    // would.
    t.toolUse("msg_1", "toolu_b", "Task", {{"description", "Check tests"}, {"model", "sonnet"}}, now - 50);
    t.record({{"type", "ai-title"}, {"aiTitle", "Codebase review"}, {"sessionId", sid}}, false);
    home.transcript(cwd, sid, t, now - 50);
    // The first sub-agent's own transcript names its launching tool use in a meta file.
    const auto subagentDir = home.projectDir(cwd) / sid / "subagents";
    Transcript side(sid, cwd);
    side.sidechain(true).prompt("explore", now - 49).assistantText("msg_s", "found it", now - 40);
    side.assistantBlock("msg_s2", {{"type", "text"}, {"text", "more"}}, now - 40, "claude-haiku-4-5",
                        {{"effort", "low"}});
    home.write(subagentDir / "agent-a1.jsonl", side.text(), now - 40);
    // The meta file's toolUseId ties agent-a1's transcript to toolu_a, so that row takes its model
    // and effort from the side transcript; toolu_b has no transcript and takes its model from the
    // Task input.
    home.write(subagentDir / "agent-a1.meta.json", R"({"agentType":"Explore","toolUseId":"toolu_a"})");

    ClaudeStatusProvider provider(home.config(), ownProcesses);
    const auto snapshot = provider.snapshot(now);
    ASSERT_EQ(snapshot.activeSessions.size(), 3u);
    const auto& parent = snapshot.activeSessions[0];
    EXPECT_EQ(parent.id, sid);
    EXPECT_EQ(parent.evidence, "Waiting on 2 subagents");
    EXPECT_EQ(parent.title, "Codebase review");
    const auto first = row(snapshot, sid + ":toolu_a");
    ASSERT_TRUE(first);
    // A description of 100 characters is cut to 80 characters and "..." is added.
    EXPECT_EQ(first->title, std::string(80, 'r') + "...");
    EXPECT_EQ(first->parentID, sid);
    EXPECT_EQ(first->parentTitle, "Codebase review");
    EXPECT_EQ(first->agentRole, "Explore");
    EXPECT_EQ(first->threadSource, "subagent");
    EXPECT_EQ(first->evidence, "Claude subagent running");
    EXPECT_EQ(first->runtimeProfile,
              SessionRuntimeProfile("claude-haiku-4-5", "low", SessionRuntimeProfileSource::claudeTranscript));
    const auto second = row(snapshot, sid + ":toolu_b");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->runtimeProfile,
              SessionRuntimeProfile("sonnet", std::nullopt, SessionRuntimeProfileSource::claudeTaskRequest));
    EXPECT_EQ(snapshot.ignoredStaleSessions, 0);
}

namespace {

// The turn ends with assistant text 10 s after the launch, so only the background task bg1 can
// keep the session shown.
Transcript backgroundLaunch(const std::string& cwd, Date launchedAt) {
    Transcript t(sid, cwd);
    t.prompt("start the dev server", launchedAt - 5);
    t.toolUse("msg_1", "toolu_s", "Bash",
              {{"command", "npm run dev"}, {"description", "Start dev server"}, {"run_in_background", true}},
              launchedAt);
    t.toolResult("toolu_s", "Command running in background with ID: bg1", launchedAt);
    t.assistantText("msg_2", "The server is starting.", launchedAt + 10);
    return t;
}

} // namespace

// Quoting the path in two parts keeps "shell-snapshots/" out of bash's own command line, so only
// the renamed sleep child matches it.
TEST_F(ClaudeScan, BackgroundShellRunsWhileItsOutputChangesAndItsShellLives) {
    // The engine runs the task's shell below itself.
    ChildProcess engine("/bin/bash", {"claude", "-c", "exec -a 'shell-snap''shots/snapshot-bash.sh' sleep 30 & wait"},
                        cwd);
    // The scan must be able to see the shell child before it runs.
    ASSERT_TRUE(waitForCommand("shell-snapshots/"));
    // The launch was 2 h ago, but output written 10 min ago and a live shell keep the task
    // running.
    home.transcript(cwd, sid, backgroundLaunch(cwd, now - 7200), now - 7190);
    const auto output = home.tasksTemp() / "claude-0" / home.projectDir(cwd).filename() / sid / "tasks" / "bg1.output";
    home.write(output, "listening on :3000\n", now - 600);

    ClaudeStatusProvider provider(home.config(), ownProcesses);
    auto snapshot = provider.snapshot(now);
    ASSERT_EQ(snapshot.activeSessions.size(), 1u);
    EXPECT_EQ(snapshot.activeSessions[0].evidence, "Claude working on a background task");
    EXPECT_EQ(snapshot.activeSessions[0].backgroundTaskSummary, "Start dev server");
    EXPECT_FALSE(snapshot.activeSessions[0].needsUserAttention);
    // The engine and its shell child are counted together.
    EXPECT_GE(snapshot.activeSessions[0].resourceUsage->processCount, 2);

    // Quiet for more than 1800 s: over, and the ended turn is done.
    brindleaf::testing::setFileTime(output, now - 1860);
    snapshot = provider.snapshot(now);
    EXPECT_TRUE(snapshot.activeSessions.empty());
    EXPECT_EQ(snapshot.ignoredStaleSessions, 0);
}

// With the engine visible but no shell below it, the task counts as over however fresh its output;
// a reader with no processes leaves the shell verdict open.
TEST_F(ClaudeScan, LocalTaskWithoutItsShellIsOverEvenWithFreshOutput) {
    ChildProcess engine("/bin/sleep", {"claude", "60"}, cwd);
    home.transcript(cwd, sid, backgroundLaunch(cwd, now - 600), now - 590);
    home.write(home.tasksTemp() / "claude-0" / home.projectDir(cwd).filename() / sid / "tasks" / "bg1.output", "x",
               now - 5);
    ClaudeStatusProvider provider(home.config(), ownProcesses);
    EXPECT_TRUE(provider.snapshot(now).activeSessions.empty());
    // Without process information the output decides.
    ClaudeStatusProvider blind(home.config(), noProcesses());
    EXPECT_EQ(blind.snapshot(now).activeSessions.size(), 1u);
}

// The launch is pushed out of the regular tail read; a fresh provider's first scan still finds it,
// and the second scan relies on the launch carried from the first.
TEST_F(ClaudeScan, StartupDeepPassFindsLaunchesBeyondTheRegularTail) {
    Transcript t = backgroundLaunch(cwd, now - 7 * 3600);
    // 120 answers of 1500 characters add 180000 bytes of text after the launch; the ASSERT below
    // checks the transcript really exceeds the tail size.
    for (int i = 0; i < 120; ++i) {
        t.prompt("question " + std::to_string(i), now - 7 * 3600 + 100 + i * 10);
        t.assistantText("msg_r" + std::to_string(i), std::string(1500, 'a'), now - 7 * 3600 + 105 + i * 10);
    }
    home.transcript(cwd, sid, t, now - 60);
    ASSERT_GT(t.text().size(), ClaudeTranscriptAnalyzer::defaultMaxBytes);
    const auto output = home.tasksTemp() / "claude-0" / home.projectDir(cwd).filename() / sid / "tasks" / "bg1.output";
    home.write(output, "x", now - 60);

    ClaudeStatusProvider provider(home.config(), noProcesses());
    for (int scan = 0; scan < 2; ++scan) { // the launch is carried to the second scan
        const auto snapshot = provider.snapshot(now);
        ASSERT_EQ(snapshot.activeSessions.size(), 1u) << scan;
        EXPECT_EQ(snapshot.activeSessions[0].evidence, "Claude working on a background task");
    }
    // A task whose id cannot name a file is not followed.
    Transcript unsafe(sid, cwd);
    // The SendMessage target ".." becomes the task id, which must not be used as a file name.
    unsafe.prompt("ping", now - 100).toolUse("msg_1", "toolu_m", "SendMessage", {{"to", ".."}}, now - 99);
    unsafe.toolResult("toolu_m", "Agent resumed in the background; you will be notified", now - 98);
    unsafe.assistantText("msg_2", "ok", now - 97);
    home.transcript(cwd, "22222222-2222-4222-8222-222222222222", unsafe, now - 97);
    // A fresh provider carries no launches from the session above.
    ClaudeStatusProvider fresh(home.config(), noProcesses());
    EXPECT_FALSE(row(fresh.snapshot(now), "22222222-2222-4222-8222-222222222222"));
}

// Only session files at the expected depth with a non-empty title and a plain .json suffix count:
// local_2 lies one level too shallow, local_3's title is empty and local_4 is a backup. A row
// shows only the first line of the title, while desktopTitles keeps the full text.
TEST_F(ClaudeScan, DesktopTitlesWinOverTranscriptTitles) {
    ChildProcess engine("/bin/sleep", {"claude", "60"}, cwd);
    Transcript t(sid, cwd);
    t.record({{"type", "ai-title"}, {"aiTitle", "AI title"}}, false).prompt("prompt title", now - 3);
    home.transcript(cwd, sid, t, now - 3);
    const auto desktop = home.root() / ".config" / "Claude";
    home.write(desktop / "claude-code-sessions" / "acct" / "org" / "local_1.json",
               json{{"cliSessionId", sid}, {"title", "Desktop title\nsecond line"}}.dump());
    home.write(desktop / "claude-code-sessions" / "acct" / "local_2.json",
               json{{"cliSessionId", "other"}, {"title", "Too shallow"}}.dump());
    home.write(desktop / "local-agent-mode-sessions" / "a" / "b" / "local_3.json",
               json{{"cliSessionId", "x"}, {"title", ""}}.dump());
    home.write(desktop / "local-agent-mode-sessions" / "a" / "b" / "local_4.json.bak",
               json{{"cliSessionId", "y"}, {"title", "Backup"}}.dump());
    ClaudeStatusProvider provider(home.config(), ownProcesses);
    const auto snapshot = provider.snapshot(now);
    ASSERT_EQ(snapshot.activeSessions.size(), 1u);
    EXPECT_EQ(snapshot.activeSessions[0].title, "Desktop title");
    EXPECT_EQ(provider.desktopTitles(), (std::map<std::string, std::string>{{sid, "Desktop title\nsecond line"}}));
}

// The listing keeps only regular, visible files ending in lowercase .jsonl directly inside a
// project folder, sorted newest first and capped at transcriptLimit, which is 3 here; a symlink, a
// hidden file or folder, other suffixes and sub-agent files are left out.
TEST_F(ClaudeScan, ListingSkipsHiddenLinksAndOtherSuffixesAndReusesItsWalk) {
    const auto project = home.projectDir(cwd);
    for (int i = 0; i < 5; ++i) home.write(project / ("s" + std::to_string(i) + ".jsonl"), "{}\n", now - 100 + i);
    home.write(project / ".hidden.jsonl", "{}\n", now);
    home.write(project / "caps.JSONL", "{}\n", now);
    home.write(project / "plain.json", "{}\n", now);
    home.write(home.projects() / ".cache" / "deep.jsonl", "{}\n", now);
    std::filesystem::create_symlink(project / "s0.jsonl", project / "link.jsonl");
    std::filesystem::create_directories(project / sid / "subagents");

    auto config = home.config(1000);
    config.transcriptLimit = 3;
    ClaudeStatusProvider provider(config, noProcesses());
    auto names = [&] {
        std::vector<std::string> list;
        for (const auto& file : provider.listTranscripts(home.projects().string()))
            list.push_back(std::filesystem::path(file.path).filename().string());
        return list;
    };
    EXPECT_EQ(names(), (std::vector<std::string>{"s4.jsonl", "s3.jsonl", "s2.jsonl"}));
    // Appending to a kept file reorders at once; a new file in a project folder forces a walk.
    home.write(project / "s0.jsonl", "{}\n{}\n", now - 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"s0.jsonl", "s4.jsonl", "s3.jsonl"}));
    home.write(project / "new.jsonl", "{}\n", now);
    EXPECT_EQ(names().front(), "new.jsonl");
    // A sub-agent transcript deeper down waits for the interval.
    home.write(project / sid / "subagents" / "agent-z.jsonl", "{}\n", now + 5);
    EXPECT_EQ(names().front(), "new.jsonl");
    // The rescan interval of -3 is read back as 0, and with these settings this provider's listing
    // returns only the sub-agent transcript.
    ClaudeProviderConfig walkingConfig(config.claudeHome, 20, 900, 28800, 1800, config.tasksTempRoot, 0,
                                       config.desktopSessionsHome, -3);
    ClaudeStatusProvider walking(walkingConfig, noProcesses());
    EXPECT_EQ(walking.config().transcriptRescanInterval, 0);
    const auto listed = walking.listTranscripts(home.projects().string());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(std::filesystem::path(listed[0].path).filename(), "agent-z.jsonl");
}

// A command counts as an engine when a word's base name is exactly "claude" or it runs the
// claude-code cli.js; a folder named claude, a different case or extra characters do not count.
TEST(ClaudeEngineLiveness, CommandLinesKeysAndResumeArguments) {
    for (const char* engine : {"/usr/local/bin/claude --resume x", "claude", "claude 60",
                               "node /opt/lib/claude-code/cli.js", "/home/u/.local/bin/claude", "/x/claudex /y/claude"})
        EXPECT_TRUE(isClaudeEngineCommand(engine)) << engine;
    for (const char* other : {"claudette", "/opt/claude/bin/tool", "Claude", "/usr/bin/claude2"})
        EXPECT_FALSE(isClaudeEngineCommand(other)) << other;
    EXPECT_FALSE(
        ClaudeEngineLivenessIndex::isEngineProcessCommand("/Applications/X.app/Contents/Helpers/disclaimer claude"));
    // Each character other than a letter or digit becomes a dash: "ü" gives one dash and the
    // four-byte emoji gives two.
    EXPECT_EQ(ClaudeEngineLivenessIndex::projectKey("/a b/\xc3\xbc/my_app.v2/\xf0\x9f\x98\x80"), "-a-b---my-app-v2---");
    // Runs of spaces and the --resume=value form are accepted, and the first --resume wins; a
    // value starting with a dash, an empty value or a missing one gives nothing.
    EXPECT_EQ(ClaudeEngineLivenessIndex::resumeSessionID("claude  --resume   abc"), "abc");
    EXPECT_EQ(ClaudeEngineLivenessIndex::resumeSessionID("claude --resume=def --resume ghi"), "def");
    EXPECT_FALSE(ClaudeEngineLivenessIndex::resumeSessionID("claude --resume -c"));
    EXPECT_FALSE(ClaudeEngineLivenessIndex::resumeSessionID("claude --resume="));
    EXPECT_FALSE(ClaudeEngineLivenessIndex::resumeSessionID("claude --resume"));
}

TEST(ClaudeEngineLiveness, VerdictsClaimsAndShellTasks) {
    using S = ProcessResourceSample;
    const std::vector<S> samples{
        {.pid = 10, .parentPID = 1, .residentMemoryBytes = 100, .command = "claude", .cwd = "/w/a"},
        {.pid = 11, .parentPID = 1, .residentMemoryBytes = 100, .command = "claude --resume s2", .cwd = "/w/a"},
        {.pid = 12,
         .parentPID = 10,
         .residentMemoryBytes = 5,
         .command = "/bin/zsh -c source ~/.claude/shell-snapshots/s.sh"},
        {.pid = 13, .parentPID = 1, .command = "claude"},
    };
    // The registry map claims pid 10 for s1; pid 99 of "dead" has no process.
    const auto index = ClaudeEngineLivenessIndex::build(samples, {{10, "s1"}, {99, "dead"}});
    const ClaudeEngineKey keyA{"-w-a", std::nullopt};
    const ClaudeEngineKey keyB{"-w-b", "-w-a"};
    const ClaudeEngineKey keyC{"-w-c", std::nullopt};
    // s1's pid is alive, so it is not gone even under an unrelated key.
    EXPECT_EQ(index.engineGoneVerdict("s1", keyC, false), false);
    // For "dead" in -w-a, where engines run, the verdict depends on the third argument.
    EXPECT_EQ(index.engineGoneVerdict("dead", keyA, true), false);
    EXPECT_EQ(index.engineGoneVerdict("dead", keyA, false), true);
    EXPECT_EQ(index.engineGoneVerdict(std::nullopt, ClaudeEngineKey{}, false), std::nullopt);
    // keyB's second part names a candidate folder, /w/a, where an engine runs, and the key
    // resolves to it.
    EXPECT_TRUE(index.hasEngineInCandidateCwd(keyB));
    EXPECT_EQ(index.resolvedEngineKey(keyB), "-w-a");
    // pid 12 is a shell-snapshots child of the engine in /w/a.
    EXPECT_EQ(index.shellTaskVerdict(keyA), true);
    EXPECT_EQ(index.shellTaskVerdict(keyC), false);
    EXPECT_EQ(index.engineResourceUsage("s1", keyC)->processCount, 2); // the engine and its shell
    EXPECT_EQ(index.engineResourceUsage("s1", keyC)->residentMemoryBytes, 105);
    EXPECT_FALSE(index.engineResourceUsage("unknown", keyA)); // both engines of the project are claimed

    // Engines without working directories leave every verdict open.
    const auto blind = ClaudeEngineLivenessIndex::build({samples[3]}, {});
    EXPECT_EQ(blind.engineGoneVerdict("x", keyA, false), std::nullopt);
    EXPECT_FALSE(blind.hasEngineInCandidateCwd(keyA));
    const auto empty = ClaudeEngineLivenessIndex::build({}, {});
    EXPECT_EQ(empty.engineGoneVerdict("x", keyA, false), std::nullopt);
    EXPECT_EQ(empty.shellTaskVerdict(keyA), std::nullopt);

    // One engine in a project claims the transcript with the latest activity.
    ClaudeStatusProvider::AnalyzedTranscript older, newer, elsewhere;
    older.transcript.path = "/p/-w-x/old.jsonl";
    older.lastActivity = 100;
    newer.transcript.path = "/p/-w-x/new.jsonl";
    newer.lastActivity = 200;
    elsewhere.transcript.path = "/p/-w-y/e.jsonl";
    older.engineKey = newer.engineKey = ClaudeEngineKey{"-w-x", std::nullopt};
    elsewhere.engineKey = ClaudeEngineKey{"-w-y", std::nullopt};
    const auto single =
        ClaudeEngineLivenessIndex::build({{.pid = 20, .parentPID = 1, .command = "claude", .cwd = "/w/x"}}, {});
    EXPECT_EQ(ClaudeStatusProvider::engineClaimedTranscripts({older, newer, elsewhere}, single),
              (std::set<std::string>{"/p/-w-x/new.jsonl"}));
}

// Only entries with an integral pid and a non-empty session id are kept: 4245.0 is accepted as
// 4245, while a quoted pid, an empty id, 1e300, a non-.json name and a JSON array are all dropped.
TEST_F(ClaudeScan, RegistryFilesAreReadSafelyAndStrictly) {
    const auto sessions = home.claudeHome() / "sessions";
    home.write(sessions / "1.json", R"({"pid": 4242, "sessionId": "abc"})");
    home.write(sessions / "2.json", R"({"pid": "4243", "sessionId": "def"})");
    home.write(sessions / "3.json", R"({"pid": 4244, "sessionId": ""})");
    home.write(sessions / "4.json", R"({"pid": 1e300, "sessionId": "huge"})");
    home.write(sessions / "5.json", R"({"pid": 4245.0, "sessionId": "real"})");
    home.write(sessions / "notes.txt", R"({"pid": 4246, "sessionId": "txt"})");
    home.write(sessions / "6.json", "[1,2]");
    ASSERT_EQ(mkfifo((sessions / "fifo.json").c_str(), 0600), 0); // never waited on
    ClaudeStatusProvider provider(home.config(), noProcesses());
    EXPECT_EQ(provider.readSessionPIDs(sessions.string()),
              (std::map<int64_t, std::string>{{4242, "abc"}, {4245, "real"}}));
}

// runningBackgroundTasks remembers launches per session across calls on one provider; these steps
// show what settles, relaunches, ages out or ends them.
TEST_F(ClaudeScan, CarriedLaunchesSettleRelaunchAndEndWithInterruptsOrTheirSession) {
    ClaudeStatusProvider provider(home.config(), noProcesses());
    const auto index = ClaudeEngineLivenessIndex::build({}, {});
    ClaudeStatusProvider::AnalyzedTranscript transcript;
    transcript.transcript.path = (home.projectDir(cwd) / (sid + ".jsonl")).string();
    transcript.state.sessionID = sid;
    transcript.lastActivity = now - 60;
    transcript.state.pendingBackgroundTasks = {{"t1", now - 600}, {"t2", now - 500}};
    using Launches = ClaudeStatusProvider::BackgroundLaunches;
    // The first call reports every pending launch with its launch time.
    EXPECT_EQ(provider.runningBackgroundTasks({transcript}, index, now),
              (Launches{{sid, {{"t1", now - 600}, {"t2", now - 500}}}}));

    // The tail moved on: the launches are carried; t1 settled, t2 settled before a relaunch.
    transcript.state.pendingBackgroundTasks = {{"t2", now - 100}};
    transcript.state.settledBackgroundTasks = {{"t1", now - 300}, {"t2", now - 200}};
    EXPECT_EQ(provider.runningBackgroundTasks({transcript}, index, now), (Launches{{sid, {{"t2", now - 100}}}}));
    transcript.state.pendingBackgroundTasks.clear();
    transcript.state.settledBackgroundTasks.clear();
    // With nothing pending in the tail, the carried t2 remains.
    EXPECT_EQ(provider.runningBackgroundTasks({transcript}, index, now), (Launches{{sid, {{"t2", now - 100}}}}));
    // Launched more than 28800 s before now: over.
    EXPECT_TRUE(provider.runningBackgroundTasks({transcript}, index, now + 28800).empty());

    transcript.state.pendingBackgroundTasks = {{"t3", now - 50}};
    // This call only records t3 as carried.
    provider.runningBackgroundTasks({transcript}, index, now);
    transcript.state.tailSawInterrupt = true; // an interrupt ends everything carried
    EXPECT_TRUE(provider.runningBackgroundTasks({transcript}, index, now).empty());
    transcript.state.tailSawInterrupt = false;
    transcript.state.pendingBackgroundTasks.clear();
    EXPECT_TRUE(provider.runningBackgroundTasks({transcript}, index, now).empty());

    transcript.state.pendingBackgroundTasks = {{"t4", now - 50}};
    provider.runningBackgroundTasks({transcript}, index, now);
    // A session missing from the listing loses its carried launches, so t4 is not reported again
    // after it.
    EXPECT_TRUE(provider.runningBackgroundTasks({}, index, now).empty()); // the session left the listing
    transcript.state.pendingBackgroundTasks.clear();
    EXPECT_TRUE(provider.runningBackgroundTasks({transcript}, index, now).empty());
}
