#pragma once

#include "platform/ProcessTable.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brindleaf {

// The process table read from a procfs mount (normally "/proc").
class ProcFsProcessTable final : public ProcessTable {
public:
    explicit ProcFsProcessTable(std::string root = "/proc");
    ~ProcFsProcessTable() override;
    ProcFsProcessTable(const ProcFsProcessTable&) = delete;
    ProcFsProcessTable& operator=(const ProcFsProcessTable&) = delete;

    // Processes whose start is kept with a descriptor of the process itself,
    // at most (each holds a file descriptor).
    static constexpr std::size_t keptStartsLimit = 64;

    std::vector<int64_t> allPIDs() override;
    std::optional<Status> status(int64_t pid) override;
    std::optional<std::string> argumentArea(int64_t pid) override;
    std::optional<std::string> shortName(int64_t pid) override;
    std::optional<std::string> workingDirectory(int64_t pid) override;
    std::optional<uint64_t> startTicks(int64_t pid) override;

    // Parses the contents of /proc/PID/stat: the parent id (field 4), user and
    // system time in clock ticks (fields 14 and 15) and the resident set in
    // pages (field 24). The name field may hold spaces and parentheses.
    static std::optional<Status> parseStat(std::string_view contents, long ticksPerSecond, long pageSize);
    // The start time (field 22) from the same contents.
    static std::optional<uint64_t> parseStartTicks(std::string_view contents);

private:
    // A start read while a descriptor of the process showed it running: as
    // long as the descriptor shows it still running, the pid names that
    // process and its start is the same.
    struct KeptStart {
        int processDescriptor = -1;
        uint64_t ticks = 0;
    };
    std::optional<uint64_t> keptStart(int64_t pid);
    std::optional<uint64_t> readStartTicks(int64_t pid);

    std::string root_;
    bool ownNamespace_; // the pids under root_ are the ones kill() reaches
    long ticksPerSecond_;
    long pageSize_;
    std::mutex keptStartsLock_;
    std::unordered_map<int64_t, KeptStart> keptStarts_;
};

} // namespace brindleaf
