/*
 * Supplies the list of Codex threads read from the daemon's control socket, in one of two modes.
 * In once mode, each fetch resolves the socket and requires another client's connection to last
 * through a settle wait. It then opens a connection on the calling thread and returns what was
 * read within the bound. In follow mode, a Follower runs its own io_context thread and connects
 * only after another client has held the daemon for clientSettle. While connected, it publishes a
 * shared snapshot in followed_ under lock_. Between connections it watches folders with inotify
 * and retries with doubling delays.
 */
#include "providers/codex/CodexDaemonStatusProbe.hpp"

#include "platform/FileEventSource.hpp"
#include "providers/codex/CodexDaemonConnection.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <unistd.h>
#include <unordered_map>

namespace brindleaf {

namespace net = boost::asio;

namespace {

std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

// "/run/x/sock" gives "/run/x"; a path whose only slash is its first character, or with no slash
// at all, gives "/".
std::string parentOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

// The follow mode's event loop: everything below runs on its thread.
struct CodexDaemonStatusProbe::Follower {
    using Watched = WatchedFolder;

    explicit Follower(CodexDaemonStatusProbe& probe) : probe(probe), retryDelay(probe.options_.firstRetry) {}

    // The first attempt is posted before the thread starts, so it and everything after it run on
    // the loop thread; the work guard keeps run() from returning while no timer or wait is
    // pending.
    void run() {
        net::post(context, [this] { attempt(); });
        thread = std::thread([this] { context.run(); });
    }

    // Ends the loop once a held connection has closed (within its bound).
    void stop() {
        // Runs on the loop thread, which owns connection and the timers. Moving the connection out
        // makes a pending sync timer treat it as stale, and close() raises no lost event, so
        // nothing is rescheduled. The caller blocks in join() until the loop stops.
        net::post(context, [this] {
            stopping = true;
            if (!connection) return context.stop();
            auto ending = std::move(connection);
            ending->close([this] { context.stop(); });
        });
        if (thread.joinable()) thread.join();
    }

    // Only a settled client leads to a connection. With no usable socket the settle timing starts
    // over and backs off; with an unsettled client it looks again. In both cases folder watches
    // stay, so a new socket triggers an attempt at once.
    void attempt() {
        if (connection || stopping) return;
        const std::string published = probe.publishedSocketPath();
        const PrivateSocketPath::Resolution resolution = PrivateSocketPath::resolve(published, probe.options_.user);
        probe.noteRefusal(resolution.refusal);
        if (!resolution.socket) {
            clientsSince.clear();
            watchFolders();
            scheduleRetry();
            return;
        }
        if (!settledClient(*resolution.socket)) {
            watchFolders();
            scheduleClientLook();
            return;
        }
        clientsSince.clear();
        CodexDaemonConnection::Events events;
        events.ready = [this] { ready(); };
        events.changed = [this] { changed(); };
        events.lost = [this](const std::string& reason) { lost(reason); };
        connection =
            CodexDaemonConnection::start(context, *resolution.socket, probe.options_.clientVersion, std::move(events));
        socketPath = *resolution.socket;
        // A daemon that takes the connection but does not answer is left.
        syncTimer.expires_after(seconds(probe.options_.initialSyncBound));
        // The timer holds only a weak reference, so it acts only if this connection is still
        // current and not ready after initialSyncBound. close() raises no lost event, so lost() is
        // called here to clear state and schedule the retry.
        std::weak_ptr<CodexDaemonConnection> attempted = connection;
        syncTimer.async_wait([this, attempted](const boost::system::error_code& error) {
            auto current = attempted.lock();
            if (error || !current || current != connection || current->isReady()) return;
            current->close();
            lost("timeout");
        });
    }

    // Cancels every pending timer, resets the backoff and drops the inotify watches. It then
    // publishes the threads as an immutable shared vector that snapshot readers share without
    // copying.
    void ready() {
        syncTimer.cancel();
        retryTimer.cancel();
        clientTimer.cancel();
        retryDelay = probe.options_.firstRetry;
        stopWatching();
        const auto threads = connection->threads();
        {
            std::lock_guard<std::mutex> guard(probe.lock_);
            probe.connected_ = true;
            probe.followed_ = std::make_shared<const std::vector<CodexOfficialThreadStatus>>(threads);
        }
        probe.logger_.notice("codex.daemon.connected socket=" + socketPath +
                             " threads=" + std::to_string(threads.size()));
        probe.notifyChange();
    }

    // A change before ready() published a snapshot is ignored; afterwards the whole list is copied
    // again rather than patched.
    void changed() {
        {
            std::lock_guard<std::mutex> guard(probe.lock_);
            if (!probe.connected_) return;
            probe.followed_ = std::make_shared<const std::vector<CodexOfficialThreadStatus>>(connection->threads());
        }
        probe.notifyChange();
    }

    // Resetting connection first lets attempt() run again. The log line and change notice come
    // only when a snapshot had been published, so attempts that fail before ready stay silent.
    void lost(const std::string& reason) {
        connection.reset();
        syncTimer.cancel();
        bool wasConnected = false;
        {
            std::lock_guard<std::mutex> guard(probe.lock_);
            wasConnected = probe.connected_;
            probe.connected_ = false;
            probe.followed_.reset();
        }
        if (wasConnected) {
            probe.logger_.notice("codex.daemon.lost socket=" + socketPath + " reason=" + reason);
            probe.notifyChange();
        }
        watchFolders();
        scheduleRetry();
    }

    // Whether another client has held the daemon for clientSettle seconds;
    // remembers when each of its connections was first seen.
    bool settledClient(const std::string& socket) {
        // The map is rebuilt from the current table, so vanished inodes drop out and the rest keep
        // their first-seen time. With clientSettle 2, an inode first seen at t=0 makes this true
        // from t=2; a reconnection under a new inode starts over.
        const auto now = std::chrono::steady_clock::now();
        std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> seen;
        bool settled = false;
        for (uint64_t inode : clientConnections(probe.options_.socketTable, socket)) {
            auto found = clientsSince.find(inode);
            const auto since = found == clientsSince.end() ? now : found->second;
            seen.emplace(inode, since);
            settled = settled || now - since >= seconds(probe.options_.clientSettle);
        }
        clientsSince = std::move(seen);
        return settled;
    }

    // Looks again for a client that settled: when the one seen now will have, else after clientPoll.
    void scheduleClientLook() {
        // One look is queued at a time. With no client seen it polls at clientPoll; with one seen
        // it waits a full clientSettle from now, which is at least the rest of that client's
        // settle time.
        if (clientLookPending) return;
        clientLookPending = true;
        clientTimer.expires_after(
            seconds(clientsSince.empty() ? probe.options_.clientPoll : probe.options_.clientSettle));
        clientTimer.async_wait([this](const boost::system::error_code& error) {
            clientLookPending = false;
            if (!error) attempt();
        });
    }

    // The wait is the delay before doubling, capped at maxRetry: firstRetry 1 and maxRetry 30 give
    // 1, 2, 4, 8, 16, 30, 30 seconds until ready() resets it. A pending retry is kept, not
    // restarted.
    void scheduleRetry() {
        if (retryPending) return;
        retryPending = true;
        retryTimer.expires_after(seconds(retryDelay));
        retryDelay = std::min(retryDelay * 2, probe.options_.maxRetry);
        retryTimer.async_wait([this](const boost::system::error_code& error) {
            retryPending = false;
            if (!error) attempt();
        });
    }

    // Watches Codex's home (for the control folder to appear), the control
    // folder and the socket's folder, whichever exist, while no daemon is connected.
    void watchFolders() {
        // The inotify source is created once and kept. The stream_descriptor gets a dup of its
        // descriptor because it closes what it holds when destroyed, and the source keeps its own.
        if (!events) {
            events = InotifyFileEventSource::create();
            if (!events) return; // the retries alone will find the daemon
            const int copy = ::dup(events->descriptor());
            if (copy < 0) {
                events.reset();
                return;
            }
            descriptor.emplace(context, copy);
            waitForEvents();
        }
        const std::string control = probe.options_.codexHome + "/" + controlFolderName;
        const auto watch = [&](const std::string& path, Watched what) {
            if (auto id = events->watchPath(path)) watches[*id] = what;
        };
        watch(probe.options_.codexHome, Watched::home);
        watch(control, Watched::controlFolder);
        // The published path is read as a symbolic link. readlink does not terminate the text,
        // hence the explicit length, and only an absolute target gives a socket folder to watch.
        char target[4096];
        const ssize_t length = ::readlink(probe.publishedSocketPath().c_str(), target, sizeof target - 1);
        if (length > 0 && target[0] == '/')
            watch(parentOf(std::string(target, static_cast<std::size_t>(length))), Watched::socketFolder);
    }

    // Only the watches go; the inotify source and its pending wait stay, so watchFolders() can add
    // them again after a loss.
    void stopWatching() {
        if (!events) return;
        for (const auto& [id, what] : watches) events->unwatch(id);
        watches.clear();
    }

    // An overflow counts as relevant because events were lost. A watch whose folder ended is
    // forgotten. A relevant event starts an attempt only while no connection is held, and the wait
    // is rearmed after every read.
    void waitForEvents() {
        descriptor->async_wait(net::posix::stream_descriptor::wait_read,
                               [this](const boost::system::error_code& error) {
                                   if (error) return;
                                   const FileEventSource::ReadResult result = events->read();
                                   bool relevant = result.overflowed;
                                   for (const auto& event : result.events) {
                                       auto found = watches.find(event.watch);
                                       if (found == watches.end()) continue;
                                       if (eventCallsForAttempt(found->second, event.name)) relevant = true;
                                       if (event.watchEnded) watches.erase(found);
                                   }
                                   if (relevant && !connection) attempt();
                                   waitForEvents();
                               });
    }

    CodexDaemonStatusProbe& probe;
    net::io_context context;
    net::executor_work_guard<net::io_context::executor_type> work{context.get_executor()};
    net::steady_timer retryTimer{context};
    net::steady_timer syncTimer{context};
    net::steady_timer clientTimer{context};
    // Inode of each client connection seen, mapped to when it was first seen; cleared when the
    // socket cannot be resolved or a connection starts.
    std::unordered_map<uint64_t, std::chrono::steady_clock::time_point> clientsSince;
    bool clientLookPending = false;
    std::unique_ptr<InotifyFileEventSource> events;
    std::optional<net::posix::stream_descriptor> descriptor;
    std::unordered_map<int, Watched> watches;
    std::shared_ptr<CodexDaemonConnection> connection;
    bool stopping = false;
    std::string socketPath;
    double retryDelay;
    bool retryPending = false;
    std::thread thread;
};

// In follow mode the loop thread starts here, so connecting begins as soon as the probe exists;
// once mode does nothing until a fetch.
CodexDaemonStatusProbe::CodexDaemonStatusProbe(Options options) : options_(std::move(options)) {
    if (options_.mode == Mode::follow) {
        follower_ = std::make_unique<Follower>(*this);
        follower_->run();
    }
}

CodexDaemonStatusProbe::~CodexDaemonStatusProbe() {
    if (follower_) follower_->stop();
}

// Returns the inodes of accepted connections to socketPath from the Unix socket table at `table`;
// an unreadable table gives none, and the "e" mode opens it close-on-exec.
std::vector<uint64_t> CodexDaemonStatusProbe::clientConnections(const std::string& table,
                                                                const std::string& socketPath) {
    // "Num RefCount Protocol Flags Type St Inode Path": an accepted end is
    // connected (St 03) and carries its listener's path; the listener is
    // unconnected (01) and a client's own end has no path.
    std::vector<uint64_t> inodes;
    std::FILE* file = std::fopen(table.c_str(), "re");
    if (!file) return inodes;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, file)) > 0) {
        std::string_view text(line, static_cast<std::size_t>(length));
        if (text.back() == '\n') text.remove_suffix(1);
        std::string_view fields[7];
        std::size_t at = 0;
        bool complete = true;
        for (auto& field : fields) {
            const std::size_t start = text.find_first_not_of(' ', at);
            if (start == std::string_view::npos) {
                complete = false;
                break;
            }
            const std::size_t end = std::min(text.find(' ', start), text.size());
            field = text.substr(start, end - start);
            at = end;
        }
        // The header line fails the "03" test, and a line ending after the seventh field has no
        // path. The path is everything after one space, so a path containing spaces is compared
        // whole.
        if (!complete || fields[5] != "03" || at >= text.size()) continue;
        if (text.substr(at + 1) != socketPath) continue;
        uint64_t inode = 0;
        // Any non-digit makes the inode 0, and a zero inode is skipped, so a malformed line adds
        // nothing.
        for (char c : fields[6]) {
            if (c < '0' || c > '9') {
                inode = 0;
                break;
            }
            inode = inode * 10 + static_cast<uint64_t>(c - '0');
        }
        if (inode) inodes.push_back(inode);
    }
    std::free(line);
    std::fclose(file);
    return inodes;
}

// In Codex's home only an event naming the control folder counts; any event in the control or
// socket folder does.
bool CodexDaemonStatusProbe::eventCallsForAttempt(WatchedFolder folder, const std::string& name) {
    return folder != WatchedFolder::home || name == controlFolderName;
}

std::string CodexDaemonStatusProbe::publishedSocketPath() const {
    return options_.codexHome + "/" + controlFolderName + "/" + socketName;
}

bool CodexDaemonStatusProbe::isConnected() const {
    std::lock_guard<std::mutex> guard(lock_);
    return connected_;
}

// CPU seconds of the follower's loop thread from its per-thread clock, 0 in once mode or when the
// clock cannot be read; native_handle() is not const, hence the cast.
double CodexDaemonStatusProbe::followerCPUSeconds() const {
    if (!follower_) return 0;
    clockid_t clock;
    if (pthread_getcpuclockid(const_cast<std::thread&>(follower_->thread).native_handle(), &clock) != 0) return 0;
    timespec spent{};
    if (::clock_gettime(clock, &spent) != 0) return 0;
    return static_cast<double>(spent.tv_sec) + static_cast<double>(spent.tv_nsec) / 1e9;
}

void CodexDaemonStatusProbe::setChangeHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> guard(lock_);
    changeHandler_ = std::move(handler);
}

// The handler is copied under lock_ and called outside it, so it may call back into the probe,
// such as isConnected() or fetchSharedSnapshot(), without taking lock_ twice.
void CodexDaemonStatusProbe::notifyChange() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        handler = changeHandler_;
    }
    if (handler) handler();
}

// The same refusal on every retry is logged once; a success in between (nullopt) lets the next
// refusal be logged again.
void CodexDaemonStatusProbe::noteRefusal(const std::optional<PrivateSocketPath::Refusal>& refusal) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (loggedRefusal_ == refusal) return;
        loggedRefusal_ = refusal;
    }
    if (refusal) logger_.error("codex.daemon.refused path=" + refusal->path + " reason=" + refusal->code);
}

std::vector<CodexOfficialThreadStatus> CodexDaemonStatusProbe::fetchSnapshot(Date scanTime) {
    return *fetchSharedSnapshot(scanTime);
}

std::shared_ptr<const std::vector<CodexOfficialThreadStatus>> CodexDaemonStatusProbe::fetchSharedSnapshot(Date) {
    // Never destroyed: a scan still running while the process exits may hand it out.
    static const auto& none = *new std::shared_ptr<const std::vector<CodexOfficialThreadStatus>>(
        std::make_shared<const std::vector<CodexOfficialThreadStatus>>());
    // Once mode opens a fresh connection on each call; follow mode hands out the last published
    // list, or the shared empty one while not connected.
    if (options_.mode == Mode::once) return std::make_shared<const std::vector<CodexOfficialThreadStatus>>(fetchOnce());
    std::lock_guard<std::mutex> guard(lock_);
    return followed_ ? followed_ : none;
}

// One connection on the calling thread, closed after the reads or at the bound.
std::vector<CodexOfficialThreadStatus> CodexDaemonStatusProbe::fetchOnce() {
    const PrivateSocketPath::Resolution resolution = PrivateSocketPath::resolve(publishedSocketPath(), options_.user);
    noteRefusal(resolution.refusal);
    if (!resolution.socket) return {};
    // Another client's connection that lasts through the settle time.
    const auto held = clientConnections(options_.socketTable, *resolution.socket);
    if (held.empty()) return {};
    std::this_thread::sleep_for(seconds(options_.onceClientSettle));
    const auto still = clientConnections(options_.socketTable, *resolution.socket);
    // At least one of the first inodes must still be present after onceClientSettle. A client that
    // connected and left within that time does not count, and then no connection is opened.
    if (std::none_of(held.begin(), held.end(),
                     [&](uint64_t inode) { return std::find(still.begin(), still.end(), inode) != still.end(); }))
        return {};
    net::io_context context;
    CodexDaemonConnection::Events events;
    // Ready or a lost connection stops the loop early; otherwise run_for returns at the bound.
    events.ready = [&] { context.stop(); };
    events.lost = [&](const std::string&) { context.stop(); };
    auto connection =
        CodexDaemonConnection::start(context, *resolution.socket, options_.clientVersion, std::move(events));
    // The settle sleep counts against onceBound, with at least 50 ms left: onceBound 1.5 and
    // onceClientSettle 0.5 leave 1 second.
    context.run_for(seconds(std::max(options_.onceBound - options_.onceClientSettle, 0.05)));
    // What was read so far counts even when the daemon did not finish in time.
    std::vector<CodexOfficialThreadStatus> threads = connection->threads();
    // A stopped io_context returns from run_for at once, so restart() is needed before the close
    // gets its closeBound.
    context.restart();
    connection->close([&] { context.stop(); });
    context.run_for(CodexDaemonConnection::closeBound);
    return threads;
}

} // namespace brindleaf
