#include "providers/codex/CodexLiveProcesses.hpp"

#include "platform/ProcFsProcessTable.hpp"
#include "providers/codex/CodexFrontEndProcesses.hpp"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

namespace brindleaf {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The decimal names of a folder's entries.
std::vector<int64_t> numericEntries(const std::string& path) {
    std::vector<int64_t> numbers;
    Directory directory(::opendir(path.c_str()));
    if (!directory) return numbers;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name.empty() || name.size() > 18) continue;
        int64_t number = 0;
        bool digits = true;
        for (char c : name) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            number = number * 10 + (c - '0');
        }
        if (digits) numbers.push_back(number);
    }
    return numbers;
}

// A small file of /proc, whole; absent when unreadable.
std::optional<std::string> readSmall(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::string contents;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
        if (contents.size() > (1u << 20)) break;
    }
    ::close(descriptor);
    return contents;
}

// The wall-clock start of a process of the table; absent when it is gone.
std::optional<Date> startDate(const std::string& procRoot, int64_t pid) {
    const auto stat = readSmall(procRoot + "/" + std::to_string(pid) + "/stat");
    if (!stat) return std::nullopt;
    const auto ticks = ProcFsProcessTable::parseStartTicks(*stat);
    if (!ticks) return std::nullopt;
    return CodexFrontEndProcesses::dateOfStartTicks(*ticks);
}

// A path as a descriptor's link names the file it leads to, links resolved:
// the link of a descriptor of our own (one walk of the path), else realpath
// (a walk per component).
std::optional<std::string> resolvedPath(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (descriptor >= 0) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        ::close(descriptor);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof target && target[0] == '/')
            return std::string(target, static_cast<std::size_t>(length));
    }
    std::optional<std::string> resolved;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    return resolved;
}

// Paths whose answer a look keeps, at most.
constexpr std::size_t heldAnswersLimit = 4096;

} // namespace

std::shared_ptr<const CodexLiveProcesses> CodexLiveProcesses::look(const std::string& procRoot) {
    std::vector<int64_t> pids;
    for (int64_t pid : numericEntries(procRoot)) {
        if (pid <= 0) continue;
        // The kernel's copy of the program's file name, at most 15 bytes.
        const auto name = readSmall(procRoot + "/" + std::to_string(pid) + "/comm");
        if (name && name->rfind("codex", 0) == 0) pids.push_back(pid);
    }
    return std::make_shared<const CodexLiveProcesses>(std::move(pids), procRoot);
}

std::optional<int64_t> CodexLiveProcesses::holderOf(const std::string& path) const {
    if (path.empty()) return std::nullopt;
    std::call_once(openFilesOnce_, [this] {
        for (int64_t pid : pids_) {
            const std::string folder = procRoot_ + "/" + std::to_string(pid) + "/fd";
            for (int64_t descriptor : numericEntries(folder)) {
                char target[4096];
                const std::string link = folder + "/" + std::to_string(descriptor);
                const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
                // Files only (not sockets, pipes and the like).
                if (length > 0 && target[0] == '/')
                    openFiles_.try_emplace(std::string(target, static_cast<std::size_t>(length)), pid);
            }
        }
    });
    if (auto found = openFiles_.find(path); found != openFiles_.end()) return found->second;
    if (openFiles_.empty()) return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(holdersLock_);
        if (auto known = holders_.find(path); known != holders_.end()) return known->second;
    }
    // A descriptor's link names the file without symbolic links (a Codex
    // home reached through one, say).
    std::optional<int64_t> holder;
    if (const auto resolved = resolvedPath(path))
        if (auto found = openFiles_.find(*resolved); found != openFiles_.end()) holder = found->second;
    std::lock_guard<std::mutex> guard(holdersLock_);
    if (holders_.size() >= heldAnswersLimit) holders_.clear();
    holders_.emplace(path, holder);
    return holder;
}

std::optional<std::string> CodexLiveProcesses::folderOf(int64_t pid) const {
    char target[4096];
    const std::string link = procRoot_ + "/" + std::to_string(pid) + "/cwd";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(length));
}

std::optional<Date> CodexLiveProcesses::startOf(int64_t pid) const { return startDate(procRoot_, pid); }

bool CodexLiveProcesses::hasChildSince(int64_t pid, Date since) const {
    // A child is listed under the thread that started it.
    const std::string tasks = procRoot_ + "/" + std::to_string(pid) + "/task";
    for (int64_t task : numericEntries(tasks)) {
        const auto children = readSmall(tasks + "/" + std::to_string(task) + "/children");
        if (!children) continue;
        const char* at = children->c_str();
        for (;;) {
            char* end = nullptr;
            const long long child = std::strtoll(at, &end, 10);
            if (end == at) break;
            at = end;
            const auto started = startDate(procRoot_, child);
            if (started && *started >= since - childStartTolerance) return true;
        }
    }
    return false;
}

} // namespace brindleaf
