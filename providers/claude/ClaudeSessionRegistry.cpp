// The engines' session registry ("<claude home>/sessions/<pid>.json").
#include "core/ProcessResourceSampler.hpp"
#include "core/SafeFileReader.hpp"
#include "providers/claude/ClaudeStatusProvider.hpp"

#include <chrono>
#include <thread>
#include <unordered_set>

namespace brindleaf {

namespace {

// The engine rewrites its file in place (the new text over the old, then the
// file is cut to the new length), so a read in between sees the new text
// followed by the end of the old one. Such a read is tried again a little later.
constexpr int registryReadTries = 3;
constexpr std::chrono::milliseconds registryRetryPause{4}; // doubled after each try

bool isRegistryFileName(std::string_view name) { return name.size() >= 5 && name.substr(name.size() - 5) == ".json"; }

} // namespace

std::optional<ClaudeSessionRegistryEntry> ClaudeStatusProvider::readRegistryFile(const std::string& path) {
    auto pause = registryRetryPause;
    for (int attempt = 1;; ++attempt) {
        const auto contents = SafeFileReader::readSmallFile(path, SafeFileReader::smallFileLimit);
        if (!contents) return std::nullopt; // gone or unreadable: there is nothing to read
        if (auto entry = ClaudeSessionRegistryEntry::parse(*contents)) {
            std::lock_guard<std::mutex> guard(lastGoodRegistryLock_);
            lastGoodRegistryEntries_.insert_or_assign(path, *entry);
            return entry;
        }
        if (attempt == registryReadTries) break;
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
    // Still not whole: what the file said last stands.
    std::lock_guard<std::mutex> guard(lastGoodRegistryLock_);
    if (auto it = lastGoodRegistryEntries_.find(path); it != lastGoodRegistryEntries_.end()) return it->second;
    return std::nullopt;
}

std::map<int64_t, std::string> ClaudeStatusProvider::readSessionPIDs(const std::string& folder) {
    watched_.refresh();
    return *checkedRegistry(registryEntries(folder))->pids;
}

std::shared_ptr<const ClaudeStatusProvider::RegistryEntries> ClaudeStatusProvider::registryEntries(
    const std::string& folder) {
    // Never destroyed: a scan still running while the process exits may hand it out.
    static const auto& none = *new std::shared_ptr<const RegistryEntries>(std::make_shared<const RegistryEntries>());
    // Nothing the registry was made from can have changed while the watched
    // answers it came from stay as they were.
    const uint64_t changes = watched_.answerChanges();
    {
        std::lock_guard<std::mutex> guard(registryLock_);
        if (cachedRegistry_ && cachedRegistry_->folder == folder && cachedRegistry_->fromMemoryAt == changes)
            return cachedRegistry_->registry;
    }
    const uint64_t calls = watched_.fileSystemCalls();
    const auto entries = watched_.entries(folder);
    if (!entries) return none;
    // The state of every ".json" entry; while the listing and all of them are
    // as last time, so is the registry.
    std::vector<std::optional<FileStat::Info>> files;
    files.reserve(entries->size());
    std::string path;
    path.reserve(folder.size() + 32);
    path.append(folder).append(1, '/');
    const size_t nameOffset = path.size();
    for (const auto& entry : *entries) {
        if (!isRegistryFileName(entry.name)) continue;
        path.resize(nameOffset);
        path.append(entry.name);
        files.push_back(watched_.info(path));
    }
    std::optional<uint64_t> fromMemoryAt;
    if (watched_.fileSystemCalls() == calls && watched_.answerChanges() == changes) fromMemoryAt = changes;
    {
        std::lock_guard<std::mutex> guard(registryLock_);
        if (cachedRegistry_ && cachedRegistry_->folder == folder &&
            (cachedRegistry_->entries == entries || *cachedRegistry_->entries == *entries) &&
            cachedRegistry_->files == files) {
            cachedRegistry_->fromMemoryAt = fromMemoryAt;
            return cachedRegistry_->registry;
        }
    }
    auto registry = std::make_shared<RegistryEntries>();
    std::unordered_set<std::string> listed;
    size_t fileIndex = 0;
    for (const auto& entry : *entries) {
        if (!isRegistryFileName(entry.name)) continue;
        const auto& info = files[fileIndex++];
        if (!info) continue; // gone: nothing to read
        path.resize(nameOffset);
        path.append(entry.name);
        listed.insert(path);
        // Unchanged registry files are not read again.
        auto parsed = registryCache_.value(path, std::string(), info, [&] { return readRegistryFile(path); });
        if (parsed) registry->push_back(std::move(*parsed));
    }
    {
        std::lock_guard<std::mutex> guard(lastGoodRegistryLock_);
        std::erase_if(lastGoodRegistryEntries_, [&](const auto& item) { return !listed.count(item.first); });
    }
    std::shared_ptr<const RegistryEntries> result = std::move(registry);
    std::lock_guard<std::mutex> guard(registryLock_);
    cachedRegistry_ = CachedRegistry{folder, entries, std::move(files), result, fromMemoryAt};
    return result;
}

std::shared_ptr<const ClaudeStatusProvider::CheckedRegistry> ClaudeStatusProvider::checkedRegistry(
    const std::shared_ptr<const RegistryEntries>& entriesPointer) {
    const RegistryEntries& entries = *entriesPointer;
    // A file counts for its engine only while the process with its pid is
    // the one that wrote it: started at the time the file names. The start
    // time is read afresh, as a pid can be taken again within seconds.
    std::vector<std::optional<uint64_t>> starts;
    starts.reserve(entries.size());
    for (const ClaudeSessionRegistryEntry& entry : entries)
        starts.push_back(ProcessResourceSampler::startTicks(entry.pid));
    {
        // The same files with the same processes behind them: the same verdicts.
        std::lock_guard<std::mutex> guard(registryLock_);
        if (cachedCheck_ && cachedCheck_->entries == entriesPointer && cachedCheck_->starts == starts)
            return cachedCheck_->checked;
    }
    auto pids = std::make_shared<Registry>();
    auto checkedPointer = std::make_shared<CheckedRegistry>();
    CheckedRegistry& checked = *checkedPointer;
    std::set<std::string> running;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ClaudeSessionRegistryEntry& entry = entries[i];
        const std::optional<uint64_t>& ticks = starts[i];
        std::optional<bool> sameProcess;
        if (entry.procStart && ticks) sameProcess = *ticks == *entry.procStart;
        // An engine killed (or ended) leaves its file behind.
        (!ticks || sameProcess == std::optional<bool>(false) ? checked.ended : running).insert(entry.sessionID);
        if (sameProcess == std::optional<bool>(false)) continue; // the pid belongs to another process now
        (*pids)[entry.pid] = entry.sessionID;
        if (!sameProcess || !entry.status) continue;
        auto [it, added] = checked.live.try_emplace(entry.sessionID, entry);
        const auto changedAt = [](const ClaudeSessionRegistryEntry& e) {
            return e.statusUpdatedAt ? e.statusUpdatedAt : e.updatedAt;
        };
        if (!added && changedAt(entry) > changedAt(it->second)) it->second = entry;
    }
    for (const std::string& sessionID : running) checked.ended.erase(sessionID);
    std::lock_guard<std::mutex> guard(registryLock_);
    // The same pids as last time are handed out as the same map, so that the
    // liveness index built from it is reused.
    if (lastEnginePIDs_ && *lastEnginePIDs_ == *pids) {
        checked.pids = lastEnginePIDs_;
    } else {
        lastEnginePIDs_ = std::move(pids);
        checked.pids = lastEnginePIDs_;
    }
    std::shared_ptr<const CheckedRegistry> result = std::move(checkedPointer);
    cachedCheck_ = CachedCheck{entriesPointer, std::move(starts), result};
    return result;
}

} // namespace brindleaf
