#pragma once

#include "core/AgentStatusSnapshot.hpp"
#include "platform/Logger.hpp"
#include "presentation/SessionNotificationRules.hpp"

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace brindleaf {

// The desktop notifications of sessions that wait for the user, stopped on an
// error or a limit, or finished a long run normally
// (org.freedesktop.Notifications on the session bus). Each committed
// snapshot goes to a worker thread of its own, which applies the rules (and
// asks whether the user looks at a newly waiting session there, as that may
// take a while); the plan comes back to the main thread, which sends it. Only
// the newest snapshot waits for the worker: one committed while the worker is
// busy takes the place of the one waiting before it. The worker never holds
// up the end: the notifier goes without waiting for a check still running.
// Every bus call is asynchronous: without a notification server nothing
// waits, and the journal says so once. When the notifier goes (at the
// program's end) it closes the notices it still has open, waiting for the
// server's answers no longer than half a second in all.
//
// Main thread only, apart from the hooks' `isInView`, which runs on the worker.
class SessionNotifier final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Whether the session's terminal is in front of the user now (its
        // process id); bounded, called off the main thread. Empty: never.
        std::function<bool(std::int64_t pid)> isInView;
        // A notification's default action for one session.
        std::function<void(const AgentSession& session)> goToSession;
        // "Show All", and the default action of a shared notification.
        std::function<void()> openDashboard;
    };
    struct Switches {
        bool whenWaiting = true;
        bool whenFinished = true;
        bool sound = false;
    };

    static constexpr const char* appName = "Brindleaf";
    static constexpr const char* desktopEntry = "com.quorvale.Brindleaf";
    static constexpr const char* soundName = "message-new-instant";
    static constexpr const char* showAllAction = "show-all";
    static constexpr const char* showAllLabel = "Show All";
    static constexpr const char* goToSessionLabel = "Go to Session";

    // `switches` is read on the main thread at every committed snapshot.
    SessionNotifier(QDBusConnection bus, Hooks hooks, std::function<Switches()> switches, QObject* parent = nullptr);
    ~SessionNotifier() override;

    // A snapshot the status bar controller committed; the first is the baseline.
    void snapshotCommitted(const AgentStatusSnapshot& snapshot);

    // How many committed snapshots the worker has applied the rules to.
    std::uint64_t snapshotsApplied() const;

private slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    struct Shown {
        SessionNotificationRules::Notice notice;
        uint id = 0; // 0 until the server answers
        bool closeOnceKnown = false;
    };

    void askCapabilities();
    void serverFailed(const QString& errorName, const QString& message);
    void send(const SessionNotificationRules::Plan& plan, bool sound);
    void show(SessionNotificationRules::Notice notice, bool sound);
    void close(std::uint64_t handle);
    // Without a timeout the call is left to finish on its own.
    QDBusPendingCall closeId(uint id, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    struct Worker;
    static void work(const std::shared_ptr<Worker>& worker);

    QDBusConnection bus_;
    Hooks hooks_;
    std::function<Switches()> switches_;
    Logger logger_{"notifications"};
    QDBusServiceWatcher* watcher_ = nullptr;
    QStringList capabilities_;
    bool serverMissingLogged_ = false;

    std::map<std::uint64_t, Shown> shown_;
    std::map<uint, std::uint64_t> handleOfId_;

    // What the worker thread shares with this object; it outlives the object
    // while a check still runs there.
    std::shared_ptr<Worker> worker_;
};

} // namespace brindleaf
