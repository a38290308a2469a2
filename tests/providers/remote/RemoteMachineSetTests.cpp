/*
 * Runs RemoteMachineSet against real local child processes: each machine is a small shell script
 * that records its own pid, prints one encoded snapshot line and then waits for a gate file. The
 * first test takes update, links, providers and endAll through adding, repeating, disabling,
 * removing and final shutdown, and checks by pid whether each child still runs. The second feeds
 * the set's providers into AgentStatusService and checks that its snapshot follows the link from
 * connected to notReachable once the script exits.
 */
#include "providers/remote/RemoteMachineSet.hpp"

#include "core/AgentStatusService.hpp"
#include "providers/remote/SessionStreamFormat.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace brindleaf {
namespace {

using testing::eventually;
using State = RemoteMachineLink::State;

// Encodes one record from host "far" holding a single session that needs attention, so a connected
// link has something to report.
std::string snapshotLine(const std::string& id) {
    SessionStreamRecord record;
    record.host = "far";
    SessionStreamEntry entry;
    entry.session = AgentSession({.id = id, .provider = "Claude Code", .title = "Tidy up", .needsUserAttention = true});
    record.sessions = {entry};
    return SessionStreamFormat::encode(record);
}

// A machine reached through a command that writes its shell's pid to `pidFile`,
// one snapshot line, then stays until the gate file appears.
RemoteMachine machine(const std::string& name, const testing::TempDir& dir) {
    // The pid file lets alive() find the child later, and the gate file is what a test writes to
    // make the script exit with status 255; the trailing "sh" argument becomes the script's $0.
    const auto pidFile = dir / (name + ".pid");
    const auto gate = dir / (name + ".drop");
    return RemoteMachine{.name = name,
                         .command = {"sh", "-c",
                                     "echo $$ > " + pidFile.string() + "; echo '" + snapshotLine(name + "-1") +
                                         "'; while [ ! -e " + gate.string() + " ]; do sleep 0.05; done; exit 255",
                                     "sh"}};
}

// Signal 0 only checks that the pid exists; a missing or empty pid file parses to 0 and reads as
// not alive.
bool alive(const testing::TempDir& dir, const std::string& name) {
    const std::string text = testing::readFile(dir / (name + ".pid"));
    const long pid = std::atol(text.c_str());
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Timing shared by these tests; only the two pauses are below one second.
StreamingChild::Timing quick() {
    return {.firstPause = std::chrono::milliseconds(50),
            .longestPause = std::chrono::milliseconds(200),
            .steadyAfter = std::chrono::milliseconds(60000),
            .silenceLimit = std::chrono::milliseconds(45000)};
}

TEST(RemoteMachineSet, KeepsAnUnchangedMachinesLinkAndEndsTheChildOfOneDisabledRemovedOrAtTheEnd) {
    testing::TempDir dir;
    RemoteMachineSet set(quick());
    auto lab = machine("lab", dir);
    auto box = machine("box", dir);
    // The second argument lists machines refused beforehand with their reason; each still gets a
    // link in state refused, placed after the started ones.
    ASSERT_TRUE(set.update({lab, box}, {{RemoteMachine{.name = "dup", .destination = "x"}, "another machine"}}));
    set.waitForFirstAnswers(std::chrono::seconds(10));
    auto links = set.links();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0]->status().state, State::connected) << "lab never wrote its first line";
    EXPECT_EQ(links[1]->status().state, State::connected) << "box never wrote its first line";
    EXPECT_EQ(links[2]->status().state, State::refused);
    EXPECT_EQ(links[2]->status().reason, "another machine");
    ASSERT_TRUE(eventually([&] { return alive(dir, "lab") && alive(dir, "box"); }));

    // Unchanged settings make update return false and keep the very same link objects.
    EXPECT_FALSE(set.update({lab, box}, {{RemoteMachine{.name = "dup", .destination = "x"}, "another machine"}}))
        << "the same settings start nothing new";
    EXPECT_EQ(set.links()[0], links[0]);

    // A disabled machine keeps no provider, so only lab remains in providers().
    box.enabled = false;
    ASSERT_TRUE(set.update({lab, box}));
    EXPECT_FALSE(alive(dir, "box")) << "a disabled machine's child is ended before the update returns";
    EXPECT_TRUE(alive(dir, "lab"));
    ASSERT_EQ(set.providers().size(), 1u);
    EXPECT_EQ(set.providers()[0]->name(), "lab");

    ASSERT_TRUE(set.update({}));
    EXPECT_FALSE(alive(dir, "lab")) << "a removed machine's child is ended before the update returns";

    // Re-adding lab starts a fresh child, which endAll must stop; after endAll, update starts
    // nothing and returns false.
    ASSERT_TRUE(set.update({lab}));
    ASSERT_TRUE(eventually([&] { return set.links()[0]->status().state == State::connected; }));
    set.endAll();
    EXPECT_FALSE(alive(dir, "lab")) << "endAll left the child running";
    EXPECT_FALSE(set.update({lab, box})) << "nothing starts after the end";
}

TEST(RemoteMachineSet, TheServiceShowsAMachinesSessionsWhateverTheAgentFilterAndNoneOnceItIsLost) {
    testing::TempDir dir;
    RemoteMachineSet set(quick());
    set.update({machine("lab", dir)});
    set.waitForFirstAnswers(std::chrono::seconds(10));
    AgentStatusService service({}, 5);
    service.setMachines(set.providers());

    // An empty agent filter still yields the machine's session, so machine providers are not
    // limited by the enabled-agent set.
    auto snapshot = service.snapshot(currentDate(), std::set<std::string>{});
    ASSERT_EQ(snapshot.activeSessions.size(), 1u) << "a machine is scanned though no agent is enabled";
    EXPECT_EQ(snapshot.activeSessions[0].machine, "lab");
    EXPECT_EQ(snapshot.activeSessions[0].id, "lab-1");
    ASSERT_EQ(snapshot.providerSnapshots.size(), 1u);
    ASSERT_TRUE(snapshot.providerSnapshots[0].machineLink);
    EXPECT_EQ(snapshot.providerSnapshots[0].machineLink->state, State::connected);

    // Writing the gate ends the script, which the link must report as notReachable; the session it
    // had reported is then gone from the snapshot.
    testing::writeFile(dir / "lab.drop", "");
    ASSERT_TRUE(eventually([&] { return set.links()[0]->status().state == State::notReachable; }))
        << "the child's end was not noticed";
    snapshot = service.snapshot(currentDate(), std::set<std::string>{});
    EXPECT_TRUE(snapshot.activeSessions.empty()) << "a lost machine's waiting session is still shown";
    EXPECT_EQ(snapshot.providerSnapshots[0].machineLink->state, State::notReachable);

    // Clearing the machines removes their provider snapshots too.
    service.setMachines({});
    EXPECT_TRUE(service.snapshot(currentDate()).providerSnapshots.empty());
    set.endAll();
}

} // namespace
} // namespace brindleaf
