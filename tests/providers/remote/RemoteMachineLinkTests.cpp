/*
 * Tests RemoteMachineLink by having it run a local `sh -c` script in place of a far machine, so
 * each test controls the exact lines, errors and exit codes the link sees. Scripts write encoded
 * session-stream records, then wait on a gate file that the test creates to move them to a second
 * phase. Each test polls the link's status with eventually until a state is reached. It then
 * checks the reason text, the kept record, the provider's snapshot, or that the far side's
 * processes are gone.
 */
#include "providers/remote/RemoteMachineLink.hpp"
#include "providers/remote/RemoteMachineProvider.hpp"
#include "providers/remote/SessionStreamFormat.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>

namespace brindleaf {
namespace {

using testing::eventually;
using State = RemoteMachineLink::State;

// Builds one encoded stream line holding a single session. `waiting` sets both needsUserAttention
// and a complete run state, so two calls that differ only in `waiting` give lines that change what
// is shown.
std::string snapshotLine(const std::string& id, bool waiting) {
    SessionStreamRecord record;
    record.host = "far";
    record.state = waiting ? AgentRunState::complete : AgentRunState::inProgress;
    SessionStreamEntry entry;
    entry.session =
        AgentSession({.id = id, .provider = "Claude Code", .title = "Tidy up", .needsUserAttention = waiting});
    record.sessions = {entry};
    return SessionStreamFormat::encode(record);
}

// A machine reached through a command (as a container's is): `sh -c SCRIPT`,
// which gets the program and its flag as $1 and $2.
RemoteMachine machineRunning(const std::string& script) {
    return RemoteMachine{.name = "lab", .command = {"sh", "-c", script, "sh"}};
}

// Short pauses keep restarts fast, while the steady and silence limits stay long, so only a test
// that lowers silenceLimit meets the silence case.
StreamingChild::Timing quick() {
    return {.firstPause = std::chrono::milliseconds(50),
            .longestPause = std::chrono::milliseconds(200),
            .steadyAfter = std::chrono::milliseconds(60000),
            .silenceLimit = std::chrono::milliseconds(45000)};
}

// Polls for up to ten seconds; false means the state was not reached in that time.
bool reaches(const RemoteMachineLink& link, State state) {
    return eventually([&] { return link.status().state == state; }, std::chrono::seconds(10));
}

TEST(RemoteMachineLink, ShowsTheFarSessionsMarkedWithTheMachineThenTheLinkLostWithTheFarShellsWords) {
    testing::TempDir dir;
    const auto gate = dir / "drop";
    // Until the gate opens: the stream; then, and at every restart, a far
    // shell without the program.
    const std::string script = "[ \"$2\" = --watch=sessions ] || exit 3; if [ ! -e " + gate.string() +
                               " ]; then echo '" + snapshotLine("s-1", true) + "'; while [ ! -e " + gate.string() +
                               " ]; do sleep 0.05; done; fi; echo \"sh: 1: $1: not found\" >&2; exit 127";
    // The script exits 3 unless its second argument is --watch=sessions. Before the gate exists,
    // it prints one waiting snapshot and loops. Once the gate exists, on this run and on every
    // restart, it writes a not-found message to stderr and exits 127. The link must turn that into
    // the install hint checked below.
    auto link = std::make_shared<RemoteMachineLink>(machineRunning(script), quick());
    ASSERT_TRUE(reaches(*link, State::connected)) << "the first snapshot line never arrived";
    RemoteMachineProvider provider(link);
    auto snapshot = provider.snapshot(currentDate());
    ASSERT_EQ(snapshot.activeSessions.size(), 1u);
    EXPECT_EQ(snapshot.activeSessions[0].machine, "lab");
    EXPECT_TRUE(snapshot.activeSessions[0].needsUserAttention);
    EXPECT_EQ(snapshot.providerName, "lab");

    // Creating the gate ends the loop, so the child exits; every later restart finds the gate
    // already there and fails the same way.
    testing::writeFile(gate, "");
    ASSERT_TRUE(reaches(*link, State::notReachable)) << "the child's end was not noticed";
    const auto lost = link->status();
    EXPECT_NE(lost.reason.find("brindleaf: not found (install it there, or set its path"), std::string::npos)
        << lost.reason;
    // After the loss, the provider shows no sessions and an unknown state rather than the last
    // snapshot it had.
    snapshot = provider.snapshot(currentDate());
    EXPECT_TRUE(snapshot.activeSessions.empty()) << "a lost machine's sessions are not shown as still waiting";
    EXPECT_EQ(snapshot.state, AgentRunState::unknown);
    EXPECT_NE(RemoteMachineLink::describe("lab", lost).find("lab: not reachable since "), std::string::npos);
}

TEST(RemoteMachineLink, GarbageAnOverlongLineAndSilenceEachSayWhatWentWrong) {
    struct Case {
        std::string script;
        State state;
        std::string words;
    };
    // An HTTP status line is not JSON. 52428800 bytes of zeros with no newline overrun the 1 MiB
    // line limit. One valid line followed by nothing trips the silence limit set below. Each
    // script then sleeps, so the state comes from the output and not from the child exiting.
    const std::vector<Case> cases = {
        {"printf 'HTTP/1.1 200 OK\\n'; sleep 30", State::unreadable, "not JSON"},
        {"head -c 52428800 /dev/zero; sleep 30", State::unreadable, "longer than 1 MiB"},
        {"echo '" + snapshotLine("s", false) + "'; sleep 30", State::notReachable, "silent"},
    };
    for (const auto& c : cases) {
        auto timing = quick();
        // Lowered from 45 s so the silent case ends well within the ten-second wait.
        timing.silenceLimit = std::chrono::milliseconds(400);
        RemoteMachineLink link(machineRunning(c.script), timing);
        ASSERT_TRUE(reaches(link, c.state)) << c.words << ": state " << toString(link.status().state);
        EXPECT_NE(link.status().reason.find(c.words), std::string::npos) << link.status().reason;
    }
}

TEST(RemoteMachineLink, OnlyALineThatChangesWhatIsShownTellsTheNearSideAndReplacesTheSnapshotKept) {
    SessionStreamRecord keepAlive;
    keepAlive.kind = SessionStreamRecord::Kind::keepAlive;
    const std::string waiting = snapshotLine("s-1", true);
    const std::string working = snapshotLine("s-1", false);
    testing::TempDir dir;
    const auto gate = dir / "gate";
    // The same snapshot twice and a keep-alive, then (once the gate opens) the
    // same again and one that differs; the stream then stays open.
    const std::string script = "printf '%s\\n' '" + waiting + "' '" + waiting + "' '" +
                               SessionStreamFormat::encode(keepAlive) + "'; while [ ! -e " + gate.string() +
                               " ]; do sleep 0.05; done; printf '%s\\n' '" + waiting + "' '" + working +
                               "'; exec sleep 600";
    // Counts calls of the callback given to the link. The script sends waiting twice and a
    // keep-alive, then, after the gate, waiting again and then working. Only the first waiting
    // line and the working line change what is shown.
    std::atomic<int> told = 0;
    auto link = std::make_shared<RemoteMachineLink>(machineRunning(script), quick(), &currentDate, [&] { ++told; });
    const auto shows = [&](bool waits) {
        return eventually(
            [&] {
                const auto status = link->status();
                return status.record && status.record->sessions.size() == 1 &&
                       status.record->sessions[0].session.needsUserAttention == waits;
            },
            std::chrono::seconds(10));
    };
    ASSERT_TRUE(shows(true)) << "the first snapshot line never arrived";
    // Holds the first shared record so the test can show it is replaced, not edited, when the
    // change arrives.
    const auto kept = link->status().record;
    testing::writeFile(gate, "");
    ASSERT_TRUE(shows(false)) << "the changed snapshot never arrived";
    EXPECT_EQ(told.load(), 2) << "told once on connecting and once for the change, never for a repeat or a keep-alive";
    EXPECT_NE(link->status().record, kept);
    // The kept record already carries the link's name as its machine, so marking happens before a
    // record is stored.
    EXPECT_EQ(kept->sessions[0].session.machine, "lab") << "a kept snapshot is never changed in place";
    EXPECT_TRUE(kept->sessions[0].session.needsUserAttention);
    // Stops the child, which would otherwise sit in `exec sleep 600`.
    link->end();
}

TEST(RemoteMachineLink, ARefusedMachineStartsNothingAndAnEndedLinkLeavesNoProcess) {
    // This destination begins with a dash and is refused when the link is constructed, so the
    // state is refused at once.
    RemoteMachineLink refused(RemoteMachine{.name = "lab", .destination = "-oProxyCommand=touch x"}, quick());
    EXPECT_EQ(refused.status().state, State::refused);

    testing::TempDir dir;
    const auto pids = dir / "pids";
    {
        // The script starts a background sleep, records its pid, prints one snapshot and waits.
        // That sleep is a grandchild of the link's process, and leaving the block destroys the
        // link.
        RemoteMachineLink link(machineRunning("sleep 600 & echo $! > " + pids.string() + "; echo '" +
                                              snapshotLine("s", false) + "'; wait"),
                               quick());
        ASSERT_TRUE(reaches(link, State::connected));
    }
    std::ifstream in(pids);
    long pid = 0;
    ASSERT_TRUE(in >> pid) << "the far side's child never wrote its pid";
    EXPECT_TRUE(eventually(
        [&] {
            // The grandchild counts as gone when kill with signal 0 fails, or when its /proc stat
            // shows state Z after the name's closing parenthesis. An unreaped zombie still answers
            // kill.
            return ::kill(pid, 0) != 0 ||
                   testing::readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") != std::string::npos;
        },
        std::chrono::seconds(5)))
        << "the child's own child outlived the link";
}

} // namespace
} // namespace brindleaf
