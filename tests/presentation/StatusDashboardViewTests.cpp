// The dashboard view over a real model and settings store, offscreen.
#include "core/ProviderCatalog.hpp"
#include "platform/ManualMainQueue.hpp"
#include "presentation/DashboardPanel.hpp"
#include "presentation/ElidedLabel.hpp"
#include "presentation/SessionRowView.hpp"
#include "presentation/StatusDashboardView.hpp"
#include "tests/presentation/GuiApplication.hpp"
#include "tests/presentation/ViewTestSupport.hpp"
#include "tests/support/FontconfigLeakSuppression.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <set>

using namespace brindleaf;
using brindleaf::testing::FakeFolderAccess;

namespace {

// Drives the dashboard view end to end against a real StatusDashboardModel, an in-memory settings
// store and a fake folder-access check, and records each model action the fixture installs as a
// string in Fixture::calls. Snapshots are built with codexSession and snapshotOf and handed to the
// model, either at construction or through setSnapshot. They reach the widgets only after settle
// drains the manual main queue, so each check that follows a model change settles first. Widgets
// are found by object name, which makes those names part of what the tests pin down. The clock is
// fixed at 1000, the time the snapshots are stamped with, so derived times come out the same on
// every run.
AgentSession codexSession(int index, bool waiting = false, std::string title = {}) {
    const std::string number = std::to_string(index);
    // An empty title becomes "Task" plus the index, so titles stay distinct across a generated
    // list.
    if (title.empty()) title = "Task " + number;
    // The index feeds both the id ("s" plus the index) and the process id (4000 plus the index),
    // so codexSession(1) has id s1 and pid 4001, which later tests expect.
    return AgentSession({.id = "s" + number,
                         .provider = "Codex",
                         .title = title,
                         .cwd = "/work/project",
                         .lastActivityAt = 990,
                         .evidence = "tool call running",
                         .needsUserAttention = waiting,
                         .resourceUsage = SessionResourceUsage(4000 + index, 5.0, 1 << 20, 1)});
}

// Wraps the sessions in a single Codex provider snapshot taken at 1000. Errors become that
// provider's error list, and stale becomes the number the stale row later shows as its hidden
// count.
AgentStatusSnapshot snapshotOf(std::vector<AgentSession> sessions, std::vector<std::string> errors = {},
                               std::int64_t stale = 0) {
    return AgentStatusSnapshot::make(
        {ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, std::move(sessions), stale, 1000, errors)}, 1000);
}

// Members are declared in dependency order, so the queue, defaults and settings exist before the
// model is built from them. The view is declared last, so it is destroyed before the model it was
// built over.
struct Fixture {
    ManualMainQueue queue;
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory("dashboard-view-tests");
    std::shared_ptr<ProviderSettingsStore> settings = std::make_shared<ProviderSettingsStore>(defaults);
    std::shared_ptr<FakeFolderAccess> access = std::make_shared<FakeFolderAccess>();
    std::unique_ptr<StatusDashboardModel> model;
    std::unique_ptr<StatusDashboardView> view;
    // Each action the fixture installs appends here (for example "settings:agents" or
    // "access:codex"), so a test can compare the whole sequence of fired actions at once.
    std::vector<std::string> calls;

    explicit Fixture(AgentStatusSnapshot snapshot = {}) {
        // Widgets need an application object, so one is ensured before the model and view are
        // created.
        brindleaf::testing::ensureGuiApplication();
        model = std::make_unique<StatusDashboardModel>(queue, std::move(snapshot), settings, access,
                                                       ClearedStaleBaselines{}, ProviderCatalog::all());
        model->actions.onRefresh = [this] { calls.push_back("refresh"); };
        model->actions.onQuit = [this] { calls.push_back("quit"); };
        model->actions.onOpenGlanceWindow = [this] { calls.push_back("glance"); };
        // The optional pane becomes its string form, or "none" when the settings button asks for
        // no particular pane.
        model->actions.onSettings = [this](std::optional<SettingsPane> pane) {
            std::string call = "settings:";
            call.append(pane ? toString(*pane) : std::string_view("none"));
            calls.push_back(call);
        };
        model->actions.onRequestAccess = [this](const std::string& id) {
            std::string call = "access:";
            call.append(id);
            calls.push_back(call);
        };
        view = std::make_unique<StatusDashboardView>(*model);
        // Pins "now" to 1000, the snapshots' own time, so anything the view derives from the time
        // is reproducible.
        view->setClock([] { return Date(1000); });
        // Without a host screen the scroll area's height is capped at a fixed value, 630 in the
        // first test, instead of following a screen.
        view->setHostScreen(nullptr);
        view->setScreenshotMode(false);
        // The view's first layout runs on the queue, so the fixture settles before any test reads
        // a widget.
        settle();
    }
    // Lets the model's and the view's next-turn work run.
    void settle() { brindleaf::testing::settle(queue); }
    // Looks up a descendant of the view by object name. It returns null when there is no such
    // widget or the widget is not a T.
    template <typename T = QWidget>
    T* child(const char* name) const {
        return view->findChild<T*>(name);
    }
    // isHidden reads only the widget's own hidden flag, so this works while the view itself is
    // never shown.
    bool visible(const char* name) const { return child(name) && !child(name)->isHidden(); }
    void click(const char* name) {
        auto* button = child<QAbstractButton>(name);
        // A missing button fails the test with its name instead of dereferencing null. ASSERT
        // returns only from this helper, so the test goes on after the failure.
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
};

} // namespace

TEST(StatusDashboardView, ListsTwelveOfThirteenSessionsAndCountsAll) {
    std::vector<AgentSession> sessions;
    // Only session 13 is made waiting. Rows keep the snapshot's order, so s13 is the session that
    // falls past the twelve-row limit.
    for (int i = 1; i <= 13; ++i) sessions.push_back(codexSession(i, i == 13));
    Fixture f(snapshotOf(sessions));
    const auto rows = f.view->sessionRows();
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows.front()->content().id, "s1");
    EXPECT_EQ(rows.back()->content().id, "s12");
    EXPECT_EQ(f.child("heroBadge")->property("count").toLongLong(), 13);
    // The summary splits the thirteen sessions into 12 running and 1 waiting, because only the
    // thirteenth was made with waiting set.
    EXPECT_EQ(f.child<ElidedLabel>("heroSummary")->text(), "12 sessions running \u00B7 1 waiting for you");
    EXPECT_EQ(f.child<ElidedLabel>("agentCount")->text(), "13 sessions");
    EXPECT_FALSE(f.visible("emptySessions"));
    EXPECT_EQ(f.view->scrollAreaHeight(), 630); // capped without a screen

    // A refresh keeps the rows of sessions still there and drops the others.
    sessions.erase(sessions.begin());
    // With s1 dropped, s13 moves up into the twelfth and last row.
    f.model->setSnapshot(snapshotOf(sessions));
    f.settle();
    const auto after = f.view->sessionRows();
    ASSERT_EQ(after.size(), 12u);
    // The row that showed s2 is the very same object, now first, so rows are kept per session
    // rather than rebuilt.
    EXPECT_EQ(after[0], rows[1]);
    EXPECT_EQ(after.back()->content().id, "s13");
}

TEST(StatusDashboardView, EmptyViewsCallTheirActions) {
    Fixture f;
    // The fixture's default snapshot has no sessions, so the empty state shows.
    EXPECT_TRUE(f.visible("emptySessions"));
    EXPECT_EQ(f.child<ElidedLabel>("emptyText")->text(), "No agents are running.");
    EXPECT_EQ(f.view->scrollAreaHeight() >= 60, true);
    f.click("showSampleData");
    EXPECT_TRUE(f.settings->isShowingSampleData());
    // The setting changes as soon as the button is clicked, but the banner and rows appear only
    // once the queue settles.
    f.settle();
    EXPECT_TRUE(f.visible("sampleDataBanner"));
    // Sample data supplies four rows.
    EXPECT_EQ(f.view->sessionRows().size(), 4u);
    f.click("turnOffSampleData");
    EXPECT_FALSE(f.settings->isShowingSampleData());

    // A missing grant: the empty view sends to the Agents pane, the agent's row asks directly.
    f.access->missing = {"codex"};
    // With Codex missing and the other agents granted, the empty text switches to the
    // folder-access message.
    f.access->granted = {"claude", "hermes"};
    // The change to the fake reaches the view through a redraw, which scheduleApply queues and
    // settle runs.
    f.view->scheduleApply();
    f.settle();
    EXPECT_EQ(f.child<ElidedLabel>("emptyText")->text(), "Brindleaf needs access to your agents’ folders.");
    f.click("emptyAllowAccess");
    // The agent row's own button asks for access to that one agent, giving "access:codex", while
    // the empty view's button opens the Agents pane instead.
    f.child<QWidget>("agent-codex")->findChild<QAbstractButton*>("agentAllowAccess")->click();
    f.click("hiddenStaleSessions");
    f.click("showFloatingWindow");
    f.click("refreshButton");
    f.click("settingsButton");
    f.click("quitButton");
    // The order matches the clicks one for one. The hidden-stale button opens the Diagnostics
    // pane, and the settings button opens with no pane named.
    EXPECT_EQ(f.calls, (std::vector<std::string>{"settings:agents", "access:codex", "settings:diagnostics", "glance",
                                                 "refresh", "settings:none", "quit"}));
}

TEST(StatusDashboardView, AgentRowsStaleRowSpinnerAndUpdate) {
    // No sessions, one error on Codex and a stale count of 2.
    Fixture f(snapshotOf({}, {"cannot read <state.db>"}, 2));
    auto* codex = f.child<QWidget>("agent-codex");
    ASSERT_NE(codex, nullptr);
    auto* errors = codex->findChild<QAbstractButton*>("agentErrors");
    EXPECT_FALSE(errors->isHidden());
    // The error text is HTML-escaped in the tooltip, so angle brackets from the message show
    // literally instead of being read as markup.
    EXPECT_TRUE(errors->toolTip().contains("&lt;state.db&gt;"));
    // Claude has no errors and no sessions, so its row's trailing element is the idle one.
    EXPECT_FALSE(f.child<QWidget>("agent-claude")->findChild<QWidget*>("agentIdle")->isHidden());
    EXPECT_TRUE(f.visible("hiddenStaleSessions"));
    EXPECT_EQ(f.child<ElidedLabel>("hiddenStaleCount")->text(), "2");
    // Acknowledging the exact error text and clearing the stale baselines hide both the error
    // button and the stale row after settling. The same errors pointer is read again, so the
    // widget is reused rather than replaced.
    f.settings->acknowledgeErrors("Codex", {"cannot read <state.db>"});
    f.model->clearStaleBaselines();
    f.settle();
    EXPECT_TRUE(errors->isHidden());
    EXPECT_FALSE(f.visible("hiddenStaleSessions"));

    EXPECT_FALSE(f.visible("refreshSpinner"));
    // A manual refresh shows the spinner and disables the refresh button once the queue settles.
    f.model->beginManualRefresh();
    f.settle();
    EXPECT_TRUE(f.visible("refreshSpinner"));
    EXPECT_FALSE(f.child<QAbstractButton>("refreshButton")->isEnabled());

    EXPECT_FALSE(f.visible("updateButton"));
    // The pending version appears as "Update to" followed by the version string.
    f.view->setPendingUpdateVersion("2.1");
    f.settle();
    EXPECT_EQ(f.child<QAbstractButton>("updateButton")->text(), "Update to 2.1");
}

// The agent's row shows its usage windows (a spent one until its reset), and
// an agent that writes none shows no such line.
TEST(StatusDashboardView, AgentRowShowsItsLimitsUntilTheReset) {
    auto snapshot = snapshotOf({codexSession(1)});
    // The 5h window is at 100 with a reset at 1600, and the week window is at 41 with no reset. At
    // clock 1000 that reset is still ahead, so the line ends with its reset time.
    snapshot.providerSnapshots[0].limits =
        ProviderLimits{{{"5h", 300, 100, 1600}, {"week", 10080, 41, std::nullopt}}, {}, {}, 900};
    Fixture f(snapshot);
    auto* limits = f.child<QWidget>("agent-codex")->findChild<ElidedLabel*>("agentLimits");
    ASSERT_NE(limits, nullptr);
    EXPECT_FALSE(limits->isHidden());
    EXPECT_TRUE(limits->text().startsWith(QStringLiteral("5 h: 100 % \u00B7 resets "))) << limits->text().toStdString();
    // Claude has no limits, so its limits line stays hidden.
    EXPECT_TRUE(f.child<QWidget>("agent-claude")->findChild<ElidedLabel*>("agentLimits")->isHidden());

    // At 1600 the 5h reset has arrived. That window reads 0 % and the reset note goes, while the
    // week window is unchanged.
    f.view->setClock([] { return Date(1600); });
    f.view->scheduleApply();
    f.settle();
    EXPECT_EQ(limits->text(), QStringLiteral("5 h: 0 % \u00B7 week: 41 %"));
}

// A card goes to its session when clicked and from its menu once the check
// says it can; where it cannot, the menu's item is disabled and says why.
TEST(StatusDashboardView, CardsGoToTheirSessionWhereTheyCan) {
    Fixture f(snapshotOf({codexSession(1, false, "one")}));
    // The pids the go-to action received, in order.
    std::vector<int64_t> went;
    // While this is empty the check never replies, which leaves the menu's go-to item disabled.
    // Each part of the test sets it to choose the answer.
    std::optional<SessionJumpCheck> answer;
    f.model->actions.onGoToSession = [&went](int64_t pid) { went.push_back(pid); };
    f.model->actions.onCheckGoToSession = [&answer](int64_t, std::function<void(SessionJumpCheck)> reply) {
        if (answer) reply(*answer);
    };
    SessionRowView* row = f.view->sessionRows().at(0);

    // A press followed by a release at the same point in the row makes one click on the card.
    const auto click = [row](Qt::MouseButton button) {
        const QPointF at(20, 10);
        QMouseEvent press(QEvent::MouseButtonPress, at, row->mapToGlobal(at), button, button, {});
        QMouseEvent release(QEvent::MouseButtonRelease, at, row->mapToGlobal(at), button, Qt::NoButton, {});
        QApplication::sendEvent(row, &press);
        QApplication::sendEvent(row, &release);
    };
    click(Qt::LeftButton);
    click(Qt::RightButton);
    // Only the left click goes to the session. The right click adds nothing, so pid 4001 appears
    // once.
    EXPECT_EQ(went, std::vector<int64_t>{4001});

    // The check replies inside showContextMenu. A refusal disables the item and shows its reason
    // both as the item's tooltip and as the card's tooltip.
    answer = SessionJumpCheck{false, SessionJumper::tmuxDetached};
    QMenu* menu = row->showContextMenu(QPoint(10, 10));
    QAction* goTo = menu->actions().front();
    EXPECT_FALSE(goTo->isEnabled());
    EXPECT_EQ(goTo->toolTip(), SessionJumper::tmuxDetached);
    EXPECT_EQ(row->toolTip(), SessionJumper::tmuxDetached);
    menu->close();

    answer = SessionJumpCheck{true, ""};
    menu = row->showContextMenu(QPoint(10, 10));
    goTo = menu->actions().front();
    ASSERT_TRUE(goTo->isEnabled());
    // A positive answer clears the tooltip the card kept from the refusal.
    EXPECT_TRUE(row->toolTip().isEmpty());
    goTo->trigger();
    // Triggering the enabled item goes to the same pid as the click, making a second entry.
    EXPECT_EQ(went, (std::vector<int64_t>{4001, 4001}));
    menu->close();
}

TEST(StatusDashboardView, AgentTextIsPlainTextAndMenusCopy) {
    // The title holds markup, to show that the labels display it as plain text.
    Fixture f(snapshotOf({codexSession(1, false, "<b>x</b>")}));
    auto rows = f.view->sessionRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->findChild<ElidedLabel*>("sessionTitle")->text(), "<b>x</b>");

    QMenu* menu = rows[0]->showContextMenu(QPoint(10, 10));
    // The guard turns null once the menu is deleted, which the end of the test checks.
    QPointer<QMenu> guard(menu);
    std::vector<std::pair<QString, QString>> copied;
    // "Go to Session" first, disabled until the check answers (none here).
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().front()->text(), "Go to Session");
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    for (QAction* action : menu->actions()) {
        // Separators and the go-to item are skipped. Each copy action is triggered and the
        // clipboard text it leaves is recorded.
        if (action->isSeparator() || action == menu->actions().front()) continue;
        action->trigger();
        copied.emplace_back(action->text(), QGuiApplication::clipboard()->text());
    }
    // The diagnostic copy joins title, agent, id, evidence, path and pid, one "Label: value" per
    // line, with the title's markup kept verbatim.
    EXPECT_EQ(copied, (std::vector<std::pair<QString, QString>>{
                          {"Copy Title", "<b>x</b>"},
                          {"Copy Session ID", "s1"},
                          {"Copy Project Path", "/work/project"},
                          {"Copy Process ID", "4001"},
                          {"Copy Diagnostic Details", "Title: <b>x</b>\nAgent: Codex\nSession ID: s1\n"
                                                      "Evidence: tool call running\nPath: /work/project\nPID: 4001"}}));

    // A refresh that drops the session keeps the row alive while its menu is open.
    QPointer<SessionRowView> row(rows[0]);
    f.model->setSnapshot(snapshotOf({}));
    f.settle();
    // Pending deferred deletes are delivered here. A row that still exists afterwards is therefore
    // held by its open menu, not merely waiting in the event queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(row);
    EXPECT_TRUE(f.view->sessionRows().empty());
    menu->close();
    // After the menu closes, events are processed and deferred deletes are flushed twice, so the
    // menu and the row can both be deleted before the guards are checked.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);
    EXPECT_FALSE(row);
}

TEST(StatusDashboardView, PanelHostsTheView) {
    Fixture f;
    // Released from the fixture so that the fixture no longer destroys the view once the panel
    // hosts it.
    auto* view = f.view.release();
    DashboardPanel panel(view);
    panel.setRoundedMask(true);
    panel.adjustSize();
    EXPECT_EQ(panel.view(), view);
    // The hosted view is laid out 380 wide.
    EXPECT_EQ(view->width(), 380);
    EXPECT_FALSE(panel.mask().isEmpty());
    EXPECT_FALSE(panel.mask().contains(QPoint(0, 0))); // the corner is cut
}

TEST(StatusDashboardView, AgentErrorsCountOnlyWithFolderAccess) {
    // Each case sets which folders are granted or missing and names the one trailing element the
    // Codex row shows. The other three must be hidden.
    struct Case {
        std::set<std::string> granted, missing;
        const char* shown; // the Codex row's trailing element
    } cases[] = {
        {{"codex"}, {}, "agentErrors"},
        {{}, {}, "agentIdle"}, // errors of a folder it may not read are not considered
        {{}, {"codex"}, "agentAllowAccess"},
    };
    for (const auto& c : cases) {
        // Each case builds a fresh fixture, so grants from one case do not carry into the next.
        Fixture f(snapshotOf({}, {"cannot read state.db"}));
        f.access->granted = c.granted;
        f.access->missing = c.missing;
        // apply redraws at once, so the widgets can be read straight after it without settling.
        f.view->apply();
        auto* codex = f.child<QWidget>("agent-codex");
        // agentCount is expected hidden in every case, because the snapshot has no sessions.
        for (const char* name : {"agentErrors", "agentIdle", "agentAllowAccess", "agentCount"})
            EXPECT_EQ(!codex->findChild<QWidget*>(name)->isHidden(), std::string(name) == c.shown)
                << c.shown << " / " << name;
    }
}

TEST(StatusDashboardView, ScreenshotModeHidesOnlyTheSampleBanner) {
    Fixture f;
    // Sample data is turned on and screenshot mode follows before anything settles. Once settled,
    // the banner is hidden while the four sample rows stay.
    f.settings->setShowingSampleData(true);
    f.view->setScreenshotMode(true);
    f.settle();
    EXPECT_FALSE(f.visible("sampleDataBanner"));
    EXPECT_EQ(f.view->sessionRows().size(), 4u);
    f.view->setScreenshotMode(false);
    f.settle();
    EXPECT_TRUE(f.visible("sampleDataBanner"));
}

TEST(StatusDashboardView, FooterTimeHasSecondsAndNoZone) {
    // The default locale is saved here and restored at the end, because setDefault changes it for
    // the whole process and for the tests that follow.
    const QLocale saved;
    const QDateTime at(QDate(2026, 3, 2), QTime(9, 26, 3));
    // The footer shows the snapshot's own time: a morning time whose seconds are 03.
    Fixture f(AgentStatusSnapshot::make({}, Date(at.toSecsSinceEpoch())));
    // Each locale gives the text's required start and end. US English uses a 12-hour time ending
    // in AM. The German suffix is the full expected text, so no zone may follow the seconds.
    // Persian uses its own digits, so only the word and the final digits are checked.
    struct Case {
        QLocale locale;
        QString prefix, suffix;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Updated 9:26:03", "AM"},
        {QLocale(QLocale::German, QLocale::Germany), "Updated 09:26:03", "Updated 09:26:03"},
        {QLocale(QLocale::Persian, QLocale::Iran), "Updated ", QString::fromUtf8("\u06F0\u06F3")},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.locale);
        f.view->apply();
        const QString text = f.child<ElidedLabel>("updatedTime")->text();
        EXPECT_TRUE(text.startsWith(c.prefix) && text.endsWith(c.suffix)) << text.toStdString();
    }
    QLocale::setDefault(saved);
}

TEST(StatusDashboardView, FloatingWindowButtonNamesTheShortcut) {
    Fixture f;
    auto* button = f.child<QAbstractButton>("showFloatingWindow");
    ASSERT_EQ(f.settings->updateWindowShortcut({49, HotkeyShortcut::controlModifier | HotkeyShortcut::shiftModifier |
                                                        HotkeyShortcut::commandModifier}),
              ShortcutChangeResult::accepted);
    f.settle();
    // Once the shortcut is accepted and settled, the button's accessible name and tooltip spell it
    // with its modifiers as Ctrl+Shift+Super+Space.
    EXPECT_EQ(button->accessibleName(), QString("Show Floating Window (Ctrl+Shift+Super+Space)"));
    EXPECT_TRUE(button->toolTip().contains(QString("Show Floating Window (Ctrl+Shift+Super+Space)")));
}

// A row whose trailing element changed counts with its new height in the
// redraw itself, so the scroll area is never sized from the old one.
TEST(StatusDashboardView, ScrollAreaFollowsRowsWhoseTrailingElementChanged) {
    Fixture f(snapshotOf({}, {"cannot read state.db"}));
    // The view is shown, so the scroll panel's size hint comes from an actual layout.
    f.view->show();
    f.settle();
    auto* panel = f.child<QScrollArea>("dashboardScroll")->widget();
    // Across the steps the Codex row's trailing element changes every time: sessions, then idle,
    // then errors, then sessions again.
    const std::vector<AgentStatusSnapshot> steps = {snapshotOf({codexSession(1)}), snapshotOf({}),
                                                    snapshotOf({}, {"cannot read state.db"}),
                                                    snapshotOf({codexSession(1), codexSession(2)})};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        f.model->setSnapshot(steps[i]);
        // The model's queued work is drained and apply is called directly. The height read next is
        // therefore the one from that redraw, before any follow-up work runs.
        f.queue.drain();
        f.view->apply();
        const int atRedraw = f.view->scrollAreaHeight();
        f.settle();
        // Settling must not change the height, and the height must equal the panel's own size
        // hint.
        EXPECT_EQ(atRedraw, f.view->scrollAreaHeight()) << "step " << i;
        EXPECT_EQ(f.view->scrollAreaHeight(), panel->sizeHint().height()) << "step " << i;
    }
}

TEST(StatusDashboardView, FarSessionsAreGroupedUnderTheirMachineAndGoThroughIt) {
    // The same session id here and on two machines: three cards.
    auto far = [](const std::string& machine) {
        // Each far session reuses id s1 and is waiting, so the same id appears here and on two
        // machines.
        AgentSession session = codexSession(1, true, "far on " + machine);
        session.machine = machine;
        return session;
    };
    auto machine = [](const std::string& name, MachineLinkStatus status, std::vector<AgentSession> sessions) {
        auto provider = ProviderSnapshot::make(name, std::nullopt, std::nullopt, std::move(sessions), 0, 1000, {});
        // The link status is set after make, on a provider named after its machine.
        provider.machineLink = status;
        return provider;
    };
    auto shown = snapshotOf({codexSession(1)});
    shown.providerSnapshots.push_back(machine("lab", {MachineLinkStatus::State::connected, 900, {}}, {far("lab")}));
    shown.providerSnapshots.push_back(machine("lab2", {MachineLinkStatus::State::connected, 900, {}}, {far("lab2")}));
    shown.providerSnapshots.push_back(
        machine("devbox", {MachineLinkStatus::State::unreadable, std::nullopt, "invalid JSON"}, {}));
    // The snapshot is made again from the extended provider list, so whatever make derives from
    // its providers includes the three added ones.
    shown = AgentStatusSnapshot::make(shown.providerSnapshots, 1000);
    Fixture f(shown);
    const auto rows = f.view->sessionRows();
    ASSERT_EQ(rows.size(), 3u);
    // The local session comes first with no machine, then the machines' sessions in the order they
    // were added.
    EXPECT_FALSE(rows[0]->content().machine);
    EXPECT_EQ(rows[1]->content().machine, "lab");
    EXPECT_EQ(rows[2]->content().machine, "lab2");
    // The card names its machine; its process is not one of this computer's.
    EXPECT_EQ(rows[1]->content().details.front().text, "lab");
    // A far session has no process id on this computer.
    EXPECT_FALSE(rows[1]->content().processID);
    EXPECT_TRUE(f.visible("machine-lab"));
    auto* devbox = f.child("machine-devbox");
    ASSERT_NE(devbox, nullptr);
    // The unreadable machine has no sessions but still gets a head, whose state shows the reason
    // after a dash.
    EXPECT_EQ(devbox->findChild<ElidedLabel*>("machineState")->text(), "Unreadable \u2014 invalid JSON");
    // Codex's row counts them all and says where they run.
    auto* codexRow = f.child("agent-codex");
    ASSERT_NE(codexRow, nullptr);
    EXPECT_EQ(codexRow->findChild<ElidedLabel*>("agentCount")->text(), "3 sessions");
    // Codex counts all three sessions, local and far, and lists them by place, starting with the
    // local one.
    EXPECT_EQ(codexRow->findChild<ElidedLabel*>("agentPlaces")->text(), "1 here \u00B7 1 on lab \u00B7 1 on lab2");

    std::vector<std::string> went;
    f.model->actions.onGoToSession = [&went](int64_t pid) { went.push_back(std::to_string(pid)); };
    f.model->actions.onGoToFarSession = [&went](const std::string& name, const std::string& id) {
        went.push_back(name + "/" + id);
    };
    // The far check receives the machine and the session id. This one always refuses, with a
    // reason.
    f.model->actions.onCheckGoToFarSession = [](const std::string&, const std::string&,
                                                std::function<void(SessionJumpCheck)> reply) {
        reply({false, "No terminal here is connected to that machine."});
    };
    QMenu* menu = rows[2]->showContextMenu(QPoint(10, 10));
    // As with local sessions, the refusal disables the go-to item and becomes the card's tooltip.
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    EXPECT_EQ(rows[2]->toolTip(), "No terminal here is connected to that machine.");
    menu->close();
    f.model->actions.onCheckGoToFarSession = [](const std::string&, const std::string&,
                                                std::function<void(SessionJumpCheck)> reply) {
        reply({true, ""});
    };
    menu = rows[2]->showContextMenu(QPoint(10, 10));
    menu->actions().front()->trigger();
    menu->close();
    // The triggered item goes through the far-session action with machine lab2 and session s1. The
    // local onGoToSession is never called.
    EXPECT_EQ(went, std::vector<std::string>{"lab2/s1"});

    // The machines gone: one list again, with no heads.
    f.model->setSnapshot(snapshotOf({codexSession(1)}));
    // With only the local session left, the machine heads are removed and Codex's places line is
    // hidden.
    f.settle();
    EXPECT_EQ(f.view->sessionRows().size(), 1u);
    EXPECT_EQ(f.child("machine-lab"), nullptr);
    EXPECT_FALSE(f.visible("machine"));
    EXPECT_TRUE(codexRow->findChild<ElidedLabel*>("agentPlaces")->isHidden());
}
