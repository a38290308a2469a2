/*
 * Tests how CodexFrontEndProcesses ties a Codex thread to the one front-end process that could own
 * it, matching by folder and start time or by a resume argument. The table-driven tests call
 * processOf on hand-built Process lists. The real-process test starts shell children whose
 * argument 0 is a codex path, samples them, and checks fromSamples and CodexStatusProvider's
 * sessionRootPIDs and sessionResourceUsage. The last test swaps the sampler's process table for a
 * FakeProcessTable. It shows that fromSamples reads each start time from the table, not from the
 * sample rows. A scope guard must put the real table back before later tests run.
 */
#include "core/ProcessResourceSampler.hpp"
#include "platform/FakeProcessTable.hpp"
#include "providers/codex/CodexFrontEndProcesses.hpp"
#include "providers/codex/CodexStatusProvider.hpp"
#include "tests/providers/codex/CodexFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>

using namespace brindleaf;
using brindleaf::testing::ChildProcess;
using brindleaf::testing::samplesOf;
using brindleaf::testing::TempDir;
using brindleaf::testing::threadIDAt;

namespace {

using Process = CodexFrontEndProcesses::Process;

// The third field marks a front end. The last argument is the text checked for a thread id to
// resume, for example "--full-auto " followed by an id.
Process frontEnd(int64_t pid, std::string cwd, Date startedAt, std::string resume = {}) {
    return Process{pid, std::move(cwd), true, startedAt, std::move(resume)};
}

// An app server is not a front end and has no start date. Per the cases below, any app server in a
// thread's folder makes the match ambiguous.
Process server(int64_t pid, std::string cwd) { return Process{pid, std::move(cwd), false, std::nullopt, {}}; }

// Process matching only looks at id and cwd. The title just copies the id so the candidate is
// complete.
CodexCandidate candidate(std::string id, std::string cwd) {
    CodexCandidate c;
    c.id = std::move(id);
    c.title = c.id;
    c.cwd = std::move(cwd);
    return c;
}

} // namespace

// Only a well-formed id of the time-carrying kind with the RFC variant yields a date, and
// upper-case hex reads the same. A random-version id, a wrong variant, a short id, a non-hex digit
// or misplaced dashes all yield nullopt.
TEST(CodexFrontEndProcesses, ThreadCreationTimeFromItsId) {
    struct Case {
        const char* id;
        std::optional<Date> createdAt;
    };
    const Case cases[] = {
        {"01a262af-2f17-72b0-bfe3-55658024fb67", 1796951977.751}, // a real Codex 0.171.0 thread
        {"01A262AF-2F17-72B0-BFE3-55658024FB67", 1796951977.751},
        {"01a262af-2f17-42b0-bfe3-55658024fb67", std::nullopt}, // version 4: random, no time
        {"01a262af-2f17-72b0-cfe3-55658024fb67", std::nullopt}, // not the RFC variant
        {"01a262af-2f17-72b0-bfe3-55658024fb6", std::nullopt},  // one digit short
        {"01a262af-2f17-72b0-bfe3-55658024fb6g", std::nullopt},
        {"01a262af2f17-72b0-bfe3-55658024fb67-", std::nullopt},
        {"00000000-0000-7000-8000-000000000000", std::nullopt},
        {"thread-a", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto createdAt = CodexFrontEndProcesses::threadCreatedAt(c.id);
        // ASSERT rather than EXPECT, so a missing date is never dereferenced in the comparison
        // below.
        ASSERT_EQ(createdAt.has_value(), c.createdAt.has_value());
        if (createdAt) {
            // The dates are fractional seconds held in doubles, so they are compared with a 1e-6
            // tolerance instead of exact equality.
            EXPECT_NEAR(*createdAt, *c.createdAt, 1e-6);
        }
    }
}

// The cases trace the rule. The thread's process is the single front end whose folder equals the
// thread's folder exactly (/p does not cover /p/sub). Its start must be no later than the thread's
// creation plus startTolerance. Two eligible front ends, or an app server in the folder, give
// nullopt. A front end whose resume text holds the id wins whatever its folder, unless two of them
// do.
TEST(CodexFrontEndProcesses, TheOneCodexInTheFolderStartedBeforeTheThread) {
    const Date t = 1796951977.751;
    const std::string id = threadIDAt(t);
    // One hour older than t, so a front end started at t - 5 can only be tied to it through its
    // resume text.
    const std::string old = threadIDAt(t - 3600);
    // Half a second past the tolerance, so the start falls just outside the window whatever
    // startTolerance is.
    const double late = CodexFrontEndProcesses::startTolerance + 0.5;
    struct Case {
        const char* name;
        std::vector<Process> processes;
        std::string id;
        std::string cwd;
        std::optional<int64_t> pid;
    };
    const Case cases[] = {
        {"one in the folder, started before", {frontEnd(10, "/p", t - 5)}, id, "/p", 10},
        {"started just after (clock rounding)", {frontEnd(10, "/p", t + 1)}, id, "/p", 10},
        {"started after the thread", {frontEnd(10, "/p", t + late)}, id, "/p", std::nullopt},
        {"in another folder", {frontEnd(10, "/q", t - 5)}, id, "/p", std::nullopt},
        {"a folder's parent is another folder", {frontEnd(10, "/p", t - 5)}, id, "/p/sub", std::nullopt},
        {"two in the folder", {frontEnd(10, "/p", t - 9), frontEnd(11, "/p", t - 5)}, id, "/p", std::nullopt},
        {"the second came after the thread", {frontEnd(10, "/p", t - 9), frontEnd(11, "/p", t + late)}, id, "/p", 10},
        {"the other is in another folder", {frontEnd(10, "/p", t - 9), frontEnd(11, "/q", t - 5)}, id, "/p", 10},
        {"an editor's app server in the folder", {frontEnd(10, "/p", t - 9), server(12, "/p")}, id, "/p", std::nullopt},
        {"an app server alone", {server(12, "/p")}, id, "/p", std::nullopt},
        {"an app server elsewhere", {frontEnd(10, "/p", t - 9), server(12, "/")}, id, "/p", 10},
        {"a thread id without a time", {frontEnd(10, "/p", t - 5)}, "thread-a", "/p", std::nullopt},
        {"a thread without a folder", {frontEnd(10, "/p", t - 5)}, id, "", std::nullopt},
        {"an old thread resumed by id", {frontEnd(10, "/q", t - 5, old)}, old, "/p", 10},
        {"resumed by id among others in its folder",
         {frontEnd(10, "/p", t - 5, "--full-auto " + old), frontEnd(11, "/p", t - 7000)},
         old,
         "/p",
         10},
        {"resumed by two", {frontEnd(10, "/p", t - 5, old), frontEnd(11, "/p", t - 4, old)}, old, "/p", std::nullopt},
        {"resuming another thread still makes new ones", {frontEnd(10, "/p", t - 5, old)}, id, "/p", 10},
        {"an old thread nobody resumes", {frontEnd(10, "/p", t - 5, "--last")}, old, "/p", std::nullopt},
        {"nothing runs", {}, id, "/p", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The view is built straight from the Process list, so no sampling or process table is
        // involved.
        EXPECT_EQ(CodexFrontEndProcesses(c.processes).processOf(c.id, c.cwd), c.pid);
    }
}

// Real processes whose argument 0 is a `codex`, as the process table shows
// them: the terminal's Codex, the npm launcher that started it, its daemon and
// the daemon's updater, all in the project folder. Only the test's own
// processes are sampled: a real Codex elsewhere on the machine is none of its
// business.
TEST(CodexFrontEndProcesses, RealProcessesTheTerminalsCodexNotItsLauncherOrDaemon) {
    // Every path lives under a temporary root, so the codex names never collide with a real
    // installation.
    TempDir root;
    const std::filesystem::path project = root / "project";
    std::filesystem::create_directories(project);
    const std::string codex = (root / "vendor/bin/codex").string();
    const std::string daemon = (root / "home/.codex/packages/app-server-daemon/bin/codex").string();
    // Argument 0 replaces the shell's own name, so the process table shows the codex path. "sleep
    // 30; :" keeps the child alive, and the trailing `:` keeps the shell from replacing itself
    // with sleep and losing these arguments. The extra arguments only show up in the command line.
    const auto shell = [](std::string arg0, std::vector<std::string> rest) {
        std::vector<std::string> argv{std::move(arg0), "-c", "sleep 30; :"};
        argv.insert(argv.end(), rest.begin(), rest.end());
        return argv;
    };
    // Taken before any child starts, so a thread dated before - 600 predates every child.
    const Date before = currentDate();
    ChildProcess launcher("/bin/sh", shell("node", {(root / "node_modules/.bin/codex").string()}), project);
    ChildProcess tui("/bin/sh", shell(codex, {}), project);
    // The daemon runs from its copy under CODEX_HOME; here from the same
    // program as the terminal's, so that its arguments alone exclude it.
    ChildProcess managed(
        "/bin/sh",
        shell(codex, {"app-server", "--listen", "unix://", "--analytics-default-enabled", "--managed-daemon"}),
        project);
    ChildProcess updater("/bin/sh", shell(daemon, {"app-server", "daemon", "pid-update-loop"}), project);
    // A Codex checks the daemon's copy of the program when it starts.
    ChildProcess check("/bin/sh", shell(daemon, {"--version"}), project);
    ChildProcess version("/bin/sh", shell(codex, {"--version"}), project);
    // waitForExec waits until each pid shows its expected argument 0, so the sampling never sees a
    // child still running as plain /bin/sh.
    for (const auto& [child, arg0] : {std::pair{&launcher, std::string("node")},
                                      {&tui, codex},
                                      {&managed, codex},
                                      {&updater, daemon},
                                      {&check, daemon},
                                      {&version, codex}})
        ASSERT_TRUE(brindleaf::testing::waitForExec(child->pid(), arg0)) << arg0 << " never ran";

    // One second ahead, so the new thread comes after every child has started.
    const std::string newThread = threadIDAt(currentDate() + 1);
    const std::string oldThread = threadIDAt(before - 600);
    // Only these pids are sampled; other processes on the machine never enter the samples.
    std::vector<int64_t> own{launcher.pid(), tui.pid(), managed.pid(), updater.pid(), check.pid(), version.pid()};
    auto samples = samplesOf(own);
    const CodexFrontEndProcesses found = CodexFrontEndProcesses::fromSamples(samples);
    // Six children run in the project, but only the terminal's Codex survives fromSamples there.
    // The launcher runs under node, the managed daemon has app-server arguments, and the updater
    // and the check run the daemon's copy.
    int inProject = 0;
    for (const auto& process : found.processes())
        if (process.cwd == project.string()) ++inProject;
    EXPECT_EQ(inProject, 1) << "only the terminal's Codex counts";
    const auto usage = CodexStatusProvider::sessionResourceUsage(candidate(newThread, project.string()), samples, {});
    ASSERT_TRUE(usage) << "no process for the thread";
    EXPECT_EQ(usage->pid, tui.pid());
    // The old thread predates the terminal's Codex, so even the only front end in its folder is
    // not its process.
    EXPECT_TRUE(CodexStatusProvider::sessionRootPIDs(candidate(oldThread, project.string()), samples, {}).empty())
        << "a thread older than the Codex is not its";

    // `codex resume ID` in another folder names its old thread.
    ChildProcess resumed("/bin/sh", shell(codex, {"resume", oldThread}), root.path());
    ASSERT_TRUE(brindleaf::testing::waitForExec(resumed.pid(), codex));
    own.push_back(resumed.pid());
    samples = samplesOf(own);
    EXPECT_EQ(CodexStatusProvider::sessionRootPIDs(candidate(oldThread, project.string()), samples, {}),
              (std::set<int64_t>{resumed.pid()}));

    // An editor's app server in the project runs threads too; a helper of the
    // Codex app there runs none.
    ChildProcess plugin("/bin/sh", shell((root / "home/.codex/plugins/tool/bin/server").string(), {}), project);
    // The plugin helper runs from under .codex/plugins. Per the expectation below it is no Codex,
    // and the new thread still maps to the terminal's Codex.
    ASSERT_TRUE(brindleaf::testing::waitForExec(plugin.pid(), (root / "home/.codex/plugins/tool/bin/server").string()));
    own.push_back(plugin.pid());
    samples = samplesOf(own);
    EXPECT_EQ(CodexStatusProvider::sessionRootPIDs(candidate(newThread, project.string()), samples, {}),
              (std::set<int64_t>{tui.pid()}));
    // An editor extension's app server in the project can also own threads. Once it appears, the
    // new thread has no single owner and the result below is empty.
    const std::string editorServer = (root / ".vscode/extensions/openai.chatgpt-1.0/bin/linux-x86_64/codex").string();
    ChildProcess editor("/bin/sh", shell(editorServer, {"app-server", "--analytics-default-enabled"}), project);
    ASSERT_TRUE(brindleaf::testing::waitForExec(editor.pid(), editorServer));
    own.push_back(editor.pid());
    samples = samplesOf(own);
    EXPECT_TRUE(CodexStatusProvider::sessionRootPIDs(candidate(newThread, project.string()), samples, {}).empty());
    // Removing both children means the next step measures only the effect of a second front end.
    editor.kill();
    plugin.kill();

    // A second Codex in the project: a new thread could be either's.
    ChildProcess second("/bin/sh", shell(codex, {}), project);
    ASSERT_TRUE(brindleaf::testing::waitForExec(second.pid(), codex));
    own.push_back(second.pid());
    samples = samplesOf(own);
    EXPECT_TRUE(CodexStatusProvider::sessionRootPIDs(candidate(newThread, project.string()), samples, {}).empty());
    EXPECT_FALSE(CodexStatusProvider::sessionResourceUsage(candidate(newThread, project.string()), samples, {}));
}

// The start is read when the view is built, not taken from the sampling: a
// pid the sampling saw as a Codex may belong to a newer process by then.
TEST(CodexFrontEndProcesses, APidTakenAgainAfterTheSampling) {
    // Swaps the sampler's process table for a fake. Restore's destructor puts back the real one
    // even when an ASSERT leaves the test early.
    auto table = std::make_shared<FakeProcessTable>();
    ProcessResourceSampler::testing::setProcessTable(table);
    struct Restore {
        ~Restore() { ProcessResourceSampler::testing::setProcessTable(nullptr); }
    } restore;
    // A start of zero ticks makes systemStartDate return the boot date, which serves as the base
    // for turning dates into ticks.
    table->set({.pid = 700, .parentPID = 1, .startTicks = 0});
    const std::optional<Date> bootedAt = CodexFrontEndProcesses::systemStartDate(700);
    ASSERT_TRUE(bootedAt);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    // Converts a date into ticks since boot. For example, t - 30 becomes (t - 30 - boot) *
    // ticksPerSecond.
    const auto ticksAt = [&](Date at) { return static_cast<uint64_t>((at - *bootedAt) * ticksPerSecond); };
    const Date t = currentDate();
    const std::string id = threadIDAt(t);
    // One sampled row for pid 700 running a codex in /p. The same rows are reused while the fake
    // table changes underneath them.
    const std::vector<ProcessResourceSample> samples{{700, 1, 0.0, 100, "/usr/bin/codex", "/p"}};

    // Same sample, different start in the table. Thirty seconds before the thread matches; thirty
    // seconds after does not, so the start is read again when the view is built.
    table->set({.pid = 700, .parentPID = 1, .startTicks = ticksAt(t - 30)});
    EXPECT_EQ(CodexFrontEndProcesses::fromSamples(samples).processOf(id, "/p"), 700);
    table->set({.pid = 700, .parentPID = 1, .startTicks = ticksAt(t + 30)});
    EXPECT_EQ(CodexFrontEndProcesses::fromSamples(samples).processOf(id, "/p"), std::nullopt);
    table->remove(700);
    // Once the pid is gone from the table, fromSamples keeps no process for it.
    EXPECT_TRUE(CodexFrontEndProcesses::fromSamples(samples).processes().empty()) << "a gone process is none";
}
