// The Codex daemon's cost: a warm Codex refresh on the typical home with 20
// loaded threads on a connected daemon, beside the same refresh with no
// daemon; and the CPU the tray's follower thread spends while the daemon is
// connected and quiet, and per status change it hears.
#include "bench/RefreshBenchHomes.hpp"

#include "core/ProcessResourceSampler.hpp"
#include "providers/codex/CodexDaemonStatusProbe.hpp"
#include "providers/codex/CodexProviderConfig.hpp"
#include "providers/codex/CodexStatusProvider.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"
#include "tests/support/TestCodexDaemon.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <unistd.h>

namespace brindleaf::bench {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::TempDir;
using testing::TestCodexDaemon;

constexpr int loadedThreads = 20;

// The typical home's newest threads, as the daemon lists them: one waiting
// for an approval, one running, the rest idle.
std::vector<TestCodexDaemon::Thread> loadedThreadsOf(const BenchHome& home) {
    std::vector<TestCodexDaemon::Thread> threads;
    sqlite3* db = nullptr;
    const std::string path = (home.home.codexHome() / "state_5.sqlite").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return threads;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db,
                       "select id, rollout_path, cwd from threads where rollout_path is not null "
                       "order by updated_at desc limit ?",
                       -1, &statement, nullptr);
    sqlite3_bind_int(statement, 1, loadedThreads);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        TestCodexDaemon::Thread thread;
        thread.id = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        thread.path = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        thread.cwd = reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
        thread.type = threads.size() < 2 ? "active" : "idle";
        if (threads.empty()) thread.flags = {"waitingOnApproval"};
        threads.push_back(std::move(thread));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return threads;
}

// A daemon in a control folder of its own (the bench home stays as written).
struct ConnectedDaemon {
    explicit ConnectedDaemon(const BenchHome& home) {
        fs::create_directories(control());
        fs::create_directories(dir / "socket");
        fs::permissions(dir / "socket", fs::perms(0700));
        daemon = std::make_unique<TestCodexDaemon>(dir / "socket" / "daemon.sock");
        fs::create_symlink(dir / "socket" / "daemon.sock", control() / CodexDaemonStatusProbe::socketName);
        daemon->setThreads(loadedThreadsOf(home));
        // The Codex that started the daemon holds a connection first, as it does for real.
        daemon->holdFrontEnd();
        CodexDaemonStatusProbe::Options options;
        options.codexHome = dir.path().string();
        options.clientVersion = "bench";
        options.user = ::getuid();
        probe = std::make_shared<CodexDaemonStatusProbe>(options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!probe->isConnected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fs::path control() const { return dir / CodexDaemonStatusProbe::controlFolderName; }

    TempDir dir;
    std::unique_ptr<TestCodexDaemon> daemon;
    std::shared_ptr<CodexDaemonStatusProbe> probe;
};

// The Codex front ends the user runs beside the daemon: one real process in
// each folder of the loaded threads, named `codex` (a link to sleep, so that
// /proc shows the name, the folder and the start the front-end rule reads),
// ended with the benchmark.
struct CodexFrontEnds {
    explicit CodexFrontEnds(const std::vector<TestCodexDaemon::Thread>& threads) {
        const fs::path program = dir / "bin" / "codex";
        fs::create_directories(program.parent_path());
        fs::create_symlink("/bin/sleep", program);
        std::set<std::string> folders;
        for (const auto& thread : threads) folders.insert(thread.cwd);
        std::vector<int64_t> pids;
        for (const std::string& folder : folders) {
            processes.push_back(std::make_unique<ChildProcess>(
                program.string(), std::vector<std::string>{program.string(), "infinity"}, fs::path(folder)));
            if (!testing::waitForExec(processes.back()->pid(), program.string())) return;
            pids.push_back(processes.back()->pid());
        }
        for (ProcessResourceSample& sample : ProcessResourceSampler::sampleAll())
            if (std::find(pids.begin(), pids.end(), sample.pid) != pids.end()) samples.push_back(std::move(sample));
        running = !pids.empty() && samples.size() == pids.size();
    }

    TempDir dir;
    std::vector<std::unique_ptr<ChildProcess>> processes;
    std::vector<ProcessResourceSample> samples;
    bool running = false;
};

// The typical home's process table with the front ends in it, so that the daemon's wait counts.
ProcessSnapshotReader readerWithCodex(const BenchHome& home, const CodexFrontEnds& frontEnds) {
    std::vector<ProcessResourceSample> samples = home.samples;
    samples.insert(samples.end(), frontEnds.samples.begin(), frontEnds.samples.end());
    const ProcessSampleList list(std::move(samples));
    return [list] { return list; };
}

void codexWarm(benchmark::State& state, bool withDaemon) {
    BenchHome& home = benchHome(HomeSize::typical);
    const CodexFrontEnds frontEnds(loadedThreadsOf(home));
    if (!frontEnds.running) return state.SkipWithError("the Codex front ends did not start");
    std::unique_ptr<ConnectedDaemon> daemon;
    std::shared_ptr<CodexOfficialStatusProbe> probe = std::make_shared<NoopCodexOfficialStatusProbe>();
    if (withDaemon) {
        daemon = std::make_unique<ConnectedDaemon>(home);
        if (!daemon->probe->isConnected()) return state.SkipWithError("the daemon was not connected");
        probe = daemon->probe;
    }
    CodexStatusProvider provider(CodexProviderConfig::standard(home.home.codexHome().string(), std::nullopt),
                                 readerWithCodex(home, frontEnds), probe);
    provider.snapshot(currentDate());
    provider.snapshot(currentDate());
    std::size_t sessions = 0;
    std::size_t waiting = 0;
    for (auto _ : state) {
        auto snapshot = provider.snapshot(currentDate());
        sessions = snapshot.activeSessions.size();
        waiting = 0;
        for (const auto& session : snapshot.activeSessions) waiting += session.needsUserAttention ? 1 : 0;
        benchmark::DoNotOptimize(snapshot);
    }
    // A look that shows no session timed nothing worth timing.
    if (sessions == 0) return state.SkipWithError("no session was shown: nothing was measured");
    // With the daemon, its thread waiting for an approval shows as waiting only through a running front end.
    if (withDaemon && waiting == 0)
        return state.SkipWithError("the daemon's waiting thread was not shown waiting: its front end was not seen");
    state.counters["sessions"] = double(sessions);
    state.counters["waiting"] = double(waiting);
}

// Whether the probe shows the thread in that state within 5 s.
bool shownWithin(CodexDaemonStatusProbe& probe, const std::string& id, CodexOfficialThreadRunState wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto statuses = probe.fetchSharedSnapshot(currentDate());
        for (const auto& status : *statuses)
            if (status.id == id && status.state == wanted) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The follower's CPU over ten quiet seconds, and over 100 status changes.
void followerCPU(benchmark::State& state) {
    BenchHome& home = benchHome(HomeSize::typical);
    ConnectedDaemon daemon(home);
    if (!daemon.probe->isConnected()) return state.SkipWithError("the daemon was not connected");
    const auto threads = loadedThreadsOf(home);
    if (threads.size() < 4) return state.SkipWithError("the home has fewer than 4 threads to change");
    double quietPerSecond = 0;
    double perChange = 0;
    // The connection's own first work is over by then, its 5-second bound on
    // the first reads included (one wake-up of the loop when it runs out).
    std::this_thread::sleep_for(std::chrono::seconds(6));
    for (auto _ : state) {
        const double before = daemon.probe->followerCPUSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        quietPerSecond = (daemon.probe->followerCPUSeconds() - before) / 10.0;
        const double busyBefore = daemon.probe->followerCPUSeconds();
        for (int i = 0; i < 100; ++i) daemon.daemon->changeStatus(threads.at(2).id, i % 2 ? "idle" : "active");
        // One more change, on another thread: once the probe shows it, it has heard all the others.
        daemon.daemon->changeStatus(threads.at(3).id, "active");
        if (!shownWithin(*daemon.probe, threads.at(3).id, CodexOfficialThreadRunState::active))
            return state.SkipWithError("the follower did not hear the status changes within 5 s");
        perChange = (daemon.probe->followerCPUSeconds() - busyBefore) / 101.0;
    }
    state.counters["quietCpuMicrosPerSecond"] = quietPerSecond * 1e6;
    state.counters["cpuMicrosPerChange"] = perChange * 1e6;
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("Daemon/Codex/warm-no-daemon/typical", [](benchmark::State& s) {
        codexWarm(s, false);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Daemon/Codex/warm-connected-20/typical", [](benchmark::State& s) {
        codexWarm(s, true);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Daemon/Codex/follower-cpu", followerCPU)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
} // namespace brindleaf::bench
