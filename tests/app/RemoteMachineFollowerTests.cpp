// The far machines the settings list, followed into the status service, as
// the tray's notifications read them: a machine reached through a shell
// command that the test cuts off and that comes back by itself.
#include "app/RemoteMachineFollower.hpp"
#include "presentation/SessionNotificationRules.hpp"
#include "providers/remote/SessionStreamFormat.hpp"
#include "services/RemoteMachineList.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace brindleaf {
namespace {

using testing::eventually;
using Rules = SessionNotificationRules;

std::string snapshotLine(bool waiting) {
    SessionStreamRecord record;
    record.host = "far";
    SessionStreamEntry entry;
    entry.session =
        AgentSession({.id = "a", .provider = "Claude Code", .title = "Tidy up", .needsUserAttention = waiting});
    record.sessions = {entry};
    return SessionStreamFormat::encode(record);
}

// A link that drops and is back before the next refresh still makes what the
// machine shows then its baseline: the wait it came back with is not told.
TEST(RemoteMachineFollower, AWaitAMachineCameBackWithBetweenTwoRefreshesIsNotAnnounced) {
    testing::TempDir dir;
    const auto pidFile = dir / "lab.pid";
    const auto waits = dir / "waits";
    // Its session works until the file `waits` is there, and the line it
    // writes first says so; it stays until it is killed.
    const std::string script = "echo $$ > " + pidFile.string() + "; if [ -e " + waits.string() + " ]; then echo '" +
                               snapshotLine(true) + "'; else echo '" + snapshotLine(false) + "'; fi; exec sleep 600";
    auto defaults = UserDefaults::inMemory("follower-tests");
    ASSERT_TRUE(RemoteMachineList::write(*defaults, {RemoteMachine{.name = "lab", .command = {"sh", "-c", script}}}));
    auto service = std::make_shared<AgentStatusService>(std::vector<std::shared_ptr<AgentStatusProvider>>{}, 5.0);
    RemoteMachineFollower follower(service, defaults, {.firstPause = std::chrono::milliseconds(50)});
    follower.follow();
    follower.waitForFirstAnswers(std::chrono::seconds(20));
    ASSERT_EQ(follower.machines().links().size(), 1u);
    const auto link = follower.machines().links().front();

    Rules rules;
    double now = currentDate();
    const auto step = [&] {
        now += 2;
        const auto refresh = Rules::Refresh::of(service->snapshot(now));
        return rules.step(refresh, {}, {});
    };
    ASSERT_EQ(link->status().connection, 1u) << "the machine never connected: " << link->status().reason;
    step();
    ASSERT_TRUE(step().isEmpty());

    testing::writeFile(waits, "");
    const long first = std::atol(testing::readFile(pidFile).c_str());
    ASSERT_GT(first, 0) << "the far command wrote no pid";
    ::kill(pid_t(first), SIGKILL);
    ASSERT_TRUE(eventually([&] {
        const auto status = link->status();
        return status.connection == 2 && status.record && !status.record->sessions.empty() &&
               status.record->sessions.front().session.needsUserAttention;
    })) << "the machine did not come back showing its wait; its state: "
        << toString(link->status().state) << " " << link->status().reason;

    const auto plan = step();
    EXPECT_TRUE(plan.show.empty()) << "the wait it came back with was announced: " << plan.show.front().summary;
    follower.endAll();
}

} // namespace
} // namespace brindleaf
