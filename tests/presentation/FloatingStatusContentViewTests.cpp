// The floating window's content over a real model, offscreen: the pulsing
// dot's place, the rounded clip, the header of a refresh that read nothing and
// the far machines' heads.
#include "core/ProviderCatalog.hpp"
#include "platform/ManualMainQueue.hpp"
#include "presentation/ElidedLabel.hpp"
#include "presentation/FloatingContentLayout.hpp"
#include "presentation/FloatingStatusContentView.hpp"
#include "presentation/SessionRowView.hpp"
#include "tests/presentation/GuiApplication.hpp"
#include "tests/presentation/ViewTestSupport.hpp"
#include "tests/support/FontconfigLeakSuppression.hpp"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <algorithm>

using namespace brindleaf;

namespace {

// Makes one Codex provider with a session per flag, with ids "s0", "s1" and so on, checked at
// 1000. An unknown state also gets a "timed out" error, so the snapshot looks like a read that
// failed.
AgentStatusSnapshot snapshotOf(std::vector<bool> waiting, AgentRunState state = AgentRunState::inProgress) {
    std::vector<AgentSession> sessions;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        std::string id = "s";
        id.append(std::to_string(i));
        sessions.push_back(AgentSession({.id = id,
                                         .provider = "Codex",
                                         .title = "Session",
                                         .evidence = "tool call running",
                                         .needsUserAttention = waiting[i]}));
    }
    return AgentStatusSnapshot::make(
        {ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, std::move(sessions), 0, 1000,
                                state == AgentRunState::unknown ? std::vector<std::string>{"timed out"}
                                                                : std::vector<std::string>{})},
        1000, state);
}

// The content view is declared after the model it is given, so it is destroyed first and never
// outlives the model.
struct Fixture {
    ManualMainQueue queue;
    std::shared_ptr<ProviderSettingsStore> settings =
        std::make_shared<ProviderSettingsStore>(UserDefaults::inMemory("floating-content-tests"));
    std::unique_ptr<StatusDashboardModel> model;
    std::unique_ptr<FloatingStatusContentView> content;

    // The GUI application must exist before any widget is made. The view is sized, shown and
    // settled so layout and queued model updates are applied before a test reads geometry or text.
    explicit Fixture(AgentStatusSnapshot snapshot) {
        brindleaf::testing::ensureGuiApplication();
        model = std::make_unique<StatusDashboardModel>(queue, std::move(snapshot), settings,
                                                       std::make_shared<brindleaf::testing::FakeFolderAccess>(),
                                                       ClearedStaleBaselines{}, ProviderCatalog::all());
        content = std::make_unique<FloatingStatusContentView>(*model, nullptr, nullptr);
        content->setScreenshotMode(false);
        content->resize(400, 300);
        content->show();
        settle();
    }
    // Call this after each setSnapshot and before reading widgets, so queued updates are applied.
    void settle() { brindleaf::testing::settle(queue); }
    // Finds a descendant by object name and returns null when there is none; several tests rely on
    // that null.
    template <typename T = QWidget>
    T* child(const char* name) const {
        return content->findChild<T*>(name);
    }
};

} // namespace

TEST(FloatingStatusContentView, PulsingDotSitsOnTheTilesTopRightCornerThenMovesOut) {
    Fixture f(snapshotOf({false}));
    auto* tile = f.child("moodTile");
    auto* dot = f.child("pulsingDot");
    ASSERT_FALSE(dot->isHidden());
    // Both rectangles are mapped into the content view's coordinates so their corners compare in
    // one frame.
    const QRect tileRect(tile->mapTo(f.content.get(), QPoint(0, 0)), tile->size());
    const QRect dotRect(dot->mapTo(f.content.get(), QPoint(0, 0)), dot->size());
    // The dot's top right corner 5 right of and 5 above the tile's.
    EXPECT_EQ(dotRect.right() - tileRect.right(), 5);
    EXPECT_EQ(dotRect.top() - tileRect.top(), -5);
    EXPECT_EQ(dotRect.size(), QSize(14, 14));
}

// Twenty sessions overflow the view, so the scroll bar is present. Checking two sizes shows the
// mask follows a resize, not only the first layout.
TEST(FloatingStatusContentView, ContentIsClippedToTheRoundedCorners) {
    std::vector<bool> many(20, false);
    Fixture f(snapshotOf(many));
    // The scroll area, with the cards and the scroll bar, fills the view.
    auto* scroll = f.content->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (const QSize size : {QSize(400, 300), QSize(500, 420)}) {
        f.content->resize(size);
        ASSERT_EQ(scroll->geometry(), f.content->rect());
        const QRegion mask = scroll->mask();
        const QRect r = scroll->rect();
        for (const QPoint corner :
             {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight(), r.bottomRight() - QPoint(3, 3)})
            EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
        // Points on the right edge and on the bottom edge away from the corners must stay inside
        // the mask, so only the corners are cut.
        for (const QPoint inside : {r.center(), QPoint(r.right(), r.center().y()), QPoint(r.right() - 15, r.bottom())})
            EXPECT_TRUE(mask.contains(inside)) << inside.x() << "," << inside.y();
    }
}

TEST(FloatingStatusContentView, ARefreshThatReadNothingIsNotShownAsIdle) {
    Fixture f(snapshotOf({}, AgentRunState::unknown));
    EXPECT_EQ(f.child<ElidedLabel>("floatingTitle")->text(), "Status Unavailable");
    EXPECT_EQ(f.child<ElidedLabel>("floatingSummary")->text(), "This computer couldn\u2019t read agent activity.");
    EXPECT_TRUE(f.child("pulsingDot")->isHidden());
}

// The waiting row's activity line is orange and the other row's is the secondary label colour. The
// dot's centre pixel must match the attention colour or the palette highlight to within 0.03 per
// channel.
TEST(FloatingStatusContentView, WaitingSessionsHaveAnOrangeDotAndActivityLine) {
    Fixture f(snapshotOf({false, true}));
    const auto rows = f.content->sessionRows();
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool waiting = i == 1;
        EXPECT_EQ(rows[i]->findChild<ElidedLabel*>("sessionActivity")->color(),
                  ThemeColor::system(waiting ? ThemeColor::Role::orange : ThemeColor::Role::secondaryLabel));
        // The dot is the row's first item; its core is at its centre.
        QWidget* dot = rows[i]->layout()->itemAt(0)->widget();
        ASSERT_NE(dot, nullptr);
        const QImage image = dot->grab().toImage();
        const QColor core = image.pixelColor(image.width() / 2, image.height() / 2);
        const QColor expected = waiting ? SessionRowView::attentionColor() : dot->palette().color(QPalette::Highlight);
        EXPECT_NEAR(core.redF(), expected.redF(), 0.03) << i;
        EXPECT_NEAR(core.greenF(), expected.greenF(), 0.03) << i;
        EXPECT_NEAR(core.blueF(), expected.blueF(), 0.03) << i;
    }
}

namespace {

// This computer with `local` Codex sessions; "lab" connected with one session
// (the same id as one here) or none, and "devbox" not reachable, whose
// snapshot still lists the session it had beside lab's.
AgentStatusSnapshot withMachines(std::size_t local, bool farSessions) {
    // The far session reuses id "s0", the same id as the first local session, so rows must be told
    // apart by machine as well as by id.
    auto far = [](const std::string& machine) {
        AgentSession session({.id = "s0", .provider = "Codex", .title = "Far", .evidence = "tool call running"});
        session.machine = machine;
        return session;
    };
    auto machine = [](const std::string& name, MachineLinkStatus status, std::vector<AgentSession> sessions,
                      std::vector<std::string> errors = {}) {
        auto snapshot =
            ProviderSnapshot::make(name, std::nullopt, std::nullopt, std::move(sessions), 0, 1000, std::move(errors));
        snapshot.machineLink = status;
        return snapshot;
    };
    // The local Codex provider from snapshotOf comes first, then lab and devbox. Devbox carries an
    // error and the reason "Connection refused" in its link status.
    auto providers = snapshotOf(std::vector<bool>(local, false)).providerSnapshots;
    std::vector<AgentSession> lab, stale;
    // The comma operator fills both lists together, or neither when farSessions is false.
    if (farSessions) lab = {far("lab")}, stale = {far("devbox")};
    providers.push_back(machine("lab", {MachineLinkStatus::State::connected, 900, {}}, lab));
    providers.push_back(machine("devbox", {MachineLinkStatus::State::notReachable, 950, "Connection refused"}, stale,
                                {"devbox: not reachable"}));
    // As the tray leaves it: unknown while nothing here works or waits.
    return AgentStatusSnapshot::make(std::move(providers), 1000,
                                     local || farSessions ? std::nullopt : std::optional(AgentRunState::unknown));
}

} // namespace

// A machine head's object name is "machine" for this computer and "machine-" plus the name for
// each far machine.
TEST(FloatingStatusContentView, FarMachinesHeadTheirSessionsAndOneNotConnectedSaysWhy) {
    Fixture f(withMachines(1, true));
    auto top = [&](const QWidget* widget) { return widget->mapTo(f.content.get(), QPoint(0, 0)).y(); };
    auto* here = f.child("machine");
    auto* lab = f.child("machine-lab");
    auto* devbox = f.child("machine-devbox");
    ASSERT_TRUE(here && lab && devbox) << "a machine's head is missing";
    // Only two rows appear, the local s0 and lab's s0, even though devbox's snapshot still lists a
    // session.
    const auto rows = f.content->sessionRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[0]->content().machine);
    EXPECT_EQ(rows[1]->content().machine, "lab");
    // Each head over its own cards, this computer first; none under devbox.
    std::vector<int> order = {top(here), top(rows[0]), top(lab), top(rows[1]), top(devbox)};
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && here->isVisible() && devbox->isVisible());
    EXPECT_EQ(here->findChild<ElidedLabel*>("machineName")->text(), "This Computer");
    const QString why = devbox->findChild<ElidedLabel*>("machineState")->text();
    EXPECT_TRUE(why.startsWith("Not reachable since ") && why.endsWith(" \u2014 Connection refused"))
        << why.toStdString();
    EXPECT_FALSE(f.child("floatingEmpty")->isVisible());

    // No session anywhere: the quiet empty state, and the machines still say
    // how they are; the header names the machine nobody can read.
    f.model->setSnapshot(withMachines(0, false));
    f.settle();
    EXPECT_EQ(f.child<ElidedLabel>("floatingTitle")->text(), "Status Unavailable");
    EXPECT_EQ(f.child<ElidedLabel>("floatingSummary")->text(), "Couldn\u2019t read agent activity on devbox.");
    EXPECT_TRUE(f.content->sessionRows().empty());
    EXPECT_TRUE(f.child("floatingEmpty")->isVisible());
    ASSERT_NE(f.child("machine-devbox"), nullptr);
    EXPECT_TRUE(f.child("machine-devbox")->isVisible());
    EXPECT_EQ(f.child("machine"), nullptr) << "this computer's head without a session of its own";

    // The machines gone: one list again, with no heads.
    f.model->setSnapshot(snapshotOf({false}));
    f.settle();
    EXPECT_EQ(f.content->sessionRows().size(), 1u);
    EXPECT_EQ(f.child("machine-lab"), nullptr);
    ASSERT_NE(f.child("machine"), nullptr);
    EXPECT_FALSE(f.child("machine")->isVisible());
}
