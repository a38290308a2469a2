/*
 * Runs one child command after another on a dedicated thread, passing its standard output to a
 * callback and keeping the tail of its standard error for the end report. run() loops over
 * runOnce() with a doubling pause. runOnce() spawns the child with pipes, polls them together with
 * a stop eventfd and a silence deadline, then ends the child's process group. requestStop() only
 * writes the eventfd; stop() and the destructor also join the thread, which must finish before the
 * descriptor is closed.
 */
#include "platform/StreamingChild.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp, so each child inherits this process's environment.
extern char** environ;

namespace brindleaf {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped between 0 and one hour, so poll always gets a non-negative int timeout, even past the
// deadline.
int millisUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// An exit code of 255 gives "exited with status 255"; a kill by signal 9 gives "ended by signal
// 9".
std::string endWords(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
    return "ended";
}

// The last non-empty line of what the child wrote on standard error.
std::string lastLine(const std::string& text) {
    // Trailing blanks and line ends are skipped first. For "a\nb\n\n", end lands on b and start on
    // the newline before it, giving "b"; text made only of blanks gives an empty line.
    std::size_t end = text.find_last_not_of("\r\n \t");
    if (end == std::string::npos) return {};
    std::size_t start = text.find_last_of('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end + 1 - (start == std::string::npos ? 0 : start + 1));
}

} // namespace

StreamingChild::StreamingChild(std::vector<std::string> arguments, Events events, Timing timing)
    : arguments_(std::move(arguments)), events_(std::move(events)), timing_(timing) {
    // Set before the thread starts, since run() reads it at once. If eventfd fails, the value is
    // -1 and run() returns without starting any child.
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "bl.link");
}

StreamingChild::~StreamingChild() {
    stop();
    if (stopFd_ >= 0) ::close(stopFd_);
}

void StreamingChild::requestStop() {
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        // The counter is never read back, so once written it stays readable, and every later poll
        // on it wakes at once.
        const ssize_t written = ::write(stopFd_, &one, sizeof one);
        (void)written;
    }
}

void StreamingChild::stop() {
    requestStop();
    // A call from the thread itself, such as from an event callback, skips the join, since a
    // thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void StreamingChild::run() {
    auto pause = timing_.firstPause;
    bool stopping = stopFd_ < 0;
    while (!stopping) {
        const bool steady = runOnce(stopping);
        if (stopping) break;
        // With the default timing, the pauses after short-lived children run 1, 2, 4, 8, 16 and 32
        // s, then 60 s each; a child that ran for steadyAfter restarts the sequence.
        if (steady) pause = timing_.firstPause;
        pollfd wait{stopFd_, POLLIN, 0};
        if (::poll(&wait, 1, int(pause.count())) > 0) break;
        pause = std::min(pause * 2, timing_.longestPause);
    }
}

bool StreamingChild::runOnce(bool& stopping) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // Close-on-exec pipe ends leave the child only the copies that dup2 places on descriptors 1
    // and 2.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        if (events_.ended) events_.ended(std::string("could not start: ") + std::strerror(errno), {});
        return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        if (events_.ended) events_.ended(std::string("could not start: ") + std::strerror(errno), {});
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own (the child's own children end with it), a new
    // session so that it has no terminal to ask a password on, and the
    // default signal handling.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, number);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> argv;
    for (auto& argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp reports failure through its return value, not errno, hence strerror(spawned).
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    ::close(err[1]);
    // The parent's write ends are already closed, so reads see end of file once the child and
    // anything holding the pipes have closed theirs.
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        if (events_.ended)
            events_.ended(std::string("could not start ") + arguments_.front() + ": " + std::strerror(spawned), {});
        return false;
    }
    if (events_.started) events_.started(long(child));
    const auto startedAt = Clock::now();
    // Only standard output pushes this deadline on; writes to standard error alone do not.
    auto silentUntil = startedAt + timing_.silenceLimit;
    std::string errorTail;
    std::string why;
    bool outOpen = true;
    bool errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen) {
        pollfd watched[] = {
            {outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        const int ready = ::poll(watched, 3, millisUntil(silentUntil));
        if (ready < 0 && errno == EINTR) continue;
        // A stop is checked before silence or data, so it wins even when they are ready too.
        if (watched[2].revents & POLLIN) {
            stopping = true;
            break;
        }
        if (ready == 0) {
            why = "was silent for " + std::to_string(timing_.silenceLimit.count() / 1000) + " s";
            break;
        }
        if (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t count = ::read(out[0], buffer, sizeof buffer);
            if (count > 0) {
                silentUntil = Clock::now() + timing_.silenceLimit;
                if (events_.output) events_.output(std::string_view(buffer, std::size_t(count)));
            } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                outOpen = false;
            }
        }
        if (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t count = ::read(err[0], buffer, sizeof buffer);
            if (count > 0) {
                errorTail.append(buffer, std::size_t(count));
                // Past 8192 bytes, only the last 4096 are kept, which bounds memory while leaving
                // enough for lastLine().
                if (errorTail.size() > 8192) errorTail.erase(0, errorTail.size() - 4096);
            } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
                errOpen = false;
            }
        }
    }
    // Ended, stopped or silent: the whole group goes, asked first, then told.
    int status = 0;
    // A pipe that is still open means stop or silence left the loop, so the child may still be
    // running.
    if (outOpen || errOpen) {
        // Its end is waited for on a process descriptor (no polling in
        // steps); where none can be had, in steps of 20 ms.
        const int ended = int(::syscall(SYS_pidfd_open, child, 0));
        ::kill(-child, SIGTERM);
        // The process descriptor was opened before SIGTERM, while the child was still unreaped.
        // The group id equals the child's pid because of POSIX_SPAWN_SETSID. SIGKILL follows if
        // the child has not ended within 500 ms.
        const auto deadline = Clock::now() + std::chrono::milliseconds(500);
        while (::waitpid(child, &status, WNOHANG) == 0) {
            if (Clock::now() >= deadline) {
                ::kill(-child, SIGKILL);
                ::waitpid(child, &status, 0);
                break;
            }
            // A process descriptor becomes readable when the child ends, waking this poll at once;
            // without one, a poll on -1 simply sleeps 20 ms.
            pollfd end{ended, POLLIN, 0};
            ::poll(&end, 1, ended >= 0 ? std::max(1, millisUntil(deadline)) : 20);
        }
        if (ended >= 0) ::close(ended);
    } else {
        ::waitpid(child, &status, 0);
        ::kill(-child, SIGKILL); // what it left behind in its group
    }
    ::close(out[0]);
    ::close(err[0]);
    // A stopped run reports nothing, so no event follows stop(); otherwise the silence words take
    // precedence over the wait status.
    if (!stopping && events_.ended) events_.ended(why.empty() ? endWords(status) : why, lastLine(errorTail));
    // True when this child ran at least steadyAfter, which makes run() reset its pause.
    return Clock::now() - startedAt >= timing_.steadyAfter;
}

} // namespace brindleaf
