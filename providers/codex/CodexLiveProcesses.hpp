#pragma once

#include "core/Date.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace brindleaf {

// The Codex processes as /proc shows them at the moment of the look, not as a
// sampling saw them a while ago: every process whose short name starts with
// "codex" (the terminal's Codex, `codex exec`, the daemon, an editor's app
// server), which of them has a file open, and whether one has a child process
// started since a time. Reads only names, stat lines, descriptor links and
// child lists, none of which waits for the process's memory map, so a look
// cannot hang on a process stuck in a page fault.
class CodexLiveProcesses {
public:
    // A child counts as started since a time when it started no more than
    // this many seconds before it (the start is known to a clock tick, the
    // time to a millisecond of another clock).
    static constexpr double childStartTolerance = 0.5;

    explicit CodexLiveProcesses(std::vector<int64_t> pids = {}, std::string procRoot = "/proc")
        : pids_(std::move(pids)), procRoot_(std::move(procRoot)) {}
    CodexLiveProcesses(const CodexLiveProcesses&) = delete;
    CodexLiveProcesses& operator=(const CodexLiveProcesses&) = delete;

    // The Codex processes of the table under `procRoot`.
    static std::shared_ptr<const CodexLiveProcesses> look(const std::string& procRoot = "/proc");

    const std::vector<int64_t>& pids() const { return pids_; }

    // The first of the processes with `path` open; absent when none has (or
    // none can be read). Their open files are read at the first call, once,
    // and each path's answer is kept with them.
    std::optional<int64_t> holderOf(const std::string& path) const;

    // A process's working folder and its start on the wall clock; absent when it is gone.
    std::optional<std::string> folderOf(int64_t pid) const;
    std::optional<Date> startOf(int64_t pid) const;

    // Whether the process has a child that started at or after `since` (wall
    // clock, less childStartTolerance).
    bool hasChildSince(int64_t pid, Date since) const;

private:
    std::vector<int64_t> pids_;
    std::string procRoot_;
    mutable std::once_flag openFilesOnce_;
    mutable std::unordered_map<std::string, int64_t> openFiles_; // path -> the first process with it open
    mutable std::mutex holdersLock_;
    mutable std::unordered_map<std::string, std::optional<int64_t>> holders_; // asked paths no descriptor names
};

} // namespace brindleaf
