#include "app/StatusWatch.hpp"

#include "app/CodexRuntimeWatchConfiguration.hpp"
#include "app/CompositionRoot.hpp"
#include "app/HeadlessStatusCheck.hpp"
#include "app/SessionStreamWriter.hpp"
#include "app/StatusBarController.hpp"
#include "app/StatusItemSurface.hpp"
#include "app/StatusLineOutput.hpp"
#include "core/UserHomeDirectory.hpp"
#include "platform/ThreadMainQueue.hpp"
#include "platform/UserDefaults.hpp"
#include "providers/remote/SessionStreamFormat.hpp"
#include "services/FileChangeWatcher.hpp"
#include "services/ProviderSettingsStore.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brindleaf::StatusWatch {

namespace {

// The newest line not yet taken by the writer; putting a line wakes it.
class Outbox {
public:
    explicit Outbox(int wakeFd) : wakeFd_(wakeFd) {}

    void put(std::string line) {
        {
            std::lock_guard lock(mutex_);
            newest_ = std::move(line);
        }
        const std::uint64_t one = 1;
        const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        (void)written; // a counter at its maximum wakes the writer all the same
    }

    std::optional<std::string> take() {
        std::lock_guard lock(mutex_);
        std::optional<std::string> line = std::move(newest_);
        newest_.reset();
        return line;
    }

private:
    int wakeFd_;
    std::mutex mutex_;
    std::optional<std::string> newest_;
};

using LineOf = std::function<std::string(const AgentStatusSnapshot&)>;

// The controller's surface: each render becomes a line, handed on only when
// it differs from the one before.
class LineSurface final : public StatusItemSurface {
public:
    LineSurface(LineOf lineOf, std::shared_ptr<Outbox> outbox)
        : lineOf_(std::move(lineOf)), outbox_(std::move(outbox)) {}

    void reloadIcons() override {}
    void render(const AgentStatusSnapshot& snapshot) override {
        std::string line = lineOf_(snapshot) + "\n";
        if (line == last_) return;
        last_ = line;
        outbox_->put(std::move(line));
    }

private:
    LineOf lineOf_;
    std::shared_ptr<Outbox> outbox_;
    std::string last_;
};

// The sessions stream's snapshot line: the reasons are the ones the dump
// gives on standard error, without the program's name.
std::string sessionsLine(const AgentStatusSnapshot& committed, const std::string& host) {
    AgentStatusSnapshot snapshot = committed;
    const std::string notes = HeadlessStatusCheck::markIncomplete(snapshot);
    std::vector<std::string> reasons;
    std::size_t start = 0;
    while (start < notes.size()) {
        std::size_t end = notes.find('\n', start);
        if (end == std::string::npos) end = notes.size();
        std::string reason = notes.substr(start, end - start);
        if (reason.starts_with("brindleaf: ")) reason.erase(0, 11);
        if (!reason.empty()) reasons.push_back(std::move(reason));
        start = end + 1;
    }
    return SessionStreamFormat::encode(SessionStreamWriter::recordOf(snapshot, host, std::move(reasons)));
}

// Standard output for writes that never wait: a pipe is opened again,
// non-blocking, as a description of our own (the one we were given may be
// shared, and stays as it is). Anything else is written as it is.
int outputDescriptor() {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) != 0 || !S_ISFIFO(status.st_mode)) return STDOUT_FILENO;
    const int reopened = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return reopened >= 0 ? reopened : STDOUT_FILENO;
}

int failed(const char* what) {
    const std::string text = std::string("brindleaf: ") + what + ": " + std::strerror(errno) + "\n";
    std::fputs(text.c_str(), stderr);
    return 1;
}

int runLines(LineOf lineOf, std::function<std::string()> keepAlive, bool withMachines);

// Ends the far machines' children however the loop ends.
struct EndingMachines {
    std::shared_ptr<RemoteMachineFollower> machines;
    ~EndingMachines() {
        if (machines) machines->endAll();
    }
};

} // namespace

int run(StatusLine::Format format) {
    return runLines(
        [format](const AgentStatusSnapshot& snapshot) { return StatusLine::make(snapshot).printed(format); }, {}, true);
}

int runSessions() {
    const std::string host = SessionStreamWriter::hostName();
    // A line says when it was written; a snapshot that differs from the one
    // before only in that is the same line again.
    auto last = std::make_shared<std::pair<std::string, std::string>>();
    return runLines(
        [host, last](const AgentStatusSnapshot& snapshot) {
            AgentStatusSnapshot undated = snapshot;
            undated.checkedAt = 0;
            std::string key = sessionsLine(undated, host);
            if (key != last->first) *last = {std::move(key), sessionsLine(snapshot, host)};
            return last->second;
        },
        [host] {
            SessionStreamRecord alive;
            alive.kind = SessionStreamRecord::Kind::keepAlive;
            alive.host = host;
            alive.at = currentDate();
            return SessionStreamFormat::encode(alive);
        },
        false);
}

namespace {

int runLines(LineOf lineOf, std::function<std::string()> keepAlive, bool withMachines) {
    // Before any thread starts, so that every thread leaves these signals to
    // the descriptor below.
    sigset_t ending;
    sigemptyset(&ending);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, number);
    ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signals < 0) return failed("cannot watch for signals");
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return failed("cannot start");
    const int out = outputDescriptor();

    // The refresh cycle of the tray application, on a main queue of its own
    // thread. It is never taken down: the caller ends the process (scans
    // past their deadline may still be running on worker threads).
    auto outbox = std::make_shared<Outbox>(wake);
    auto queue = std::make_shared<ThreadMainQueue>();
    const std::string home = UserHomeDirectory::path();
    CodexRuntimeWatchConfiguration codexWatch(CompositionRoot::processEnvironment(), home);
    StatusBarController::Dependencies deps;
    deps.mainQueue = queue;
    deps.service = CompositionRoot::makeStatusService(codexWatch.codexHome, codexWatch.sqliteHome, false,
                                                      CompositionRoot::providerTimeout, home);
    deps.codexWatchConfiguration = codexWatch;
    deps.home = home;
    deps.settings = std::make_shared<ProviderSettingsStore>(UserDefaults::standard());
    deps.statusItem = std::make_shared<LineSurface>(std::move(lineOf), outbox);
    deps.fileWatcher = std::make_shared<FileChangeWatcher>();
    deps.runtimeLogFileWatcher = std::make_shared<FileChangeWatcher>();
    deps.sessionActivityFileWatcher = std::make_shared<FileChangeWatcher>();
    EndingMachines farMachines;
    if (withMachines) {
        farMachines.machines = std::make_shared<RemoteMachineFollower>(deps.service, UserDefaults::standard());
        deps.machines = farMachines.machines;
    }
    auto* controller = new std::shared_ptr<StatusBarController>(); // it holds the queue
    queue->runAndWait([&] { *controller = StatusBarController::make(std::move(deps)); });

    using Clock = std::chrono::steady_clock;
    auto quietUntil = Clock::now() + keepAliveInterval;
    std::string line;
    std::size_t written = 0;
    while (true) {
        if (written == line.size()) {
            line.clear();
            written = 0;
            if (auto next = outbox->take())
                line = std::move(*next);
            else if (keepAlive && Clock::now() >= quietUntil)
                line = keepAlive() + "\n";
            if (!line.empty()) quietUntil = Clock::now() + keepAliveInterval;
        }
        if (!line.empty()) {
            const auto step = StatusLineOutput::writeSome(out, line, written);
            if (step == StatusLineOutput::Step::wrote) continue;
            if (step == StatusLineOutput::Step::readerGone) return 0;
            if (step == StatusLineOutput::Step::failed) return failed("cannot write the status line");
        }
        // A pipe's write end reports POLLERR once its reader has closed it, a
        // terminal POLLHUP when it hangs up, whether or not a line waits.
        pollfd watched[] = {{out, short(line.empty() ? 0 : POLLOUT), 0}, {signals, POLLIN, 0}, {wake, POLLIN, 0}};
        int timeout = -1;
        if (keepAlive)
            timeout = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(quietUntil - Clock::now()).count()));
        if (::poll(watched, 3, timeout) < 0) {
            if (errno == EINTR) continue;
            return failed("cannot wait for the status");
        }
        if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return 0;
        if (watched[1].revents & POLLIN) return 0;
        if (watched[2].revents & POLLIN) {
            std::uint64_t count = 0;
            const ssize_t read = ::read(wake, &count, sizeof count);
            (void)read;
        }
    }
}

} // namespace

} // namespace brindleaf::StatusWatch
