#pragma once

#include "platform/Logger.hpp"
#include "platform/PrivateSocketPath.hpp"
#include "providers/codex/CodexOfficialStatusProbe.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace brindleaf {

class CodexDaemonConnection;

// The thread statuses of the Codex daemon ("codex app-server --managed-daemon"),
// read over its control socket, $CODEX_HOME/app-server-control/
// app-server-control.sock. The socket is used only when it and everything
// leading to it belong to this user and nobody else can write them
// (PrivateSocketPath); anything else is passed over with one log line. Only
// initialize, thread/loaded/list and thread/read are sent; nothing that acts
// on a thread.
//
// The daemon takes its first client's name for the agent's own (it goes into
// every thread it creates afterwards), so the probe is never that client: it
// connects only to a daemon that another client (the Codex that started it)
// has held a connection to for `clientSettle` seconds, seen in the system's
// table of Unix sockets. A daemon nobody else uses shows no prompt anyway.
//
// Two modes:
//  - follow (the tray application): one connection kept open on a thread of
//    the probe's, following the daemon's notifications; fetchSnapshot returns
//    what is known without any I/O. The daemon's disappearance and return are
//    noticed through the socket, its folders' change events and a retry with
//    back-off (0.5 s doubling to 30 s).
//  - once (the headless modes): every fetchSnapshot connects and reads
//    within `onceBound` seconds, whatever the daemon does, then closes.
// A connection ends with the WebSocket closing handshake, waited for at most
// CodexDaemonConnection::closeBound (the daemon logs any other end).
class CodexDaemonStatusProbe final : public CodexOfficialStatusProbe {
public:
    enum class Mode { follow, once };

    struct Options {
        std::string codexHome;
        std::string clientVersion;
        Mode mode = Mode::follow;
        uid_t user = 0;
        double onceBound = 0.5;        // seconds a once-mode fetch may take in all
        double initialSyncBound = 5.0; // seconds a followed daemon has to answer the first reads
        double firstRetry = 0.5;
        double maxRetry = 30.0;
        double clientSettle = 1.0;     // follow: seconds another client must have held the daemon
        double onceClientSettle = 0.1; // once: the same, within onceBound
        double clientPoll = 1.0;       // follow: seconds between looks for such a client
        std::string socketTable = "/proc/net/unix";
    };

    static constexpr const char* controlFolderName = "app-server-control";
    static constexpr const char* socketName = "app-server-control.sock";

    explicit CodexDaemonStatusProbe(Options options);
    ~CodexDaemonStatusProbe() override;
    CodexDaemonStatusProbe(const CodexDaemonStatusProbe&) = delete;
    CodexDaemonStatusProbe& operator=(const CodexDaemonStatusProbe&) = delete;

    std::vector<CodexOfficialThreadStatus> fetchSnapshot(Date scanTime) override;
    std::shared_ptr<const std::vector<CodexOfficialThreadStatus>> fetchSharedSnapshot(Date scanTime) override;
    void setChangeHandler(std::function<void()> handler) override;

    const Options& options() const { return options_; }
    std::string publishedSocketPath() const;
    // Follow mode: whether a daemon is connected and its threads were read.
    bool isConnected() const;
    // Follow mode: CPU seconds the follower thread has used so far.
    double followerCPUSeconds() const;

    // The connections other clients hold to the socket at `socketPath` (its
    // accepted ends, by inode), read from a table laid out as /proc/net/unix.
    static std::vector<uint64_t> clientConnections(const std::string& table, const std::string& socketPath);
    // Whether a file event under a watched folder calls for a new attempt:
    // in Codex's home only the control folder's appearance does (its own
    // files change all the time); in the control and socket folders, any.
    enum class WatchedFolder { home, controlFolder, socketFolder };
    static bool eventCallsForAttempt(WatchedFolder folder, const std::string& name);

private:
    struct Follower;

    // Logs a refusal when it differs from the last one logged.
    void noteRefusal(const std::optional<PrivateSocketPath::Refusal>& refusal);
    std::vector<CodexOfficialThreadStatus> fetchOnce();
    void notifyChange();

    Options options_;
    Logger logger_{"Codex"};
    mutable std::mutex lock_;
    std::function<void()> changeHandler_;
    std::shared_ptr<const std::vector<CodexOfficialThreadStatus>> followed_;
    bool connected_ = false;
    std::optional<PrivateSocketPath::Refusal> loggedRefusal_;
    std::unique_ptr<Follower> follower_;
};

} // namespace brindleaf
