// The notifier against a notification server of the test's own on a private
// bus, which answers Notify at once or only when the test lets it: what it
// replaces, what it closes once a late id comes, where a click goes, what it
// closes when it goes, and a worker held up by a check that does not return.
#include "app/shell/SessionNotifier.hpp"
#include "tests/app/shell/ShellTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/PrivateSessionBus.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace brindleaf {
namespace {

using testing::runUntil;

class FakeNotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit FakeNotificationServer(const QString& address)
        : connection_(QDBusConnection::connectToBus(address, QStringLiteral("fake-notifications"))) {
        connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                   QDBusConnection::ExportAllSlots);
        connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    ~FakeNotificationServer() override { QDBusConnection::disconnectFromBus(connection_.name()); }

    struct Shown {
        uint replaces;
        QString summary;
    };
    std::vector<Shown> shown;
    std::vector<uint> closed;
    // CloseNotification is never answered.
    bool ignoreCloses = false;
    // Notify is answered only when the test lets it (answerHeld).
    bool holdAnswers = false;
    std::vector<std::pair<QDBusMessage, uint>> held;

    void answerHeld() {
        for (const auto& [message, id] : held) connection_.send(message.createReply(id));
        held.clear();
    }
    void click(uint id, const QString& key) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("ActionInvoked"));
        signal << id << key;
        connection_.send(signal);
    }
    // The user closes the notification (reason 2).
    void dismiss(uint id) {
        auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                 QStringLiteral("org.freedesktop.Notifications"),
                                                 QStringLiteral("NotificationClosed"));
        signal << id << 2u;
        connection_.send(signal);
    }

public slots:
    QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
    uint Notify(const QString&, uint replaces, const QString&, const QString& summary, const QString&,
                const QStringList&, const QVariantMap&, int, const QDBusMessage& message) {
        shown.push_back({replaces, summary});
        const uint id = replaces ? replaces : ++lastId_;
        if (!holdAnswers) return id;
        message.setDelayedReply(true);
        held.emplace_back(message, id);
        return 0;
    }
    void CloseNotification(uint id, const QDBusMessage& message) {
        closed.push_back(id);
        if (ignoreCloses) message.setDelayedReply(true);
    }

private:
    QDBusConnection connection_;
    uint lastId_ = 100;
};

AgentSession session(const std::string& id, bool waiting, double lastActivity, int64_t pid = 0) {
    AgentSession made({.id = id,
                       .provider = "Claude Code",
                       .title = "title " + id,
                       .cwd = "/home/u/" + id,
                       .lastActivityAt = lastActivity,
                       .evidence = waiting ? "Claude Code waits for a permission prompt" : "Claude is working",
                       .needsUserAttention = waiting});
    if (pid) made.resourceUsage = SessionResourceUsage(pid, std::nullopt, std::nullopt, 1);
    return made;
}

struct Rig {
    testing::CapturedLog log{testing::CapturedLog::Lines::withDebug};
    testing::PrivateSessionBus daemon;
    QDBusConnection bus;
    FakeNotificationServer server;
    std::vector<std::string> wentTo;
    int dashboards = 0;
    SessionNotifier::Hooks hooks;
    std::unique_ptr<SessionNotifier> notifier;

    explicit Rig(std::function<bool(std::int64_t)> isInView = {})
        : bus((testing::shellApplication(),
               QDBusConnection::connectToBus(QString::fromStdString(daemon.address()), QStringLiteral("notifier")))),
          server(QString::fromStdString(daemon.address())) {
        hooks.isInView = std::move(isInView);
        hooks.goToSession = [this](const AgentSession& s) { wentTo.push_back(s.id); };
        hooks.openDashboard = [this] { ++dashboards; };
        notifier = std::make_unique<SessionNotifier>(bus, hooks, [] { return SessionNotifier::Switches{}; });
    }
    ~Rig() {
        notifier.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier"));
    }

    // One committed snapshot at `now`, waited for until the worker applied
    // it: Claude Code's sessions, those whose turn Claude Code saw end
    // normally, and the agents not read at all.
    ::testing::AssertionResult commit(std::vector<AgentSession> sessions, Date now,
                                      std::vector<std::string> finished = {}, std::vector<std::string> notRead = {}) {
        const auto before = notifier->snapshotsApplied();
        AgentStatusSnapshot snapshot;
        if (std::find(notRead.begin(), notRead.end(), "Claude Code") == notRead.end()) {
            auto claude = ProviderSnapshot::make("Claude Code", std::nullopt, std::nullopt, {}, 0, now, {});
            claude.finishedSessionIDs = std::move(finished);
            snapshot.providerSnapshots = {claude};
        }
        snapshot.activeSessions = std::move(sessions);
        snapshot.checkedAt = now;
        snapshot.providersNotRead = std::move(notRead);
        notifier->snapshotCommitted(snapshot);
        if (runUntil([&] { return notifier->snapshotsApplied() > before; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the worker never applied the snapshot of " << now;
    }
    // Once the notifier has the server's id of a notice it sent.
    ::testing::AssertionResult knows(uint id) {
        if (runUntil([&] {
                for (const auto& line : log->messages())
                    if (line.rfind("notifications.shown id=" + std::to_string(id) + " ", 0) == 0) return true;
                return false;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the notifier never took the server's id " << id;
    }
    ::testing::AssertionResult shows(std::size_t count) {
        if (runUntil([&] { return server.shown.size() >= count; })) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the server got " << server.shown.size() << " of " << count << " notifications";
    }
};

} // namespace

// A run of 40 s that ends is told; the same session's next wait takes its
// place (Notify names its id), whether that id came before or only after.
TEST(SessionNotifierServerTests, ANoticeTakesThePlaceOfTheLastAndOneWhoseIdCameLateIsClosedWhenItComes) {
    for (const bool late : {false, true}) {
        SCOPED_TRACE(late ? "the id comes late" : "the id came at once");
        Rig rig;
        rig.server.holdAnswers = late;
        ASSERT_TRUE(rig.commit({session("a", false, 960)}, 1000));
        ASSERT_TRUE(rig.commit({}, 1001, {"a"}));
        ASSERT_TRUE(rig.shows(1));
        EXPECT_EQ(rig.server.shown[0].summary, "Claude Code finished");
        if (!late) {
            ASSERT_TRUE(rig.knows(101));
        }
        ASSERT_TRUE(rig.commit({session("a", true, 1002)}, 1002));
        ASSERT_TRUE(rig.shows(2));
        EXPECT_EQ(rig.server.shown[1].summary, "Claude Code needs you");
        if (!late) {
            EXPECT_EQ(rig.server.shown[1].replaces, 101u) << "a new notice beside the one it replaces";
            EXPECT_TRUE(rig.server.closed.empty());
            continue;
        }
        EXPECT_EQ(rig.server.shown[1].replaces, 0u);
        rig.server.answerHeld();
        EXPECT_TRUE(runUntil([&] { return rig.server.closed == std::vector<uint>{101}; }))
            << "the notice replaced before its id came stays on screen";
    }
}

// A wait told while the server has not said its id ends: the notice is
// closed once the id comes. Answered at once, it is closed at the end.
TEST(SessionNotifierServerTests, AWaitThatEndsBeforeItsIdCameIsClosedWhenItComes) {
    Rig rig;
    rig.server.holdAnswers = true;
    ASSERT_TRUE(rig.commit({session("a", false, 999)}, 1000));
    ASSERT_TRUE(rig.commit({session("a", true, 1001)}, 1001));
    ASSERT_TRUE(rig.shows(1));
    // Working for two refreshes ends the wait.
    ASSERT_TRUE(rig.commit({session("a", false, 1002)}, 1002));
    ASSERT_TRUE(rig.commit({session("a", false, 1003)}, 1003));
    EXPECT_TRUE(rig.server.closed.empty());
    rig.server.answerHeld();
    EXPECT_TRUE(runUntil([&] { return rig.server.closed == std::vector<uint>{101}; }))
        << "the notice of the ended wait was not closed once its id came";
}

// A wait that turns into a stop: the stop's words take the wait's place on
// screen. Claude Code then unticked in Settings: its stopped session leaves
// without a word and its notice is closed.
TEST(SessionNotifierServerTests, AStopTakesTheWaitsPlaceAndAnAgentNoLongerReadClosesItsNotice) {
    Rig rig;
    ASSERT_TRUE(rig.commit({}, 1000));
    ASSERT_TRUE(rig.commit({session("a", true, 1001)}, 1001));
    ASSERT_TRUE(rig.knows(101));
    auto stopped = session("a", true, 1002);
    stopped.stop = SessionStop{SessionStopKind::overloaded, "API Error: Repeated 529 Overloaded errors", std::nullopt};
    stopped.evidence = "Claude Code stopped: the API is overloaded";
    ASSERT_TRUE(rig.commit({stopped}, 1002));
    ASSERT_TRUE(rig.shows(2));
    EXPECT_EQ(rig.server.shown[1].summary, "Claude Code stopped: the API is overloaded");
    EXPECT_EQ(rig.server.shown[1].replaces, 101u) << "the stop's notice went beside the wait's";

    ASSERT_TRUE(rig.commit({}, 1003, {}, {"Claude Code"}));
    EXPECT_TRUE(runUntil([&] { return rig.server.closed == std::vector<uint>{101}; }))
        << "the notice of a session whose agent is no longer read stays on screen";
    EXPECT_EQ(rig.server.shown.size(), 2u) << "a session whose agent is no longer read was announced";
}

// The default action of one session's notice goes to that session; that of
// a notice shared by two opens the dashboard, as "Show All" does.
TEST(SessionNotifierServerTests, TheDefaultActionGoesToTheOneSessionAndAGroupsOpensTheDashboard) {
    Rig rig;
    ASSERT_TRUE(rig.commit({}, 1000));
    ASSERT_TRUE(rig.commit({session("a", true, 1001)}, 1001));
    ASSERT_TRUE(rig.knows(101));
    ASSERT_TRUE(rig.commit({session("a", true, 1001), session("b", true, 1002), session("c", true, 1002)}, 1002));
    ASSERT_TRUE(rig.knows(102));
    EXPECT_EQ(rig.server.shown[1].summary, "2 sessions need you");

    rig.server.click(102, QStringLiteral("default"));
    EXPECT_TRUE(runUntil([&] { return rig.dashboards == 1; }))
        << "the shared notice's click did not open the dashboard";
    rig.server.click(101, QStringLiteral("default"));
    EXPECT_TRUE(runUntil([&] { return rig.wentTo.size() == 1; })) << "the one session's click went nowhere";
    EXPECT_EQ(rig.wentTo, std::vector<std::string>{"a"});
    EXPECT_EQ(rig.dashboards, 1);
}

// Whether the user looks at a session is asked of this computer's processes
// only: a far session's process id names no process here, so the far wait is
// told even while a local process with that id is in view.
TEST(SessionNotifierServerTests, AFarSessionsProcessIdIsNeverAskedHere) {
    std::vector<std::int64_t> asked;
    std::mutex askedLock;
    Rig rig([&](std::int64_t pid) {
        std::lock_guard guard(askedLock);
        asked.push_back(pid);
        return true;
    });
    ASSERT_TRUE(rig.commit({}, 1000));
    AgentSession far = session("f", true, 1001, 4242);
    far.machine = "lab";
    ASSERT_TRUE(rig.commit({session("a", true, 1001, 4242), far}, 1001));
    ASSERT_TRUE(rig.shows(1)) << "the far wait was taken as in view";
    EXPECT_EQ(rig.server.shown[0].summary, "Claude Code on lab needs you");
    std::lock_guard guard(askedLock);
    EXPECT_EQ(asked, std::vector<std::int64_t>{4242}); // the local session's, once
}

// When the notifier goes, the notices still open are closed, once each; the
// one the user closed is not closed again. A server that does not answer
// holds up the end no longer than the bound (half a second; a call's own
// time-out is 25 s), and the journal says so once.
TEST(SessionNotifierServerTests, TheEndClosesTheNoticesStillOpenAndWaitsNotForAServerThatDoesNotAnswer) {
    Rig rig;
    rig.server.ignoreCloses = true;
    ASSERT_TRUE(rig.commit({}, 1000));
    std::vector<AgentSession> sessions;
    for (const std::string id : {"a", "b", "c"}) {
        sessions.push_back(session(id, true, 1001));
        ASSERT_TRUE(rig.commit(sessions, 1001 + static_cast<double>(sessions.size())));
        ASSERT_TRUE(rig.knows(100 + static_cast<uint>(sessions.size())));
    }
    // The server's signals come in the order it sent them: once the click
    // after it is seen, so is the dismissal.
    rig.server.dismiss(102);
    rig.server.click(103, QStringLiteral("default"));
    ASSERT_TRUE(runUntil([&] { return rig.wentTo.size() == 1; })) << "the click after the dismissal was never seen";

    const auto ending = std::chrono::steady_clock::now();
    rig.notifier.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ending);
    EXPECT_LT(took.count(), 5000) << "the end waited for the server's answers";
    // A call on the same connection is taken after the closes sent before it.
    auto probe = rig.bus.asyncCall(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
    ASSERT_TRUE(runUntil([&] { return probe.isFinished(); })) << "the server never answered after the end";
    auto closed = rig.server.closed;
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, (std::vector<uint>{101, 103}));
    const auto lines = rig.log->messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("notifications.end.unanswered"); }),
              1);
    EXPECT_TRUE(rig.log.contains("notifications.end.unanswered count=2 boundMs=500"));
}

// A check of whether the user looks at a session that does not return:
// the snapshots committed meanwhile are not queued up (only the newest
// waits), and the notifier goes without waiting for the check.
TEST(SessionNotifierServerTests, ABlockedCheckHoldsOnlyTheNewestSnapshotAndNotTheEnd) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    Rig rig([gate](std::int64_t) {
        std::unique_lock lock(gate->mutex);
        gate->entered = true;
        gate->changed.notify_all();
        gate->changed.wait(lock, [&] { return gate->open; });
        return false;
    });
    ASSERT_TRUE(rig.commit({}, 1000));
    AgentStatusSnapshot waiting;
    waiting.activeSessions = {session("a", true, 1001, 4242)};
    waiting.checkedAt = 1001;
    rig.notifier->snapshotCommitted(waiting);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }))
            << "the worker never asked whether the waiting session is in view";
    }
    for (int refresh = 2; refresh < 12; ++refresh) {
        waiting.checkedAt = 1000 + refresh;
        rig.notifier->snapshotCommitted(waiting);
    }
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    gate->changed.notify_all();
    ASSERT_TRUE(runUntil([&] { return rig.notifier->snapshotsApplied() >= 3; }));
    ASSERT_TRUE(rig.shows(1));
    // Once more: nothing was left waiting but the newest.
    ASSERT_TRUE(rig.commit(waiting.activeSessions, 1013));
    EXPECT_EQ(rig.notifier->snapshotsApplied(), 4u) << "the snapshots committed during the check were queued";

    // Stuck again, for good: the notifier goes all the same.
    {
        std::lock_guard lock(gate->mutex);
        gate->open = false;
        gate->entered = false;
    }
    waiting.activeSessions = {session("b", true, 1014, 4243)};
    waiting.checkedAt = 1014;
    rig.notifier->snapshotCommitted(waiting);
    {
        std::unique_lock lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->entered; }))
            << "the worker never asked about the second waiting session";
    }
    // Should the end wait for the check, the check is let go after 20 s
    // (and the test fails) rather than hanging the run.
    bool gone = false;
    bool rescued = false;
    std::thread rescue([&] {
        std::unique_lock lock(gate->mutex);
        if (!gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gone; })) {
            rescued = true;
            gate->open = true;
            gate->changed.notify_all();
        }
    });
    rig.notifier.reset();
    {
        std::lock_guard lock(gate->mutex);
        gone = true;
        gate->open = true; // the check returns after the notifier went
    }
    gate->changed.notify_all();
    rescue.join();
    EXPECT_FALSE(rescued) << "the notifier's end waited for a check that did not return";
}

} // namespace brindleaf

#include "SessionNotifierServerTests.moc"
