/*
 * Turns one process sampling into the Codex processes that can run threads, and names the process
 * running a given thread. fromSamples keeps only programs named codex that are not the daemon, its
 * updater, its own copy or a version check, and records each front end's thread folder (its -C or
 * --cd target), its start time and the words after "resume". An editor's app server is kept as a
 * non-front-end entry, so it makes its folder ambiguous without ever being named. processOf tries
 * a single front end resuming the id first, then the id's UUIDv7 creation time against the start
 * times of processes in the thread's folder.
 */
#include "providers/codex/CodexFrontEndProcesses.hpp"

#include "core/ProcessResourceSampler.hpp"

#include <ctime>
#include <filesystem>
#include <unistd.h>

namespace brindleaf {

namespace {

// The space-separated words of a command line, in order.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // Runs of spaces give no empty words, because find_first_not_of skips them and an all-space
    // tail ends the loop; only ' ' separates, so tabs stay inside words.
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

bool hasWord(const std::vector<std::string_view>& words, std::string_view word) {
    for (std::string_view w : words)
        if (w == word) return true;
    return false;
}

// Returns -1 for any other character, so callers can reject non-hex input with a single
// comparison.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

} // namespace

CodexFrontEndProcesses CodexFrontEndProcesses::fromSamples(const std::vector<ProcessResourceSample>& samples,
                                                           const StartDateReader& startDate) {
    std::vector<Process> processes;
    for (const ProcessResourceSample& sample : samples) {
        // The folder is the key processOf matches threads on, so a process without one could never
        // be named.
        if (!sample.cwd || sample.cwd->empty()) continue;
        std::string_view command = sample.command;
        // Argument 0 first: most processes end here without splitting the rest.
        const std::size_t start = command.find_first_not_of(' ');
        if (start == std::string_view::npos) continue;
        std::size_t end = command.find(' ', start);
        if (end == std::string_view::npos) end = command.size();
        const std::string_view program = command.substr(start, end - start);
        const std::size_t slash = program.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? program : program.substr(slash + 1);
        // Helpers of the Codex app (its plugins, computer use) run no thread of their own.
        if (name != "codex") continue;
        // The daemon's own copy of the program (checked with `--version` when
        // a Codex starts) is never a terminal's.
        if (program.find("/app-server-daemon/") != std::string_view::npos) continue;
        // Only the words after argument 0 are split, starting at the position where the program
        // ended.
        const std::vector<std::string_view> words = wordsOf(command.substr(end));
        bool none = false;
        // Any argument that merely contains "updater", or is exactly "--version", drops the
        // process.
        for (std::string_view word : words)
            if (word.find("updater") != std::string_view::npos || word == "--version") none = true;
        if (none) continue;
        Process process;
        process.pid = sample.pid;
        process.cwd = *sample.cwd;
        if (hasWord(words, "app-server")) {
            // The daemon the interactive Codex starts, and its updater, serve
            // every terminal's threads: they belong to none.
            if (hasWord(words, "--managed-daemon") || hasWord(words, "daemon")) continue;
            // An app server gets no start time and no resume arguments; it exists only to count as
            // a contender for its folder.
            process.frontEnd = false;
            processes.push_back(std::move(process));
            continue;
        }
        process.startedAt = startDate(sample.pid);
        if (!process.startedAt) continue; // gone since the sampling
        // `codex -C DIR` (--cd) runs its threads in DIR from wherever it was started.
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::string_view folder;
            if ((words[i] == "-C" || words[i] == "--cd") && i + 1 < words.size())
                folder = words[i + 1];
            else if (words[i].rfind("--cd=", 0) == 0)
                folder = words[i].substr(5);
            if (folder.empty()) continue;
            std::filesystem::path path(folder);
            if (path.is_relative()) path = std::filesystem::path(process.cwd) / path;
            process.cwd = path.lexically_normal().string();
            // For example, working folder /home/u with "-C proj/../src/" normalizes to
            // "/home/u/src/" and then loses its trailing slash, so it compares equal to a thread
            // cwd of "/home/u/src".
            if (process.cwd.size() > 1 && process.cwd.back() == '/') process.cwd.pop_back();
            break;
        }
        // Every word after the first "resume", flags included, is joined with single spaces, and
        // processOf looks for the id among them as a whole word.
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (words[i] != "resume") continue;
            for (std::size_t j = i + 1; j < words.size(); ++j) {
                if (!process.resumeArguments.empty()) process.resumeArguments += ' ';
                process.resumeArguments += words[j];
            }
            break;
        }
        processes.push_back(std::move(process));
    }
    return CodexFrontEndProcesses(std::move(processes));
}

std::optional<int64_t> CodexFrontEndProcesses::processOf(std::string_view threadID, std::string_view cwd) const {
    if (threadID.empty()) return std::nullopt;
    // `codex resume ID` names its thread.
    std::optional<int64_t> resumer;
    int resumers = 0;
    for (const Process& process : processes_) {
        if (!process.frontEnd || process.resumeArguments.empty()) continue;
        if (hasWord(wordsOf(process.resumeArguments), threadID)) {
            resumer = process.pid;
            ++resumers;
        }
    }
    if (resumers == 1) return resumer;
    // Two front ends resuming the same id leave the thread unnamed, and the folder fallback is not
    // tried.
    if (resumers > 1) return std::nullopt;

    const std::optional<Date> createdAt = threadCreatedAt(threadID);
    if (!createdAt || cwd.empty()) return std::nullopt;
    const Process* only = nullptr;
    int contenders = 0;
    for (const Process& process : processes_) {
        if (process.cwd != cwd) continue;
        // With a thread created at 1000.0, a front end started at 1001.5 still counts, since it is
        // within startTolerance, but one started at 1003.0 does not. App servers have no start
        // time, so they always count.
        if (process.frontEnd && process.startedAt && *process.startedAt > *createdAt + startTolerance) continue;
        only = &process;
        ++contenders;
    }
    // A lone contender that is an app server, or more than one contender, gives no answer.
    if (contenders == 1 && only->frontEnd) return only->pid;
    return std::nullopt;
}

bool CodexFrontEndProcesses::isDaemon(std::string_view command) {
    const std::vector<std::string_view> words = wordsOf(command);
    return hasWord(words, "app-server") && hasWord(words, "--managed-daemon");
}

std::optional<Date> CodexFrontEndProcesses::threadCreatedAt(std::string_view id) {
    // xxxxxxxx-xxxx-7xxx-Vxxx-xxxxxxxxxxxx, V one of 8, 9, a, b.
    if (id.size() != 36) return std::nullopt;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : hexDigit(id[i]) < 0) return std::nullopt;
    }
    if (id[14] != '7') return std::nullopt;
    const int variant = hexDigit(id[19]);
    if (variant < 8 || variant > 11) return std::nullopt;
    uint64_t milliseconds = 0;
    // The 12 hex digits before the third dash (positions 0–7 and 9–12) form the 48-bit millisecond
    // count. For example, "00000001-0000-…" gives 0x10000, which is 65536 ms, or 65.536 s.
    for (std::size_t i = 0; i < 13; ++i) {
        if (i == 8) continue;
        milliseconds = milliseconds * 16 + static_cast<uint64_t>(hexDigit(id[i]));
    }
    if (milliseconds == 0) return std::nullopt;
    return static_cast<Date>(milliseconds) / 1000.0;
}

std::optional<Date> CodexFrontEndProcesses::systemStartDate(int64_t pid) {
    const std::optional<uint64_t> ticks = ProcessResourceSampler::startTicks(pid);
    if (!ticks) return std::nullopt;
    return dateOfStartTicks(*ticks);
}

std::optional<Date> CodexFrontEndProcesses::dateOfStartTicks(uint64_t ticks) {
    static const long ticksPerSecond = [] {
        // If sysconf fails, the tick rate falls back to 100 per second.
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100;
    }();
    // Start ticks count from boot on the boot-time clock (suspended time included).
    timespec now{};
    timespec sinceBoot{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0)
        return std::nullopt;
    // For example, with a wall clock of 1000.0 s and 200.0 s since boot, the machine booted at
    // 800.0, so a start of 500 ticks at 100 per second maps to 805.0.
    const Date bootedAt = seconds(now) - seconds(sinceBoot);
    return bootedAt + static_cast<double>(ticks) / static_cast<double>(ticksPerSecond);
}

} // namespace brindleaf
