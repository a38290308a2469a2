/*
 * Reads facts about processes from files under a procfs root: whether a pid's directory exists and
 * who owns it, the parent, the terminal field, the short name and the environment. Each method
 * builds its path with path() and treats an unreadable file as an absent answer, so a process that
 * ends mid-walk only shortens a result. environmentOf() alone starts threads, and it shares the
 * process-wide set of hung reads with them.
 */
#include "platform/ProcessLineage.hpp"

#include "platform/Logger.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace brindleaf {

namespace {

// Reads the whole file in binary, so the NUL separators in environ survive; the result is absent
// only when the file cannot be opened.
std::optional<std::string> readAll(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment reads given up that have not returned, by file: each
// holds a thread until its read returns. Never destroyed, as those threads
// may outlive everything else.
struct HungReads {
    std::mutex mutex;
    std::set<std::string> files;
};

HungReads& hungReads() {
    static HungReads* const shared = new HungReads;
    return *shared;
}

// Allocated and never freed, like the hung set, so a detached read thread that returns late can
// still log.
const Logger& logger() {
    static const Logger* const shared = new Logger("Processes");
    return *shared;
}

} // namespace

ProcessLineage::ProcessLineage(std::string procRoot, std::chrono::milliseconds environmentBound)
    : root_(std::move(procRoot)), environmentBound_(environmentBound) {}

std::string ProcessLineage::path(int64_t pid, const char* leaf) const {
    return root_ + "/" + std::to_string(pid) + "/" + leaf;
}

bool ProcessLineage::isRunning(int64_t pid) const {
    struct stat info {};
    // Stats the pid directory itself; a path with an empty leaf ends in a slash. Pid 0 and
    // negative pids are refused before any stat.
    return pid > 0 && stat(path(pid, "").c_str(), &info) == 0;
}

std::optional<uint32_t> ProcessLineage::ownerOf(int64_t pid) const {
    struct stat info {};
    if (pid <= 0 || stat(path(pid, "").c_str(), &info) != 0) return std::nullopt;
    return info.st_uid;
}

std::optional<int64_t> ProcessLineage::parentOf(int64_t pid) const {
    const auto status = readAll(path(pid, "status"));
    if (!status) return std::nullopt;
    // The leading newline keeps a match from landing inside another line; the 6 characters skipped
    // are exactly that newline and "PPid:", and stoll skips the whitespace after them.
    const auto at = status->find("\nPPid:");
    if (at == std::string::npos) return std::nullopt;
    try {
        const int64_t parent = std::stoll(status->substr(at + 6));
        if (parent <= 0) return std::nullopt;
        return parent;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<int64_t> ProcessLineage::ancestry(int64_t pid) const {
    std::vector<int64_t> chain;
    // Stops at pid 1, at 64 entries, at an absent parent, or at a pid no longer running: for 500
    // whose parent is 400, whose parent is 1, the chain is {500, 400}.
    for (std::optional<int64_t> at = pid; at && *at > 1 && chain.size() < 64; at = parentOf(*at)) {
        if (!isRunning(*at)) break;
        chain.push_back(*at);
    }
    return chain;
}

bool ProcessLineage::hasTerminal(int64_t pid) const {
    const auto stat = readAll(path(pid, "stat"));
    if (!stat) return false;
    // Uses the last ')' because the name itself may hold ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return false;
    // After the name: state, ppid, pgrp, session, tty_nr.
    std::istringstream fields(stat->substr(close + 1));
    std::string state;
    long long ppid = 0, group = 0, session = 0, tty = 0;
    if (!(fields >> state >> ppid >> group >> session >> tty)) return false;
    return tty != 0;
}

std::string ProcessLineage::nameOf(int64_t pid) const {
    auto name = readAll(path(pid, "comm")).value_or("");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::optional<std::map<std::string, std::string>> ProcessLineage::environmentOf(int64_t pid) const {
    const auto owner = ownerOf(pid);
    // Only the caller's own processes are read; a gone process has no owner and stops here too.
    if (!owner || *owner != getuid()) return std::nullopt;
    const std::string file = path(pid, "environ");
    auto& hung = hungReads();
    {
        std::lock_guard lock(hung.mutex);
        // A file already hung is not read again, and once the cap is reached no new thread is
        // risked.
        if (hung.files.count(file) || hung.files.size() >= hungEnvironmentReadCap) return std::nullopt;
    }
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool givenUp = false;
        std::optional<std::string> text;
    };
    // Shared ownership lets a thread that outlives this call still store its result.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, file, pid] {
        auto text = readAll(file);
        bool givenUp = false;
        {
            std::lock_guard lock(shared->mutex);
            shared->text = std::move(text);
            shared->finished = true;
            // The shared lock is taken here only after the caller has released it, so a given-up
            // flag set on timeout is always seen, and the erase below always follows the caller's
            // insert.
            givenUp = shared->givenUp;
            shared->done.notify_all();
        }
        if (!givenUp) return;
        auto& hung = hungReads();
        std::lock_guard lock(hung.mutex);
        hung.files.erase(file);
        logger().debug("process.environ.hung.returned pid=" + std::to_string(pid));
    }).detach();
    std::unique_lock lock(shared->mutex);
    // The predicate guards against spurious wakeups. The lock stays held through the insertion
    // below, so the thread cannot erase the file before it is added.
    if (!shared->done.wait_for(lock, environmentBound_, [&] { return shared->finished; })) {
        // Left to its thread; the file is not read again until it returns.
        shared->givenUp = true;
        std::lock_guard hungLock(hung.mutex);
        hung.files.insert(file);
        logger().notice("process.environ.hung pid=" + std::to_string(pid) +
                        " held=" + std::to_string(hung.files.size()));
        return std::nullopt;
    }
    if (!shared->text) return std::nullopt;
    std::map<std::string, std::string> environment;
    std::size_t start = 0;
    const std::string& text = *shared->text;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(start, end - start);
        // Entries are separated by NULs. An entry without '=' or with an empty name is skipped,
        // and emplace keeps the first of duplicate names: A=1, B= and =x give A as "1" and B as
        // empty.
        if (const auto equals = entry.find('='); equals != std::string::npos && equals > 0)
            environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        start = end + 1;
    }
    return environment;
}

} // namespace brindleaf
