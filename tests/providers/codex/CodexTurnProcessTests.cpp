// Whether a Codex thread waits or works, told from the Codex processes that
// run at the moment of the look: the daemon's wait counts while a front end
// holds the thread; a Codex without the daemon waits while its escalated call
// runs no command; nobody waits once the Codex that could ask is gone.
#include "core/TimestampParsing.hpp"
#include "providers/codex/CodexFrontEndProcesses.hpp"
#include "providers/codex/CodexStatusProvider.hpp"
#include "providers/codex/RolloutTailAnalyzer.hpp"
#include "tests/providers/codex/CodexFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace brindleaf;
using namespace brindleaf::testing;
using Kind = CodexStatusProvider::CandidateDecision::Kind;
using Wait = CodexThreadWait;

namespace {

std::string isoTime(Date at) {
    const auto seconds = static_cast<std::time_t>(at);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>((at - static_cast<Date>(seconds)) * 1000));
    return text;
}

// A call written at `at` as Codex 0.171.0 writes it: an escalated command, or a question.
std::string call(Date at, bool question = false) {
    const std::string payload =
        question
            ? R"("name":"request_user_input","arguments":"{}")"
            : R"("name":"exec_command","arguments":"{\"cmd\":\"sleep 15\",\"sandbox_permissions\":\"require_escalated\",\"prefix_rule\":[\"sleep\"]}")";
    return R"({"timestamp":")" + isoTime(at) + R"(","type":"response_item","payload":{"type":"function_call",)" +
           payload + R"(,"call_id":"call_1"}})";
}

// Whether the process has a child within 5 s (the stand-in's `sleep &`).
bool waitForChild(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        int64_t child = 0;
        if (in >> child && child > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// A stand-in that keeps `rollout` open, as the Codex writing it does, with a
// child of its own started at once (a tool server, or an earlier command).
std::unique_ptr<ChildProcess> codexHolding(const TempDir& root, const std::filesystem::path& folder,
                                           const std::string& rollout, const std::vector<std::string>& words) {
    auto codex = startFakeCodex(root / "bin", folder, "exec 3>>'" + rollout + "'; sleep 30 & wait", words);
    if (!waitForChild(codex->pid())) throw std::runtime_error("the stand-in's child never ran");
    return codex;
}

void endWith(ChildProcess& process, int signal) {
    ::kill(-process.pid(), signal);
    ASSERT_TRUE(process.waitForExit(5000)) << "the stand-in outlived signal " << signal;
}

} // namespace

// What Codex 0.171.0 without its daemon wrote through an approval, a command
// its new rule allowed and a kill at the next approval: each call that asks
// is dated by its record, the one the test of a running command starts from.
TEST(CodexWithoutDaemon, EachCallThatAsksIsDatedByItsRecord) {
    const std::string text = readFile(std::filesystem::path(BRINDLEAF_SOURCE_DIR) /
                                      "tests/data/agents/codex-no-daemon-approval-allowed-command-killed.jsonl");
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(std::string_view(text).substr(at, end - at + 1));
        at = end + 1;
    }
    const auto upTo = [&](std::size_t count) {
        std::string tail;
        for (std::size_t i = 0; i < count && i < lines.size(); ++i) tail += lines[i];
        return RolloutTailAnalyzer::foldTail(tail, 0);
    };
    struct Case {
        const char* what;
        std::size_t lines;
        const char* since;
    };
    const Case cases[] = {
        {"the first approval", 5, "2026-12-13T07:38:57.589Z"},
        {"the command its new rule allowed, running", 10, "2026-12-13T07:38:59.660Z"},
        {"the approval it was killed at", lines.size(), "2026-12-13T07:39:18.327Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RolloutTailState state = upTo(c.lines);
        EXPECT_TRUE(state.hasPendingUserAttention);
        EXPECT_EQ(state.pendingUserAttentionSince, parseISO8601Date(c.since));
    }
    EXPECT_FALSE(upTo(8).hasPendingUserAttention) << "the approved command's output came";
}

// `codex -c ...` never uses the daemon: the terminal's Codex writes the
// rollout and asks itself. An approved or allowed command runs as its child.
TEST(CodexWithoutDaemon, ItsCodexWaitsWhileTheCallRunsNoCommand) {
    TempDir root;
    CodexHomeFixture fixture;
    CodexStatusProvider provider{fixture.config(), noProcesses(), std::make_shared<NoopCodexOfficialStatusProbe>()};
    const std::filesystem::path project = root / "project";
    std::filesystem::create_directories(project);
    const std::string rollout = fixture.writeRollout("tui.jsonl", {}, currentDate());
    const auto tui = codexHolding(root, project, rollout, {"-c", "model=stub"});
    const std::vector<int64_t> own{tui->pid(), ::getpid()};
    // A call after the stand-in's child started, and one before it (the child is the call's command).
    const Date later = currentDate() + 2;
    const Date earlier = *CodexFrontEndProcesses::systemStartDate(tui->pid()) - 5;
    // The databases may name the rollout through a symbolic link (a Codex home reached through one).
    const std::filesystem::path linked = root / "linked";
    std::filesystem::create_directory_symlink(std::filesystem::path(rollout).parent_path(), linked);
    const auto decide = [&](Date callAt, Date now, bool question = false, bool throughLink = false) {
        fixture.writeRollout("tui.jsonl", {rollout::turnStarted(), call(callAt, question)}, callAt);
        CodexCandidate thread = candidate("t", {"recent_thread"}, callAt);
        thread.cwd = project.string();
        thread.rolloutPath = throughLink ? (linked / "tui.jsonl").string() : rollout;
        return provider.decide(thread, now, samplesOf(own), {});
    };
    struct Case {
        const char* what;
        Date callAt;
        double after;
        bool question;
        bool waits;
        bool throughLink = false;
    };
    const Case cases[] = {
        {"the approval asked, nothing runs", later, 5, false, true},
        {"a question asked", later, 5, true, true},
        {"its command runs", earlier, 5, false, false},
        {"just written: an allowed command starts now", later, 0.05, false, false},
        {"the rollout named through a link", later, 5, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decision = decide(c.callAt, c.callAt + c.after, c.question, c.throughLink);
        ASSERT_EQ(decision.kind, Kind::active);
        EXPECT_EQ(decision.session->needsUserAttention, c.waits);
        EXPECT_EQ(decision.session->evidence, "rollout has pending tool call");
        // What the user reads of the wait; the evidence above stays what the diagnostics show.
        if (c.waits)
            EXPECT_EQ(decision.session->waitingFor, c.question ? codex::waitsForAnswer : codex::waitsForApproval);
        else
            EXPECT_FALSE(decision.session->waitingFor);
    }

    // The Codex app's process names its thread on its command line instead.
    const std::string appServer = (root / ".codex/plugins/codex-app-server").string();
    ChildProcess app("/bin/sh", {appServer, "-c", "sleep 30; :", "app-server", "--conversation", "app-thread"},
                     project);
    ASSERT_TRUE(waitForExec(app.pid(), appServer));
    CodexCandidate appThread = candidate("app-thread", {"recent_thread"}, later);
    appThread.rolloutPath = fixture.writeRollout("app.jsonl", {rollout::turnStarted(), call(later)}, later);
    const auto byApp = provider.decide(appThread, later + 5, samplesOf({app.pid()}), {});
    ASSERT_EQ(byApp.kind, Kind::active);
    EXPECT_TRUE(byApp.session->needsUserAttention) << "the app's thread asks";

    // Killed at its prompt: nobody waits. Its thread's writer lock, left
    // behind, tells that its writer ended; without one (an older Codex) a
    // Codex this look cannot see may still write the rollout.
    endWith(*tui, SIGKILL);
    for (bool question : {false, true}) {
        auto killed = decide(later, later + 60, question);
        ASSERT_EQ(killed.kind, Kind::active);
        EXPECT_FALSE(killed.session->needsUserAttention) << (question ? "a question" : "an approval");
    }
    const std::filesystem::path lock = fixture.home() / "thread-writer-locks" / "t.lock";
    writeFile(lock, "");
    EXPECT_EQ(decide(later, later + 60).kind, Kind::inactive) << "the turn has no process left";
    // A Codex that holds only the thread's lock still asks.
    const auto locker = codexHolding(root, project, lock.string(), {});
    const Date asked = currentDate() + 2;
    auto held = decide(asked, asked + 5);
    ASSERT_EQ(held.kind, Kind::active);
    EXPECT_TRUE(held.session->needsUserAttention);
}

// The daemon keeps a thread `active` with `waitingOnApproval` after the
// terminal's Codex that showed the prompt was killed or its terminal closed.
TEST(CodexDaemonFrontEnd, AWaitCountsOnlyWhileAFrontEndHoldsTheThread) {
    TempDir root;
    CodexHomeFixture fixture;
    CodexStatusProvider provider{fixture.config(), noProcesses(), std::make_shared<NoopCodexOfficialStatusProbe>()};
    const std::filesystem::path project = root / "project";
    const std::filesystem::path elsewhere = root / "elsewhere";
    std::filesystem::create_directories(project);
    std::filesystem::create_directories(elsewhere);
    // The daemon runs where the Codex that started it ran.
    const std::string rollout = fixture.writeRollout("daemon.jsonl", {}, currentDate());
    const auto daemon =
        codexHolding(root, project, rollout,
                     {"app-server", "--listen", "unix://", "--analytics-default-enabled", "--managed-daemon"});
    auto tui = startFakeCodex(root / "bin", project, "sleep 30 & wait");
    auto second = startFakeCodex(root / "bin", project, "sleep 30 & wait");
    const auto other = startFakeCodex(root / "bin", elsewhere, "sleep 30 & wait");
    // `codex -C DIR` started elsewhere runs its threads in DIR.
    const auto cd = startFakeCodex(root / "bin", elsewhere, "sleep 30 & wait", {"-C", "../project/"});
    const std::string id = threadIDAt(currentDate() + 1);
    const Date stuck = currentDate() + 2; // the call after the daemon's child started
    const Date ran = *CodexFrontEndProcesses::systemStartDate(daemon->pid()) - 5;

    // The sampling and what it tells of the front ends are kept for a while (as the tray does).
    const CodexStatusProvider::ManagedProcessesByConversation noManaged;
    const auto view = [&](const std::vector<int64_t>& table) {
        std::vector<int64_t> pids = table;
        pids.push_back(daemon->pid());
        auto samples = std::make_shared<const std::vector<ProcessResourceSample>>(samplesOf(pids));
        auto made = std::make_shared<CodexStatusProvider::ProcessView>(*samples, noManaged, fixture.home().string());
        made->frontEnds();
        return std::make_pair(samples, made);
    };
    // `unread`: the daemon's own word could not be had (a headless look finds no other client).
    const auto decide = [&](Wait wait, const auto& sampled, std::vector<std::string> tail,
                            const std::string& threadID = {}, bool unread = false) {
        const Date now = currentDate() + 10;
        fixture.writeRollout("daemon.jsonl", tail, now - 6);
        CodexCandidate thread = candidate(threadID.empty() ? id : threadID, {"recent_thread"}, now - 6);
        thread.cwd = project.string();
        thread.rolloutPath = rollout;
        if (!unread) {
            thread.liveState = CodexOfficialThreadRunState::active;
            thread.liveWait = wait;
        }
        return provider.decide(thread, now, *sampled.second);
    };
    const std::vector<std::string> stuckCall{rollout::turnStarted(), call(stuck)};
    struct Case {
        const char* what;
        Wait wait;
        std::vector<int64_t> table;
        std::string threadID = {};
        bool unread = false;
    };
    const Case cases[] = {
        {"the Codex that made the thread", Wait::approval, {tui->pid(), other->pid()}},
        {"a question", Wait::userInput, {tui->pid()}},
        {"two in its folder, neither named", Wait::approval, {tui->pid(), second->pid()}},
        {"its Codex started since the sampling", Wait::approval, {other->pid()}},
        {"an old thread resumed from the list", Wait::approval, {tui->pid()}, threadIDAt(currentDate() - 3600)},
        {"the daemon's word unread: its rollout's call", Wait::approval, {tui->pid()}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto decision = decide(c.wait, view(c.table), stuckCall, c.threadID, c.unread);
        ASSERT_EQ(decision.kind, Kind::active);
        EXPECT_TRUE(decision.session->needsUserAttention);
        EXPECT_EQ(decision.session->evidence, c.unread                   ? "rollout has pending tool call"
                                              : c.wait == Wait::approval ? codex::waitsForApproval
                                                                         : codex::waitsForAnswer);
        EXPECT_EQ(decision.session->waitingFor,
                  c.wait == Wait::approval ? codex::waitsForApproval : codex::waitsForAnswer);
    }

    // The front ends end (a closed terminal, a kill) after the sampling was taken.
    const auto sampledBefore = view({tui->pid(), second->pid(), cd->pid()});
    endWith(*tui, SIGHUP);
    endWith(*second, SIGKILL);
    // `codex -C DIR` started elsewhere shows the prompts of the threads it runs in DIR.
    const auto byFolderFlag = decide(Wait::approval, view({cd->pid()}), stuckCall);
    ASSERT_EQ(byFolderFlag.kind, Kind::active) << "the Codex started with -C the thread's folder";
    EXPECT_TRUE(byFolderFlag.session->needsUserAttention);
    endWith(*cd, SIGKILL);
    EXPECT_EQ(decide(Wait::approval, sampledBefore, stuckCall).kind, Kind::inactive)
        << "a wait whose prompt nobody can see";
    const auto unread = decide(Wait::approval, sampledBefore, stuckCall, {}, true);
    EXPECT_TRUE(unread.kind == Kind::inactive || !unread.session->needsUserAttention)
        << "the daemon's rollout asks nobody either";
    EXPECT_EQ(decide(Wait::approval, view({}), stuckCall).kind, Kind::inactive)
        << "a Codex in another folder, sampled or not, shows no prompt of the thread";
    EXPECT_EQ(
        decide(Wait::approval, sampledBefore, {rollout::turnStarted(), rollout::functionCall("p", "apply_patch")}).kind,
        Kind::inactive)
        << "a patch's approval nobody can see, though the rollout asks nothing";
    EXPECT_EQ(decide(Wait::none, sampledBefore, stuckCall).kind, Kind::inactive) << "the turn has no process left";
    // The daemon still runs the turn: its command, or its model's answer.
    const auto working = [&](std::vector<std::string> tail) {
        auto decision = decide(Wait::none, sampledBefore, std::move(tail));
        return decision.kind == Kind::active && !decision.session->needsUserAttention;
    };
    EXPECT_TRUE(working({rollout::turnStarted(), call(ran)})) << "its command runs";
    EXPECT_TRUE(working({rollout::turnStarted()})) << "its model answers";
}
