// The dashboard's sessions grouped by machine: this computer first, each far
// machine in the settings' order under its state, and the cards keyed by
// machine and id together.
#include "presentation/SessionMachineGroups.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace brindleaf;

namespace {

constexpr Date now = 1'800'000'000;

// Builds a running session whose title equals its id; leaving `machine` empty makes it a session
// of this computer, and naming a machine makes it a far session.
AgentSession session(const std::string& id, std::optional<std::string> machine = std::nullopt) {
    AgentSession result({.id = id, .provider = "Codex", .title = id, .evidence = "tool call running"});
    result.machine = std::move(machine);
    return result;
}

// A far machine is a provider snapshot named after the machine that carries a machineLink status;
// the groups read the state line and reachability from that status.
ProviderSnapshot machine(const std::string& name, MachineLinkStatus status, std::vector<AgentSession> sessions = {}) {
    auto provider = ProviderSnapshot::make(name, std::nullopt, std::nullopt, std::move(sessions), 0, now, {});
    provider.machineLink = status;
    return provider;
}

// Linked 600 s before `now`; with the zone set to UTC, `now` falls at 08:00, so the heading reads
// "Connected since 07:50".
const MachineLinkStatus connected{MachineLinkStatus::State::connected, now - 600, {}};
// Lost 60 s before `now`, at 07:59 UTC; the refusal text is appended to the state line after a
// dash.
const MachineLinkStatus lost{MachineLinkStatus::State::notReachable, now - 60, "Connection refused"};

// The local sessions sit under one "Codex" provider placed first, and the far machines follow in
// the order given, which is the settings' order that the groups keep.
AgentStatusSnapshot snapshot(std::vector<AgentSession> local, std::vector<ProviderSnapshot> machines) {
    std::vector<ProviderSnapshot> providers{
        ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, std::move(local), 0, now, {})};
    for (auto& provider : machines) providers.push_back(std::move(provider));
    return AgentStatusSnapshot::make(std::move(providers), now);
}

// Collects a group's session ids in order, so a test can compare both which sessions a group shows
// and their order.
std::vector<std::string> ids(const SessionMachineGroups::Group& group) {
    std::vector<std::string> result;
    for (const auto& each : group.sessions) result.push_back(each.id);
    return result;
}

class SessionMachineGroupsTest : public ::testing::Test {
protected:
    // Times of day read in UTC, whatever the machine's zone.
    void SetUp() override {
        // Remembers any zone already set so TearDown can put it back; without TZ the variable is
        // unset again afterwards.
        const char* zone = std::getenv("TZ");
        if (zone) savedZone_ = zone;
        // tzset makes the C library re-read TZ, so the clock times in state lines come out in UTC
        // on any machine.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Restores the caller's zone, or unsets TZ, so later tests see the environment they started
    // with.
    void TearDown() override {
        if (savedZone_)
            setenv("TZ", savedZone_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> savedZone_;
};

} // namespace

// With no far machines, make returns a single group with no machine and no heading; even with
// nothing running, that group is still returned.
TEST_F(SessionMachineGroupsTest, WithoutFarMachinesOneUnheadedGroupHoldsEverySession) {
    const auto shown = snapshot({session("a"), session("b")}, {});
    EXPECT_FALSE(SessionMachineGroups::hasFarMachines(shown));
    const auto groups = SessionMachineGroups::make(shown, 12);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].machine);
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"a", "b"}));
    // Nothing running: the group is there, empty.
    EXPECT_EQ(SessionMachineGroups::make(snapshot({}, {}), 12).size(), 1u);
}

// The local group comes first under "This Computer", and each far group carries its machine, its
// state words and its own sessions, including a machine that has none.
TEST_F(SessionMachineGroupsTest, LocalFirstThenEachMachineInOrderWithItsState) {
    const auto shown = snapshot({session("a")}, {machine("lab", connected, {session("x", "lab"), session("y", "lab")}),
                                                 machine("devbox", lost)});
    const auto groups = SessionMachineGroups::make(shown, 12);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].heading, "This Computer");
    EXPECT_EQ(ids(groups[0]), (std::vector<std::string>{"a"}));
    EXPECT_EQ(groups[1].machine, "lab");
    // now − 600 = 1'799'999'400, which is 07:50 UTC.
    EXPECT_EQ(groups[1].state, "Connected since 07:50");
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(groups[2].machine, "devbox");
    EXPECT_FALSE(groups[2].reachable);
    // now − 60 reads 07:59; an unreachable machine also reports reachable as false.
    EXPECT_EQ(groups[2].state, "Not reachable since 07:59 \u2014 Connection refused");
    EXPECT_TRUE(groups[2].sessions.empty());
}

// When no local session runs but a far machine is configured, the empty local group is dropped and
// the far machine's group comes first.
TEST_F(SessionMachineGroupsTest, AnEmptyLocalGroupGivesWayToTheMachines) {
    const auto groups = SessionMachineGroups::make(snapshot({}, {machine("lab", connected)}), 12);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].machine, "lab");
}

// Limit 3 over five sessions: a and b take 2, lab's x takes the third, lab's y is cut, and pi
// keeps its group with no cards.
TEST_F(SessionMachineGroupsTest, TheLimitCountsLocalAndFarSessionsTogether) {
    const auto shown =
        snapshot({session("a"), session("b")}, {machine("lab", connected, {session("x", "lab"), session("y", "lab")}),
                                                machine("pi", connected, {session("z", "pi")})});
    const auto groups = SessionMachineGroups::make(shown, 3);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(ids(groups[0]).size(), 2u);
    EXPECT_EQ(ids(groups[1]), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(groups[2].sessions.empty()); // the head still shows
    // Limit 1 leaves a single card, taken from the local group first.
    EXPECT_EQ(SessionMachineGroups::make(shown, 1)[0].sessions.size(), 1u);
}

// Each link state has its own wording: "connecting" has no time, the two timed states show the
// clock time, and the rest show only their reason.
TEST_F(SessionMachineGroupsTest, StateWordsOfEveryState) {
    using State = MachineLinkStatus::State;
    const struct {
        MachineLinkStatus status;
        const char* text;
    } rows[] = {
        {{State::connecting, std::nullopt, {}}, "Connecting\u2026"},
        {{State::connected, now, {}}, "Connected since 08:00"},
        {{State::notReachable, now, "Permission denied (publickey)"},
         "Not reachable since 08:00 \u2014 Permission denied (publickey)"},
        {{State::unreadable, std::nullopt, "a line longer than 1 MiB"}, "Unreadable \u2014 a line longer than 1 MiB"},
        {{State::refused, std::nullopt, "the name begins with \"-\""}, "Refused \u2014 the name begins with \"-\""},
        // A far reason's line breaks and control characters read as spaces.
        {{State::unreadable, std::nullopt, "bad\nline\x1b[31m"}, "Unreadable \u2014 bad line [31m"},
    };
    // Control characters and line breaks in a far reason become spaces. The escape byte goes, but
    // the printable "[31m" after it stays.
    for (const auto& row : rows) EXPECT_EQ(SessionMachineGroups::stateText(row.status), row.text);
}

// A local card's key is the bare id. A far card's key also depends on the machine, so the same id
// reached through two machines, or through a machine and locally, gives distinct cards.
TEST_F(SessionMachineGroupsTest, OneSessionReachedAsTwoMachinesHasTwoCards) {
    EXPECT_EQ(SessionMachineGroups::cardKey(session("s")), "s");
    EXPECT_NE(SessionMachineGroups::cardKey(session("s", "lab")), SessionMachineGroups::cardKey(session("s", "lab2")));
    EXPECT_NE(SessionMachineGroups::cardKey(session("s", "lab")), SessionMachineGroups::cardKey(session("s")));
}
