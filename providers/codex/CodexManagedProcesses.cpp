// The session index and the managed chat-process list, and the resource usage
// of a session's processes.
#include "providers/codex/CodexStatusProvider.hpp"

#include "core/FileStat.hpp"
#include "core/ProcessTree.hpp"
#include "core/SafeFileReader.hpp"
#include "core/TolerantJSON.hpp"
#include "providers/codex/CodexText.hpp"

#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

namespace brindleaf {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// The home as configured and, where links lead elsewhere, as the file system
// resolves it: Codex may name its rollouts either way.
std::vector<std::string> homeSpellings(const std::string& codexHome) {
    // Normalizing collapses doubled slashes and "." parts, and the loop then strips trailing
    // slashes while keeping a lone "/". For example, "/home/u/.codex/" becomes "/home/u/.codex",
    // and "/" stays "/".
    const auto withoutSlash = [](std::filesystem::path path) {
        std::string text = path.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/') text.pop_back();
        return text;
    };
    std::vector<std::string> homes{withoutSlash(codexHome)};
    std::error_code error;
    // If the home does not exist or cannot be resolved, the error is set and only the configured
    // spelling is returned. If it resolves to that same text, it is not added a second time.
    const std::filesystem::path resolved = std::filesystem::canonical(codexHome, error);
    if (!error && withoutSlash(resolved) != homes.front()) homes.push_back(withoutSlash(resolved));
    return homes;
}

} // namespace

namespace codex {

// The exclusion is checked first, so a command containing both "DurazEdo.app" and a Codex path is
// not counted. Every test is a substring match anywhere in the joined command line, arguments
// included.
bool isCodexAppProcess(std::string_view command) {
    if (contains(command, "DurazEdo.app")) return false;
    if (contains(command, "/Applications/Codex.app/")) return true;
    if (contains(command, "/.vscode/extensions/openai.chatgpt-") && contains(command, "/codex app-server")) return true;
    if (contains(command, "/.codex/plugins/")) return true;
    if (contains(command, "/.codex/computer-use/")) return true;
    return false;
}

// The space form is tried before the "=" form, and the first flag found decides the result. The
// leading space means the flag only matches after an earlier word, such as the executable.
bool namesRolloutOutside(std::string_view command, const std::vector<std::string>& homes) {
    // The arguments are joined by spaces: the path runs to the end of the
    // line, which only its start is compared against.
    for (std::string_view flag : {" --rollout ", " --rollout="}) {
        const std::size_t at = command.find(flag);
        if (at == std::string_view::npos) continue;
        // This view runs to the end of the command, later arguments included, so only its prefix
        // is meaningful.
        const std::string_view path = command.substr(at + flag.size());
        return std::none_of(homes.begin(), homes.end(), [&](const std::string& home) {
            // A root home contains every absolute path.
            if (home == "/") return path.starts_with('/');
            // The '/' right after the home keeps "/h/.codex2/x" from counting as inside
            // "/h/.codex". A path equal to the home itself counts as outside.
            return path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/';
        });
    }
    // A command with neither flag gives false, so the caller keeps the process.
    return false;
}

} // namespace codex

CodexStatusProvider::SessionIndex CodexStatusProvider::parseSessionIndex(const std::string& path) {
    SessionIndex index;
    // When readSmallFile yields no contents, the result is an empty index.
    auto contents = SafeFileReader::readSmallFile(path, sessionIndexByteLimit);
    if (!contents) return index;
    // One padded copy: every line is parsed in place, the bytes after it serving as padding.
    const simdjson::padded_string text(*contents);
    simdjson::dom::parser parser;
    // Lines are checked one by one, so bytes that are not UTF-8 cost only their own line.
    for (std::string_view line : codex::splitLines(std::string_view(text.data(), text.size()))) {
        element root;
        // A line that fails to parse is skipped on its own, and the rest of the file is still
        // read.
        if (TolerantJSON::parse(parser, line.data(), line.size(), true).get(root) != simdjson::SUCCESS) continue;
        if (root.type() != element_type::OBJECT) continue;
        element id;
        element name;
        // Entries without a string "id" or a string "thread_name" are ignored.
        if (root["id"].get(id) != simdjson::SUCCESS || id.type() != element_type::STRING) continue;
        if (root["thread_name"].get(name) != simdjson::SUCCESS || name.type() != element_type::STRING) continue;
        const std::string_view idText = id.get_string().value_unsafe();
        // An empty id would collide across lines and identify no thread, so it is dropped.
        if (idText.empty()) continue;
        // insert_or_assign makes a later line for the same id replace an earlier one, so the last
        // name in the file wins.
        index.insert_or_assign(std::string(idText), std::string(name.get_string().value_unsafe()));
    }
    return index;
}

std::vector<CodexManagedProcess> CodexStatusProvider::loadManagedProcesses(const std::string& path) {
    auto contents = SafeFileReader::readSmallFile(path, managedProcessByteLimit);
    if (!contents) return {};
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(*contents);
    element root;
    if (TolerantJSON::parse(parser, padded).get(root) != simdjson::SUCCESS) return {};
    if (root.type() != element_type::ARRAY) return {};
    simdjson::dom::array array;
    if (root.get_array().get(array) != simdjson::SUCCESS) return {};
    // Shape is checked all-or-nothing: a single non-object element discards the whole list.
    for (element entry : array)
        if (entry.type() != element_type::OBJECT) return {};
    std::vector<CodexManagedProcess> processes;
    for (element entry : array) {
        // Unlike the shape check above, an object that fromEntry rejects drops only that entry.
        if (auto process = CodexManagedProcess::fromEntry(entry)) processes.push_back(std::move(*process));
    }
    return processes;
}

CodexStatusProvider::ManagedProcessesByConversation CodexStatusProvider::groupManagedProcesses(
    const std::vector<CodexManagedProcess>& processes) {
    ManagedProcessesByConversation grouped;
    // operator[] creates each conversation's vector on first use. Processes keep their file order
    // within a conversation.
    for (const auto& process : processes) grouped[process.conversationID].push_back(process);
    return grouped;
}

std::shared_ptr<const CodexStatusProvider::SessionIndex> CodexStatusProvider::sessionIndex() {
    // The refresh comes first so that the stat passed on reflects the file as it is now.
    fileStat_.refresh();
    return sessionIndex(fileStat_.info(sessionIndexPath()));
}

std::shared_ptr<const CodexStatusProvider::SessionIndex> CodexStatusProvider::sessionIndex(
    std::optional<FileStat::Info> info) {
    // Never destroyed: a scan still running while the process exits may hand it out.
    static const auto& none = *new std::shared_ptr<const SessionIndex>(std::make_shared<const SessionIndex>());
    // No stat info gives the shared empty index without touching the file.
    if (!info) return none;
    const std::string path = sessionIndexPath();
    // Shared, so that an unchanged index costs no copy.
    return sessionIndexCache_.value(path, std::string(), info,
                                    [&] { return std::make_shared<const SessionIndex>(parseSessionIndex(path)); });
}

// This follows the same pattern as sessionIndex(info): no info gives a shared empty list,
// otherwise the list comes through the cache keyed by the path and the stat.
CodexStatusProvider::ManagedProcessList CodexStatusProvider::managedProcessList(std::optional<FileStat::Info> info) {
    static const ManagedProcessList none = std::make_shared<const std::vector<CodexManagedProcess>>();
    if (!info) return none;
    const std::string path = managedProcessPath();
    return managedProcessCache_.value(path, std::string(), info, [&] {
        return std::make_shared<const std::vector<CodexManagedProcess>>(loadManagedProcesses(path));
    });
}

std::vector<CodexManagedProcess> CodexStatusProvider::managedProcesses() {
    fileStat_.refresh();
    // The caller gets its own copy of the cached list.
    return *managedProcessList(fileStat_.info(managedProcessPath()));
}

std::shared_ptr<const CodexStatusProvider::ProcessIndex> CodexStatusProvider::processIndex(ProcessSampleList samples) {
    // This does not refresh fileStat_, so it sees the stats of the last refresh (the one at the
    // start of the scan). The list is fetched outside the lock.
    ManagedProcessList managedList = managedProcessList(fileStat_.info(managedProcessPath()));
    {
        std::lock_guard<std::mutex> guard(processIndexLock_);
        // The cached list stays referenced, so an equal pointer is the same unchanged list.
        if (processIndex_ && processIndex_->managedList == managedList && processIndex_->samples.sameAs(samples))
            return processIndex_;
    }
    // Building happens outside the lock, so two concurrent callers may both build. Each returns
    // its own index, and the later store replaces the earlier one.
    auto index = std::make_shared<ProcessIndex>();
    index->samples = std::move(samples);
    index->managed = groupManagedProcesses(*managedList);
    index->managedList = std::move(managedList);
    // The view is built last because it refers to index->samples and index->managed. Those members
    // do not move, since the ProcessIndex lives on the heap behind the shared_ptr.
    index->view.emplace(index->samples, index->managed, config_.codexHome);
    std::shared_ptr<const ProcessIndex> built = std::move(index);
    std::lock_guard<std::mutex> guard(processIndexLock_);
    processIndex_ = built;
    return built;
}

CodexStatusProvider::ProcessView::ProcessView(const std::vector<ProcessResourceSample>& samples,
                                              const ManagedProcessesByConversation& managed,
                                              const std::string& codexHome)
    : samples_(samples), managed_(managed) {
    // With no samples, the tree stays default, no process is live and appUsage_ stays empty.
    if (samples.empty()) return;
    tree_ = ProcessTree(samples);
    live_.reserve(samples.size());
    std::set<int64_t> appRoots;
    std::optional<std::vector<std::string>> homes;
    for (const auto& sample : samples) {
        live_.insert(sample.pid);
        if (codex::isCodexAppProcess(sample.command)) {
            if (!codexHome.empty()) {
                // Home spellings are resolved lazily, only once the first app process turns up.
                if (!homes) homes = homeSpellings(codexHome);
                // The pid was already added to live_ above, so an excluded process still counts as
                // live. It just is not an app root.
                if (codex::namesRolloutOutside(sample.command, *homes)) continue;
            }
            // These are pointers into samples, so they stay valid only as long as that vector
            // does.
            appProcesses_.push_back(&sample);
            appRoots.insert(sample.pid);
        }
    }
    if (!appRoots.empty()) appUsage_ = tree_.resourceUsage(appRoots);
}

std::set<int64_t> CodexStatusProvider::sessionRootPIDs(const CodexCandidate& candidate, const ProcessView& processes) {
    // App processes take precedence. The terminal front end is looked up only when no app process
    // is found.
    std::set<int64_t> roots = appRootPIDs(candidate, processes);
    // A thread of the interactive Codex: the terminal's process, when it can be told.
    if (roots.empty())
        if (auto pid = processes.frontEnds().processOf(candidate.id, candidate.cwd)) roots.insert(*pid);
    return roots;
}

std::set<int64_t> CodexStatusProvider::appRootPIDs(const CodexCandidate& candidate, const ProcessView& processes) {
    return processes.appRootsOnce(candidate, [&] {
        std::set<int64_t> roots;
        if (auto found = processes.managed().find(candidate.id); found != processes.managed().end()) {
            for (const auto& process : found->second) {
                // A managed process counts only if its OS pid appears in this sampling, so exited
                // pids listed in the file are ignored.
                if (process.osPID && processes.isLive(*process.osPID)) roots.insert(*process.osPID);
            }
        }
        // An empty rollout path is treated as absent, because searching for an empty needle would
        // match every command.
        const bool hasRollout = candidate.rolloutPath && !candidate.rolloutPath->empty();
        for (const ProcessResourceSample* sample : processes.appProcesses()) {
            // The match is a plain substring search of the id or rollout path within the whole
            // command line.
            if (contains(sample->command, candidate.id) ||
                (hasRollout && contains(sample->command, *candidate.rolloutPath)))
                roots.insert(sample->pid);
        }
        return roots;
    });
}

std::set<int64_t> CodexStatusProvider::sessionRootPIDs(const CodexCandidate& candidate,
                                                       const std::vector<ProcessResourceSample>& samples,
                                                       const ManagedProcessesByConversation& managed) {
    // The throwaway view has an empty home, so no app process is filtered out, and its memo lasts
    // only for this call.
    return sessionRootPIDs(candidate, ProcessView(samples, managed, {}));
}

std::optional<SessionResourceUsage> CodexStatusProvider::codexAppResourceUsage(
    const std::vector<ProcessResourceSample>& samples) {
    static const ManagedProcessesByConversation none;
    // The empty managed map means only command lines decide which processes are app processes.
    return ProcessView(samples, none, {}).appUsage();
}

std::optional<SessionResourceUsage> CodexStatusProvider::sessionResourceUsage(const CodexCandidate& candidate,
                                                                              const ProcessView& processes) {
    // An empty sampling returns nothing before the memo is consulted.
    if (processes.samples().empty()) return std::nullopt;
    return processes.usageOnce(candidate, [&] { return computeSessionResourceUsage(candidate, processes); });
}

std::optional<SessionResourceUsage> CodexStatusProvider::computeSessionResourceUsage(const CodexCandidate& candidate,
                                                                                     const ProcessView& processes) {
    const std::set<int64_t> roots = sessionRootPIDs(candidate, processes);
    if (!roots.empty()) {
        // When no roots are found, or the tree reports no usage for them, the summed usage of all
        // app processes is used instead. That is itself empty if there are no app processes.
        if (auto usage = processes.tree().resourceUsage(roots)) return usage;
    }
    return processes.appUsage();
}

std::optional<SessionResourceUsage> CodexStatusProvider::sessionResourceUsage(
    const CodexCandidate& candidate, const std::vector<ProcessResourceSample>& samples,
    const ManagedProcessesByConversation& managed) {
    // As with sessionRootPIDs above, a temporary view with an empty home, memoized only for this
    // call.
    return sessionResourceUsage(candidate, ProcessView(samples, managed, {}));
}

} // namespace brindleaf
