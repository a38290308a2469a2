/*
 * Tests ProcFsProcessTable three ways: its static parsers on stat lines given as strings, its
 * readers on a fake proc root written into a temporary folder, and the same readers on the live
 * system through ProcessTable::system() with sleep children. The readers look up one file per pid
 * under the root (stat, cmdline, comm, the cwd link), so a fake root only needs those files. In
 * the live tests a child is killed before its pid is asked about again, and every reader must then
 * give nothing.
 */
#include "platform/ProcFsProcessTable.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sys/times.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace brindleaf;
using brindleaf::testing::ChildProcess;
using brindleaf::testing::TempDir;

// A process name may hold spaces and parentheses, so fields have to be counted from the last ')'
// and not split from the start of the line.
TEST(ProcFsProcessTableTests, parsesStatLinesWhoseNameHoldsSpacesAndParentheses) {
    const std::string line =
        "4242 (my (odd) name) S 77 4242 4242 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 1 0 12345 1000000 300 "
        "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    // The two numbers are the clock ticks per second and the page size; the 300 in the resident
    // field is in pages, so 300 × 4096 gives 1228800 bytes.
    auto status = ProcFsProcessTable::parseStat(line, 100, 4096);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->parentPID, 77);
    ASSERT_TRUE(status->task);
    EXPECT_EQ(status->task->cpuTimeNanoseconds, 3000000000ULL); // (250 + 50) ticks at 100 Hz
    EXPECT_EQ(status->task->residentMemoryBytes, 300 * 4096);

    EXPECT_FALSE(ProcFsProcessTable::parseStat("", 100, 4096));
    EXPECT_FALSE(ProcFsProcessTable::parseStat("12 (x) S 1 2 3", 100, 4096)); // cut short
    // With no parentheses around the name the line is refused.
    EXPECT_FALSE(ProcFsProcessTable::parseStat("12 x S 1", 100, 4096));
    // A parent field that is not a number refuses the whole line.
    EXPECT_FALSE(ProcFsProcessTable::parseStat(
        "1 (x) S one 1 1 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 1 0 12345 1000000 300 1\n", 100, 4096));
}

TEST(ProcFsProcessTableTests, readsAFakeProcRoot) {
    TempDir root;
    root.write("17/stat", "17 (codex) S 1 17 17 0 -1 0 0 0 0 0 10 10 0 0 20 0 1 0 1 1 5 0\n");
    // The length 11 is given so that the NUL bytes inside the literal are kept; the argument area
    // comes back with them.
    root.write("17/cmdline", std::string("node\0codex\0", 11));
    root.write("17/comm", "node\n");
    // workingDirectory gives the link's target as it is written, and that target need not exist.
    std::filesystem::create_symlink("/srv/project", root / "17/cwd");
    // Only entries whose names are all digits and above zero count as pids: self, sys, 0 and 12abc
    // are all left out.
    root.write("self/stat", "ignored");
    root.write("sys/x", "");
    root.write("0/stat", "");
    root.write("12abc/stat", "");
    ProcFsProcessTable table(root.path().string());
    EXPECT_EQ(table.allPIDs(), std::vector<int64_t>{17});
    EXPECT_EQ(table.argumentArea(17), std::string("node\0codex\0", 11));
    EXPECT_EQ(table.shortName(17), "node");
    EXPECT_EQ(table.workingDirectory(17), "/srv/project");
    EXPECT_EQ(table.status(17)->parentPID, 1);
    EXPECT_FALSE(table.status(18));
    EXPECT_FALSE(table.argumentArea(18));
    EXPECT_FALSE(table.workingDirectory(18));
    // A root that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(ProcFsProcessTable((root / "nothing").string()).allPIDs().empty());
}

TEST(ProcFsProcessTableTests, readsRealProcesses) {
    TempDir dir;
    const auto cwd = std::filesystem::canonical(dir.path());
    // The first argument becomes argv[0], so the argument area starts with "agent-under-test"
    // while the short name stays "sleep".
    ChildProcess child("/bin/sleep", {"agent-under-test", "30"}, cwd);
    auto table = ProcessTable::system();
    auto pids = table->allPIDs();
    EXPECT_NE(std::find(pids.begin(), pids.end(), child.pid()), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
    EXPECT_TRUE(std::all_of(pids.begin(), pids.end(), [](int64_t pid) { return pid >= 1; }));

    auto status = table->status(child.pid());
    ASSERT_TRUE(status);
    EXPECT_EQ(status->parentPID, getpid());
    ASSERT_TRUE(status->task);
    // A process just past exec may not have its resident pages counted yet;
    // this long-running test process has.
    EXPECT_GE(status->task->residentMemoryBytes, 0);
    // This process's CPU time lies between what the kernel reported to it just
    // before and just after the read (a test process may not have used a whole tick).
    const auto ownCPUTime = [] {
        tms now{};
        times(&now);
        // Ticks are turned into nanoseconds by whole division, e.g. at 100 ticks per second each
        // tick counts 10000000 ns.
        return static_cast<uint64_t>(now.tms_utime + now.tms_stime) *
               (1000000000ULL / static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
    };
    // The read is bracketed by two samples of this process's own time, so its CPU time must lie
    // between them.
    const uint64_t before = ownCPUTime();
    auto own = table->status(getpid());
    const uint64_t after = ownCPUTime();
    ASSERT_TRUE(own && own->task);
    EXPECT_GT(own->task->residentMemoryBytes, 0);
    EXPECT_GE(own->task->cpuTimeNanoseconds, before);
    EXPECT_LE(own->task->cpuTimeNanoseconds, after);
    EXPECT_EQ(own->parentPID, getppid());
    // 16 bytes of name, a NUL, "30" and a NUL make the 20 bytes.
    EXPECT_EQ(table->argumentArea(child.pid()), std::string("agent-under-test\0"
                                                            "30\0",
                                                            20));
    EXPECT_EQ(table->shortName(child.pid()), "sleep");
    EXPECT_EQ(table->workingDirectory(child.pid()), cwd.string());

    // An argument area longer than one read.
    const std::string longDuration = std::string(9000, '0') + "30";
    ChildProcess longChild("/bin/sleep", {"agent-long", longDuration}, cwd);
    // Expected is argv[0], a NUL, the 9002-character duration and a final NUL, all of it in one
    // piece.
    EXPECT_EQ(table->argumentArea(longChild.pid()), "agent-long" + std::string(1, '\0') + longDuration + '\0');

    // The pid is kept before kill so the ended process can still be asked about.
    const int64_t ended = child.pid();
    child.kill();
    EXPECT_FALSE(table->status(ended));
    EXPECT_FALSE(table->argumentArea(ended));
    EXPECT_FALSE(table->shortName(ended));
    EXPECT_FALSE(table->workingDirectory(ended));
}

TEST(ProcFsProcessTableTests, startTicksAreFieldTwentyTwoCountedAfterTheLastParenthesis) {
    // Field 22 is 12345 in each; the names would shift a count from the start.
    for (const std::string name : {"(sleep)", "(a) b (c) 1 2 3)", "( )", "(x\ny)"}) {
        // Only the name changes between the cases, so field 22 stays 12345 each time.
        const std::string line = "4242 " + name +
                                 " S 77 4242 4242 0 -1 4194304 100 0 0 0 250 50 0 0 20 0 1 0 12345 1000000 300 "
                                 "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
        EXPECT_EQ(ProcFsProcessTable::parseStartTicks(line), 12345u) << name;
    }
    EXPECT_FALSE(ProcFsProcessTable::parseStartTicks(""));
    // The line stops before field 22.
    EXPECT_FALSE(ProcFsProcessTable::parseStartTicks("1 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n")); // cut short
    // A negative start is refused rather than read as a number.
    EXPECT_FALSE(ProcFsProcessTable::parseStartTicks("1 (x) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 -5 1\n"));
    // Without parentheses the fields cannot be counted, so nothing is returned.
    EXPECT_FALSE(ProcFsProcessTable::parseStartTicks("1 x S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 1\n"));

    TempDir root;
    root.write("17/stat", "17 (claude) S 1 17 17 0 -1 0 0 0 0 0 10 10 0 0 20 0 1 0 987654 1 5 0\n");
    // Pids no process of this system has (one kill() could ask about, one it could not) are read from the root too.
    root.write("2147483000/stat", "2147483000 (claude) S 1 1 1 0 -1 0 0 0 0 0 10 10 0 0 20 0 1 0 55 1 5 0\n");
    // 4294967296 does not fit in 32 bits, and it must still be looked up as its own folder.
    root.write("4294967296/stat", "4294967296 (claude) S 1 1 1 0 -1 0 0 0 0 0 10 10 0 0 20 0 1 0 66 1 5 0\n");
    ProcFsProcessTable fake(root.path().string());
    EXPECT_EQ(fake.startTicks(17), 987654u);
    // No folder for 18, so no start.
    EXPECT_FALSE(fake.startTicks(18));
    EXPECT_EQ(fake.startTicks(2147483000), 55u);
    EXPECT_EQ(fake.startTicks(4294967296), 66u);
}

TEST(ProcFsProcessTableTests, startTicksOfRealProcessesFollowTheirStartOrder) {
    // Uptime in ticks bounds the start of any process from above; the +1 allows for the truncation
    // to whole ticks.
    const auto uptimeTicks = [] {
        double seconds = 0;
        std::ifstream("/proc/uptime") >> seconds;
        return static_cast<uint64_t>(seconds * static_cast<double>(sysconf(_SC_CLK_TCK)));
    };
    auto table = ProcessTable::system();
    const auto own = table->startTicks(getpid());
    ASSERT_TRUE(own);
    ChildProcess first("/bin/sleep", {"first", "30"});
    ASSERT_TRUE(brindleaf::testing::waitForExec(first.pid(), "first"));
    const auto firstTicks = table->startTicks(first.pid());
    ChildProcess second("/bin/sleep", {"second", "30"});
    ASSERT_TRUE(brindleaf::testing::waitForExec(second.pid(), "second"));
    const auto secondTicks = table->startTicks(second.pid());
    ASSERT_TRUE(firstTicks && secondTicks);
    // Starts are in order: this test process, then first, then second.
    EXPECT_LE(*own, *firstTicks);
    EXPECT_LE(*firstTicks, *secondTicks);
    EXPECT_LE(*secondTicks, uptimeTicks() + 1);
    EXPECT_EQ(table->startTicks(first.pid()), firstTicks); // it stays with the process
    // A thread's id has a start too (/proc answers for it though it does not list it).
    std::optional<uint64_t> threadTicks;
    // gettid in a new thread gives an id that differs from the process id, which allPIDs would not
    // list.
    std::thread([&] { threadTicks = table->startTicks(::gettid()); }).join();
    ASSERT_TRUE(threadTicks) << "a thread's id was taken for an ended process";
    EXPECT_LE(*own, *threadTicks);
    const int64_t ended = first.pid();
    first.kill();
    EXPECT_FALSE(table->startTicks(ended));
    EXPECT_FALSE(table->startTicks(0));
    // To kill() a pid of -1 means every process, so it must be refused and not looked up.
    EXPECT_FALSE(table->startTicks(-1)); // not "every process"
}

TEST(ProcFsProcessTableTests, aProcessKeepsItsStartThroughItsEndUntilItIsReaped) {
    // The child blocks on the pipe until the parent closes its write end; its read then returns 0
    // and it exits.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(gate[1]);
        char byte;
        [[maybe_unused]] const ssize_t ignored = ::read(gate[0], &byte, 1); // until the parent closes its end
        ::_exit(0);
    }
    ::close(gate[0]);
    // With no root given, the table has to see this real child.
    ProcFsProcessTable table;
    const auto running = table.startTicks(child);
    ASSERT_TRUE(running);
    EXPECT_EQ(table.startTicks(child), running) << "asked again while it runs";
    ::close(gate[1]);
    // Ended but not reaped: /proc still shows it, with its start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool zombie = false;
    while (!zombie && std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        // A state of Z after the last parenthesis means the child has ended but not been reaped.
        zombie = line.find(") Z ") != std::string::npos;
        if (!zombie) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(zombie) << "the child did not end within 5 s";
    EXPECT_EQ(table.startTicks(child), running) << "ended, not yet reaped";
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Once waitpid has reaped the child its entry is gone, and so is its start.
    EXPECT_FALSE(table.startTicks(child)) << "reaped";
}
