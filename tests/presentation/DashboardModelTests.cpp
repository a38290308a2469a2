// The dashboard model's rules over a real settings store, a fake folder-access
// controller and a manual main queue.
#include "core/ProviderCatalog.hpp"
#include "platform/ManualMainQueue.hpp"
#include "presentation/SampleStatusSnapshot.hpp"
#include "presentation/ScreenshotMode.hpp"
#include "presentation/SettingsPane.hpp"
#include "presentation/StatusDashboardModel.hpp"
#include "presentation/StatusFormatting.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace brindleaf;

namespace {

// Answers both queries from two sets the test fills directly. In MoodProvidersAndAccess, "codex"
// is missing and not granted, so it needs access. "claude" is missing but granted, so it does not.
// "hermes" is in neither set, so it does not.
class FakeFolderAccess final : public FolderAccessQuery {
public:
    std::set<std::string> missing;
    std::set<std::string> granted;
    bool hasMissingFolders(const std::string& id) const override { return missing.count(id) > 0; }
    bool hasAccess(const std::string& id) const override { return granted.count(id) > 0; }
};

// Builds a provider snapshot with the given name, sessions and stale count, checked at 100 and
// with no errors.
ProviderSnapshot provider(const std::string& name, std::vector<AgentSession> sessions, std::int64_t stale) {
    return ProviderSnapshot::make(name, std::nullopt, std::nullopt, std::move(sessions), stale, 100, {});
}

// The id gets "-w" or "-r" so a waiting and a running session of one provider stay distinct;
// session("codex", true) has id "codex-w".
AgentSession session(const std::string& provider, bool waiting) {
    return AgentSession(
        {.id = provider + (waiting ? "-w" : "-r"), .provider = provider, .needsUserAttention = waiting});
}

// Members are built in declaration order, so defaults exists before settings is made from it. The
// model is declared last, so it is destroyed first, while the queue, settings and access it was
// given still exist.
struct Fixture {
    ManualMainQueue queue;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory("model-tests");
    std::shared_ptr<ProviderSettingsStore> settings = std::make_shared<ProviderSettingsStore>(defaults);
    std::shared_ptr<FakeFolderAccess> access = std::make_shared<FakeFolderAccess>();
    std::unique_ptr<StatusDashboardModel> model;

    // By default the model starts from an empty snapshot with no cleared baselines, over the whole
    // provider catalog.
    explicit Fixture(AgentStatusSnapshot snapshot = {}, ClearedStaleBaselines baselines = {}) {
        model = std::make_unique<StatusDashboardModel>(queue, std::move(snapshot), settings, access,
                                                       std::move(baselines), ProviderCatalog::all());
    }
    // Linear search of the catalog by id. An unknown id throws, so a mistyped id fails the test
    // instead of returning a bad reference.
    const ProviderDescriptor& descriptor(const std::string& id) {
        for (const auto& p : ProviderCatalog::all())
            if (p.id == id) return p;
        throw std::runtime_error(id);
    }
};

// Snapshots equal in every field.
bool same(const AgentStatusSnapshot& a, const AgentStatusSnapshot& b) {
    // Top-level fields are compared first, then provider snapshots pairwise by position, so the
    // same providers in another order count as different.
    if (a.state != b.state || a.statusEvidence != b.statusEvidence || a.activeSessions != b.activeSessions ||
        a.checkedAt != b.checkedAt || a.providerSnapshots.size() != b.providerSnapshots.size())
        return false;
    for (std::size_t i = 0; i < a.providerSnapshots.size(); ++i) {
        const auto &x = a.providerSnapshots[i], &y = b.providerSnapshots[i];
        if (x.providerName != y.providerName || x.state != y.state || x.statusEvidence != y.statusEvidence ||
            x.activeSessions != y.activeSessions || x.ignoredStaleSessions != y.ignoredStaleSessions ||
            x.checkedAt != y.checkedAt || x.errors != y.errors || x.runEvidence != y.runEvidence)
            return false;
    }
    return true;
}

} // namespace

// The sample is a pure function of the check time: the same time gives an equal snapshot and
// another time a different one. Session activity times count back from that check time, 12 seconds
// for the first session and 95 for the last.
TEST(SampleStatusSnapshot, FollowsTheRealCheckTime) {
    const auto sample = makeSampleStatusSnapshot(5000);
    EXPECT_TRUE(same(sample, makeSampleStatusSnapshot(5000)));
    EXPECT_FALSE(same(sample, makeSampleStatusSnapshot(5001)));
    EXPECT_EQ(sample.checkedAt, 5000);
    EXPECT_EQ(sample.state, AgentRunState::inProgress);
    ASSERT_EQ(sample.activeSessions.size(), 4u);
    EXPECT_EQ(sample.activeSessions[0].lastActivityAt, 5000 - 12);
    EXPECT_EQ(sample.activeSessions[3].lastActivityAt, 5000 - 95);
    EXPECT_FALSE(sample.activeSessions[3].resourceUsage);
    EXPECT_EQ(sample.activeSessions[3].runtimeProfile->model, "claude-opus-5");
    EXPECT_EQ(sample.statusEvidence, "rollout has pending tool call");
    // A stop, a context nearly full and the limits that go with the stop.
    const auto& stopped = sample.activeSessions[1];
    ASSERT_TRUE(stopped.stop);
    EXPECT_EQ(stopped.stop->kind, SessionStopKind::usageLimit);
    EXPECT_TRUE(stopped.needsUserAttention);
    EXPECT_EQ(stopped.evidence.rfind("Codex stopped: usage limit \u2014 resets ", 0), 0u) << stopped.evidence;
    EXPECT_TRUE(StatusFormatting::isContextNearlyFull(*sample.activeSessions[2].context));
    ASSERT_EQ(sample.providerSnapshots.size(), 3u);
    ASSERT_TRUE(sample.providerSnapshots[0].limits);
    EXPECT_EQ(sample.providerSnapshots[0].limits->windows[0].resetsAt, stopped.stop->resetsAt);
    EXPECT_EQ(sample.providerSnapshots[1].ignoredStaleSessions, 1);
    EXPECT_EQ(sample.providerSnapshots[2].state, AgentRunState::complete);

    // With sample data shown, the model displays the sample built from the real snapshot's check
    // time (5000) in place of the empty real snapshot. Mood, counts and the stale count then all
    // come from the sample.
    Fixture f(AgentStatusSnapshot::make({}, 5000));
    f.settings->setShowingSampleData(true);
    EXPECT_TRUE(same(f.model->displaySnapshot(), sample));
    EXPECT_EQ(f.model->activityState(), StatusWording::Mood::working);
    EXPECT_EQ(f.model->activeSessionCount(f.descriptor("claude")), 2);
    EXPECT_EQ(f.model->activeSessionCount(f.descriptor("codex")), 2);
    EXPECT_EQ(f.model->providerSnapshot(f.descriptor("hermes"))->state, AgentRunState::complete);
    EXPECT_EQ(f.model->hiddenStaleCount(), 1);
    EXPECT_FALSE(f.model->needsAccess(f.descriptor("codex")));
    // A new real snapshot moves the sample on.
    f.model->setSnapshot(AgentStatusSnapshot::make({}, 6000));
    EXPECT_EQ(f.model->displaySnapshot().activeSessions[0].lastActivityAt, 6000 - 12);
}

TEST(StatusDashboardModel, MoodProvidersAndAccess) {
    Fixture f(AgentStatusSnapshot::make({provider("codex", {session("CODEX", true)}, 0)}, 100));
    EXPECT_EQ(f.model->activityState(), StatusWording::Mood::waiting);
    // Names match ignoring letter case.
    EXPECT_EQ(f.model->activeSessionCount(f.descriptor("codex")), 1);
    EXPECT_TRUE(f.model->providerSnapshot(f.descriptor("codex")));
    EXPECT_FALSE(f.model->providerSnapshot(f.descriptor("claude")));
    f.model->setSnapshot(AgentStatusSnapshot::make({}, 100));
    EXPECT_EQ(f.model->activityState(), StatusWording::Mood::idle);
    // A refresh that could read no agent.
    f.model->setSnapshot(AgentStatusSnapshot::make({}, 100, AgentRunState::unknown));
    EXPECT_EQ(f.model->activityState(), StatusWording::Mood::unavailable);
    f.settings->setShowingSampleData(true);
    EXPECT_EQ(f.model->activityState(), StatusWording::Mood::working);
    f.settings->setShowingSampleData(false);

    f.access->missing = {"codex", "claude"};
    f.access->granted = {"claude"};
    EXPECT_TRUE(f.model->needsAccess(f.descriptor("codex")));
    EXPECT_FALSE(f.model->needsAccess(f.descriptor("claude")));
    EXPECT_FALSE(f.model->needsAccess(f.descriptor("hermes")));

    // Hiding codex in the settings drops it from visibleProviders; the rest keep catalog order.
    f.settings->setProvider(false, f.descriptor("codex"));
    std::vector<std::string> visible;
    for (const auto& p : f.model->visibleProviders()) visible.push_back(p.id);
    EXPECT_EQ(visible, (std::vector<std::string>{"claude", "hermes"}));
}

// Each provider's stale count less its cleared baseline, floored at zero, is summed and saturates
// at the int64 maximum. For stale counts 2 and 3 with claude's baseline 1: 2 + (3 − 1) = 4. With
// baseline 9: 2 + 0 = 2. The provider names "Codex" and " Claude Code\n" match the baseline keys
// "codex" and "claude code", so names are trimmed and lower-cased before lookup. A baseline of −5
// against the maximum would overflow and saturates instead.
TEST(StatusDashboardModel, HiddenStaleCountsAgainstBaselines) {
    const std::int64_t top = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t codexStale, claudeStale;
        ClearedStaleBaselines baselines;
        std::int64_t expected;
    } cases[] = {
        {2, 3, {}, 5},
        {2, 3, {{"claude code", 1}}, 4},
        {2, 3, {{"claude code", 9}}, 2}, // a larger baseline gives 0, not a negative count
        {top, top, {}, top},             // saturates
        {top, 1, {{"codex", -5}}, top},
    };
    for (const auto& c : cases) {
        Fixture f(AgentStatusSnapshot::make(
                      {provider("Codex", {}, c.codexStale), provider(" Claude Code\n", {}, c.claudeStale)}, 100),
                  c.baselines);
        EXPECT_EQ(f.model->hiddenStaleCount(), c.expected);
    }
}

// Clearing stores the real snapshot's stale counts under lower-cased names even while the sample
// is shown. Codex becomes 2, while hermes keeps 4 although its real count is 0, and "claude code",
// absent from the snapshot, keeps 7. The same map is written to the defaults, and
// onSignalHealthClear fires once per clear.
TEST(StatusDashboardModel, ClearingStoresTheRealSnapshotsCounts) {
    Fixture f(AgentStatusSnapshot::make({provider("Codex", {}, 2), provider("Hermes", {}, 0)}, 100),
              {{"hermes", 4}, {"claude code", 7}});
    int cleared = 0;
    f.model->actions.onSignalHealthClear = [&] { ++cleared; };
    f.settings->setShowingSampleData(true);
    f.model->clearStaleBaselines();
    const ClearedStaleBaselines expected{{"codex", 2}, {"hermes", 4}, {"claude code", 7}};
    EXPECT_EQ(f.model->clearedStaleBaselines(), expected);
    EXPECT_EQ(loadClearedStaleBaselines(*f.defaults), expected);
    EXPECT_EQ(cleared, 1);
    // The sample's own stale session is still counted against the real baselines.
    f.model->clearStaleBaselines();
    EXPECT_EQ(f.model->hiddenStaleCount(), 0);
}

// Each beginManualRefresh returns a token. Finishing an older token leaves the spinner on.
// Finishing the newest starts a linger that is still running after 0.39 s and over by 0.41 s.
TEST(StatusDashboardModel, SpinnerBelongsToTheNewestManualRefresh) {
    Fixture f;
    const auto first = f.model->beginManualRefresh();
    const auto second = f.model->beginManualRefresh();
    EXPECT_TRUE(f.model->isRefreshing());
    f.model->finishRefresh(first);
    f.queue.advance(1);
    EXPECT_TRUE(f.model->isRefreshing());
    f.model->finishRefresh(second);
    f.queue.advance(0.39);
    EXPECT_TRUE(f.model->isRefreshing());
    f.queue.advance(0.02);
    EXPECT_FALSE(f.model->isRefreshing());

    // A refresh begun while the linger runs keeps the spinner on.
    const auto third = f.model->beginManualRefresh();
    f.model->finishRefresh(third);
    const auto fourth = f.model->beginManualRefresh();
    f.queue.advance(1);
    EXPECT_TRUE(f.model->isRefreshing());
    f.model->finishRefresh(fourth);
    // The model may go before its delayed step runs.
    f.model.reset();
    f.queue.advance(1);
}

// An agent's row shows its usage windows as of now: spent, then past its reset.
TEST(StatusDashboardModel, LimitsLineOfAnAgentAsOfNow) {
    // The 5 h window is at 100 % and resets at 2000; the week window is at 41 % with no reset.
    auto codex = provider("Codex", {}, 0);
    codex.limits = ProviderLimits{{{"5h", 300, 100, 2000}, {"week", 10080, 41, std::nullopt}}, {}, {}, 100};
    Fixture f(AgentStatusSnapshot::make({codex, provider("Claude Code", {}, 0)}, 100));
    const auto& agent = f.descriptor("codex");
    // At 1999 the 5 h window is still spent, so the line shows its reset and the limit counts as
    // reached. At 2000 the reset has passed, so the window reads 0 % with no reset text and the
    // limit is no longer reached. The week window reads 41 % both times.
    EXPECT_EQ(f.model->limitsLine(agent, 1999).rfind("5 h: 100 % \u00B7 resets ", 0), 0u);
    EXPECT_TRUE(f.model->isLimitReached(agent, 1999));
    EXPECT_EQ(f.model->limitsLine(agent, 2000), "5 h: 0 % \u00B7 week: 41 %");
    EXPECT_FALSE(f.model->isLimitReached(agent, 2000));
    // An agent that writes no limits, and one not in the snapshot, show none.
    EXPECT_EQ(f.model->limitsLine(f.descriptor("claude"), 1999), "");
    EXPECT_FALSE(f.model->isLimitReached(f.descriptor("claude"), 1999));
    EXPECT_EQ(f.model->limitsLine(f.descriptor("hermes"), 1999), "");
}

// An agent's row counts its sessions here and on each connected far machine,
// says where they run and whose usage windows it shows.
TEST(StatusDashboardModel, AgentRowsCountFarSessionsAndSayWhere) {
    // The machine name and number are appended to the id, so the same agent's sessions stay
    // distinct across machines, for example "Codex-rcodex1".
    auto far = [](const std::string& agent, const std::string& machine, int n) {
        auto made = session(agent, false);
        made.id.append(machine).append(std::to_string(n));
        made.machine = machine;
        return made;
    };
    // Wraps sessions in a provider snapshot named after the machine and carrying a machine link in
    // the given state.
    auto machine = [](const std::string& name, MachineLinkStatus::State state, std::vector<AgentSession> sessions) {
        auto snapshot = provider(name, std::move(sessions), 0);
        snapshot.machineLink = MachineLinkStatus{state, 50, {}};
        return snapshot;
    };
    auto codex = provider("Codex", {}, 0);
    codex.limits = ProviderLimits{{{"5h", 300, 72, std::nullopt}}, {}, {}, 100};
    using State = MachineLinkStatus::State;
    // A machine named like an agent comes first; one not reachable still lists a session.
    Fixture f(AgentStatusSnapshot::make(
        {machine("codex", State::connected, {far("Codex", "codex", 1), far("Claude Code", "codex", 1)}), codex,
         provider("Claude Code", {session("Claude Code", true)}, 0),
         machine("lab", State::connected, {far("Claude Code", "lab", 1), far("Claude Code", "lab", 2)}),
         machine("devbox", State::notReachable, {far("Claude Code", "devbox", 1)})},
        100));
    // Claude counts 1 here, 1 on codex and 2 on lab, which is 4. The not-reachable devbox's
    // session is left out of the count. The snapshot of the machine named codex is not read as the
    // Codex agent: its Claude session counts for claude. Codex has nothing here and 1 on codex, so
    // its limits line is prefixed "Here —" to say whose windows it shows.
    const struct {
        const char* agent;
        std::int64_t total;
        const char* places;
        const char* limits;
    } rows[] = {
        {"claude", 4, "1 here \u00B7 1 on codex \u00B7 2 on lab", ""},
        {"codex", 1, "1 on codex", "Here \u2014 5 h: 72 %"},
        {"hermes", 0, "", ""},
    };
    for (const auto& row : rows) {
        const auto count = f.model->agentRowCount(f.descriptor(row.agent));
        EXPECT_EQ(count.total(), row.total) << row.agent;
        // The model's plain session count agrees with the row's total for every agent.
        EXPECT_EQ(f.model->activeSessionCount(f.descriptor(row.agent)), row.total) << row.agent;
        EXPECT_EQ(count.placesLine(), row.places) << row.agent;
        EXPECT_EQ(count.limitsLine(f.model->limitsLine(f.descriptor(row.agent), 100)), row.limits) << row.agent;
    }
    // Without far sessions the row reads as before.
    EXPECT_EQ(AgentRowCount{.here = 2}.limitsLine("5 h: 72 %"), "5 h: 72 %");
}

// Observers are told through the main queue, not inside the settings change. Nothing is heard
// until the queue drains, and by then displaySnapshot already holds the sample's 4 sessions.
TEST(StatusDashboardModel, ObserversReadTheNewValueOnTheNextTurn) {
    Fixture f;
    std::vector<std::pair<StatusDashboardModel::Property, bool>> heard;
    f.model->addObserver([&](StatusDashboardModel::Property property) {
        heard.emplace_back(property, f.model->displaySnapshot().activeSessions.size() == 4);
    });
    f.settings->setShowingSampleData(true);
    EXPECT_TRUE(heard.empty());
    f.queue.drain();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, StatusDashboardModel::Property::displayedSettings);
    EXPECT_TRUE(heard[0].second);
}

// Pane names must match exactly, including letter case, and the empty string maps to nothing.
// Screenshot mode needs the bare "--screenshot-mode" argument; the "=1" form does not count.
TEST(SettingsPane, RawValues) {
    EXPECT_EQ(settingsPaneFromString("diagnostics"), SettingsPane::diagnostics);
    EXPECT_EQ(settingsPaneFromString("iCloud"), SettingsPane::iCloud);
    EXPECT_EQ(settingsPaneFromString("Diagnostics"), std::nullopt);
    EXPECT_EQ(settingsPaneFromString(""), std::nullopt);
    EXPECT_EQ(toString(allSettingsPanes.front()), "general");
    EXPECT_TRUE(screenshotModeFromArguments({"brindleaf", "--screenshot-mode"}));
    EXPECT_FALSE(screenshotModeFromArguments({"brindleaf", "--screenshot-mode=1"}));
}
