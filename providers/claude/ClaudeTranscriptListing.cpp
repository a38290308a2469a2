// The transcript listing with its folder-signature cache, the analysis cache,
// the liveness index cache and the claim set of ClaudeStatusProvider.
#include "core/FileStat.hpp"
#include "providers/claude/ClaudeFolderStat.hpp"
#include "providers/claude/ClaudeStatusProvider.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace brindleaf {

namespace {

// True when `text` ends with `suffix`; the size test comes first so the compare offset stays in
// range, e.g. "a.jsonl" against ".jsonl" compares from offset 1, and an empty suffix matches any
// text.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The sort is stable, so files with equal modification times keep the order in which the walk
// found them.
void sortNewestFirst(std::vector<ClaudeTranscriptFile>& files) {
    std::stable_sort(files.begin(), files.end(), [](const ClaudeTranscriptFile& a, const ClaudeTranscriptFile& b) {
        return a.modifiedAt > b.modifiedAt;
    });
}

// A limit of zero or below still lists one file, e.g. 0 gives 1 and 25 gives 25.
size_t listingLimit(int64_t transcriptLimit) { return transcriptLimit < 1 ? 1 : static_cast<size_t>(transcriptLimit); }

// Keeps the first `count` entries; a shorter list comes back whole.
std::vector<ClaudeTranscriptFile> firstFiles(std::vector<ClaudeTranscriptFile> files, size_t count) {
    if (files.size() > count) files.resize(count);
    return files;
}

} // namespace

// With no listing maps, every folder is read afresh and nothing is stored for later walks.
std::vector<ClaudeTranscriptFile> ClaudeStatusProvider::findTranscriptFiles(const std::string& root) {
    return walkTranscriptFiles(root, nullptr, nullptr);
}

namespace {

// An open folder whose entries are examined relative to it; closed when the
// last folder below it that is still to be read has been opened.
struct OpenFolder {
    // -1 stands for no descriptor; copying is deleted so each descriptor is closed once, by the
    // last PendingFolder or walk step holding the shared pointer.
    int fd = -1;
    explicit OpenFolder(int descriptor) : fd(descriptor) {}
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder() {
        if (fd >= 0) ::close(fd);
    }
};

// `parent` keeps the containing folder open so the folder can be opened by its own name relative
// to it with openat, rather than by its full path.
struct PendingFolder {
    std::string path;
    std::shared_ptr<OpenFolder> parent; // absent for the root
    size_t nameOffset = 0;              // where the folder's own name starts in `path`
};

// E.g. tv_sec 10 and tv_nsec 500000000 give 10.5.
double seconds(const timespec& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

// Device and inode catch a folder replaced at the same path; both times are compared to the
// nanosecond, so any difference forces a fresh read.
bool sameFolderState(const ClaudeStatusProvider::FolderListing& listing, const struct stat& st) {
    return listing.device == static_cast<uint64_t>(st.st_dev) && listing.inode == static_cast<uint64_t>(st.st_ino) &&
           listing.modifiedSeconds == st.st_mtim.tv_sec && listing.modifiedNanoseconds == st.st_mtim.tv_nsec &&
           listing.changedSeconds == st.st_ctim.tv_sec && listing.changedNanoseconds == st.st_ctim.tv_nsec;
}

} // namespace

// Depth-first with an explicit stack, so the order of `files` depends on the stack and is only
// fixed by the final sort. Listings are reused and stored only when both `previous` and `next` are
// given; listings used are moved from `previous` to `next`, so what is left in `previous` belongs
// to folders not met.
std::vector<ClaudeTranscriptFile> ClaudeStatusProvider::walkTranscriptFiles(const std::string& root,
                                                                            FolderListings* previous,
                                                                            FolderListings* next) {
    // O_DIRECTORY makes the open fail for anything that is not a folder; O_CLOEXEC keeps the
    // descriptor out of child processes.
    constexpr int folderFlags = O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC;
    std::vector<ClaudeTranscriptFile> files;
    std::vector<PendingFolder> folders;
    folders.push_back(PendingFolder{root, nullptr, 0});
    std::vector<FolderListing::Entry> fresh;
    while (!folders.empty()) {
        PendingFolder pending = std::move(folders.back());
        folders.pop_back();
        const std::string& folder = pending.path;
        // A subfolder is opened by the part of its path after `nameOffset`, relative to its
        // parent's descriptor; the root is opened by its whole path.
        const int fd = pending.parent ? ::openat(pending.parent->fd, folder.c_str() + pending.nameOffset, folderFlags)
                                      : ::open(folder.c_str(), folderFlags);
        // Dropping the parent reference here lets the parent's descriptor close as soon as its
        // last pending subfolder has been opened, which bounds the number of open descriptors.
        pending.parent.reset();
        // A folder that vanished or cannot be opened is skipped with everything below it.
        if (fd < 0) continue;
        auto self = std::make_shared<OpenFolder>(fd);

        // A folder whose modification and change times (and identity) are
        // those of its last listing still has the same entries: adding,
        // removing or renaming an entry changes both.
        struct stat folderStat {};
        // A failing fstat is treated like having no maps: the folder is listed and its listing not
        // stored.
        const bool statted = previous && next && ::fstat(fd, &folderStat) == 0;
        const std::vector<FolderListing::Entry>* entries = nullptr;
        if (statted) {
            if (auto it = previous->find(folder); it != previous->end() && sameFolderState(it->second, folderStat)) {
                // The listing is moved, not copied, and erased from `previous`, so it cannot be
                // matched twice.
                auto stored = next->insert_or_assign(folder, std::move(it->second)).first;
                previous->erase(it);
                entries = &stored->second.entries;
            }
        }
        if (!entries) {
            // Taken before reading so the settle test below measures from the start of the
            // listing.
            const Date listedAt = currentDate();
            fresh.clear();
            // A duplicate is handed to fdopendir because closedir closes the descriptor it owns,
            // while `fd` must stay open for fstatat, infoAt and the subfolders' openat.
            const int listingFD = ::dup(fd);
            DIR* dir = listingFD < 0 ? nullptr : ::fdopendir(listingFD);
            if (!dir) {
                // When fdopendir fails the duplicate is still ours to close.
                if (listingFD >= 0) ::close(listingFD);
                continue;
            }
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view name(entry->d_name);
                // Skips ".", ".." and every other name starting with a dot.
                if (name.empty() || name.front() == '.') continue;
                unsigned char type = entry->d_type;
                // Some file systems report no type; lstat-like fstatat decides, so a symbolic link
                // is never taken for a folder or file and is dropped.
                if (type == DT_UNKNOWN) {
                    struct stat st;
                    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
                }
                // Only folders and regular files ending in ".jsonl" are kept; every other entry is
                // left out of the listing.
                if (type == DT_DIR) {
                    fresh.push_back(FolderListing::Entry{std::string(name), true});
                } else if (type == DT_REG && endsWith(name, ".jsonl")) {
                    fresh.push_back(FolderListing::Entry{std::string(name), false});
                }
            }
            ::closedir(dir);
            // A listing taken within the timestamp tick of the folder's last
            // change could miss a change made in that same tick: not kept.
            if (statted && listedAt - std::max(seconds(folderStat.st_mtim), seconds(folderStat.st_ctim)) >=
                               folderListingSettleTime) {
                // Stored with the stat taken before reading, so a change made during the listing
                // alters the times and forces a fresh read next walk.
                auto stored = next->insert_or_assign(
                    folder,
                    FolderListing{static_cast<uint64_t>(folderStat.st_dev), static_cast<uint64_t>(folderStat.st_ino),
                                  static_cast<int64_t>(folderStat.st_mtim.tv_sec),
                                  static_cast<int64_t>(folderStat.st_mtim.tv_nsec),
                                  static_cast<int64_t>(folderStat.st_ctim.tv_sec),
                                  static_cast<int64_t>(folderStat.st_ctim.tv_nsec), std::move(fresh)});
                entries = &stored.first->second.entries;
                // Gives `fresh` a definite empty state after its contents were moved into the map.
                fresh = {};
            } else {
                // A listing too close to the folder's last change is used for this walk only and
                // read again next time.
                entries = &fresh;
            }
        }

        // Each path is folder + "/" + name; a subfolder's name starts at folder.size() + 1, which
        // is the offset its openat uses.
        for (const auto& entry : *entries) {
            std::string path;
            path.reserve(folder.size() + 1 + entry.name.size());
            path.append(folder).append(1, '/').append(entry.name);
            if (entry.isFolder) {
                folders.push_back(PendingFolder{std::move(path), self, folder.size() + 1});
            } else if (auto info = claudefolder::infoAt(fd, entry.name.c_str())) {
                files.push_back(ClaudeTranscriptFile{std::move(path), info->modifiedAt, info});
            }
        }
    }
    // Newest first, as every later stage of listing expects.
    sortNewestFirst(files);
    return files;
}

std::vector<ClaudeTranscriptFile> ClaudeStatusProvider::walkWithFolderListings(const std::string& root) {
    // Folders unchanged since the last walk are not listed again; folders no
    // longer met are forgotten. A concurrent walk finds no listings and reads
    // every folder.
    FolderListings previous;
    {
        // Taking the map out leaves it empty while this walk runs, and no lock is held during the
        // walk.
        std::lock_guard<std::mutex> guard(folderListingsLock_);
        previous.swap(folderListings_);
    }
    FolderListings next;
    std::vector<ClaudeTranscriptFile> walked = walkTranscriptFiles(root, &previous, &next);
    {
        std::lock_guard<std::mutex> guard(folderListingsLock_);
        // Whatever a concurrent walk stored meanwhile is swapped into `next` and discarded; the
        // walk that finishes last sets the map.
        folderListings_.swap(next);
    }
    return walked;
}

// Entries compare equal when both point to the same list, both are absent, or both lists hold
// equal contents.
bool ClaudeStatusProvider::ProjectFoldersState::operator==(const ProjectFoldersState& other) const {
    if (projectsModifiedAt != other.projectsModifiedAt || modifiedAt != other.modifiedAt) return false;
    if (entries == other.entries) return true;
    return entries && other.entries && *entries == *other.entries;
}

// Built only from the watched answers: the projects folder's time, its entries, and per non-hidden
// entry its modification time or absence, in entry order so comparison is positional. Without
// entries only the folder's time is set.
ClaudeStatusProvider::ProjectFoldersState ClaudeStatusProvider::projectFoldersState(const std::string& projectsPath) {
    ProjectFoldersState state;
    if (auto info = watched_.info(projectsPath)) state.projectsModifiedAt = info->modifiedAt;
    state.entries = watched_.entries(projectsPath);
    if (!state.entries) return state;
    state.modifiedAt.reserve(state.entries->size());
    std::string path;
    path.reserve(projectsPath.size() + 64);
    path.append(projectsPath).append(1, '/');
    const size_t nameOffset = path.size();
    for (const auto& entry : *state.entries) {
        if (entry.name.empty() || entry.name.front() == '.') continue;
        // One buffer is reused: cut back to "projectsPath/" and the entry name appended.
        path.resize(nameOffset);
        path.append(entry.name);
        const auto info = watched_.info(path);
        state.modifiedAt.push_back(info ? std::optional<Date>(info->modifiedAt) : std::nullopt);
    }
    return state;
}

std::vector<ClaudeTranscriptFile> ClaudeStatusProvider::listTranscripts(const std::string& projectsPath) {
    // Refreshed first so the answers used below describe the current file system.
    watched_.refresh();
    return *listedTranscripts(projectsPath);
}

// Four outcomes: no interval means a walk each call; unchanged watched answers return the last
// list; an unchanged projects folder re-examines the cached files; otherwise a walk. Lists are
// shared pointers so callers can detect reuse by identity.
std::shared_ptr<const ClaudeStatusProvider::TranscriptList> ClaudeStatusProvider::listedTranscripts(
    const std::string& projectsPath) {
    const size_t limit = listingLimit(config_.transcriptLimit);
    const double interval = config_.transcriptRescanInterval;
    // An interval of zero or below never reads or writes the cached lists.
    if (interval <= 0) {
        return std::make_shared<const TranscriptList>(firstFiles(walkWithFolderListings(projectsPath), limit));
    }

    // While the watched answers the last list came from stay as they were,
    // examining them again would give that list again.
    const uint64_t changes = watched_.answerChanges();
    {
        std::lock_guard<std::mutex> guard(transcriptListLock_);
        // The fast path needs the last list to have been built purely from watched answers at the
        // same change count, for the same path, within the interval.
        if (lastListed_ && lastListedFromMemoryAt_ == changes && cachedTranscriptList_ &&
            cachedTranscriptList_->projectsPath == projectsPath &&
            monotonicSeconds() - cachedTranscriptList_->scannedAt < interval)
            return lastListed_;
    }
    // `fromMemoryAt` yields the change count only if nothing between here and its call reached the
    // file system or changed an answer; otherwise absent, which never matches a count, so the fast
    // path stays off.
    const uint64_t calls = watched_.fileSystemCalls();
    const auto fromMemoryAt = [&]() -> std::optional<uint64_t> {
        if (watched_.fileSystemCalls() == calls && watched_.answerChanges() == changes) return changes;
        return std::nullopt;
    };

    // While the projects folder and its entries look as they did at the last
    // walk, the files that walk found are examined again instead of walking.
    ProjectFoldersState folders = projectFoldersState(projectsPath);
    // Copied under the lock so the examination below runs without it.
    std::shared_ptr<const TranscriptList> reusable;
    std::shared_ptr<const TranscriptList> last;
    {
        std::lock_guard<std::mutex> guard(transcriptListLock_);
        if (cachedTranscriptList_ && cachedTranscriptList_->projectsPath == projectsPath &&
            cachedTranscriptList_->folders == folders &&
            monotonicSeconds() - cachedTranscriptList_->scannedAt < interval) {
            reusable = cachedTranscriptList_->files;
            last = lastListed_;
        }
    }
    if (reusable) {
        struct Present {
            size_t index;
            FileStat::Info info;
        };
        std::vector<Present> present;
        present.reserve(reusable->size());
        for (size_t i = 0; i < reusable->size(); ++i) {
            // Files the watched answers no longer know are dropped.
            if (auto info = watched_.info((*reusable)[i].path)) present.push_back(Present{i, *info});
        }
        std::stable_sort(present.begin(), present.end(),
                         [](const Present& a, const Present& b) { return a.info.modifiedAt > b.info.modifiedAt; });
        // Re-sorted by current times before cutting to the limit, so a file can move up or drop
        // out without a walk.
        if (present.size() > limit) present.resize(limit);
        // The same files in the same state as last time: the same list.
        bool same = last && last->size() == present.size();
        for (size_t i = 0; same && i < present.size(); ++i) {
            const ClaudeTranscriptFile& was = (*last)[i];
            same = was.info == present[i].info && was.modifiedAt == present[i].info.modifiedAt &&
                   was.path == (*reusable)[present[i].index].path;
        }
        const std::optional<uint64_t> remembered = fromMemoryAt();
        if (same) {
            std::lock_guard<std::mutex> guard(transcriptListLock_);
            // Another thread may have replaced the last list meanwhile; the count is then not
            // recorded for a list it did not come from.
            if (lastListed_ == last) lastListedFromMemoryAt_ = remembered;
            return last;
        }
        auto fresh = std::make_shared<TranscriptList>();
        fresh->reserve(present.size());
        for (const auto& file : present) {
            fresh->push_back(ClaudeTranscriptFile{(*reusable)[file.index].path, file.info.modifiedAt, file.info});
        }
        std::shared_ptr<const TranscriptList> result = std::move(fresh);
        std::lock_guard<std::mutex> guard(transcriptListLock_);
        lastListed_ = result;
        lastListedFromMemoryAt_ = remembered;
        return result;
    }

    std::vector<ClaudeTranscriptFile> walked = walkWithFolderListings(projectsPath);
    // The cache keeps 40 files beyond the limit, e.g. limit 20 keeps 60, so reuse passes can
    // replace files that vanish or fall behind.
    auto kept = std::make_shared<const TranscriptList>(firstFiles(walked, limit + 40));
    auto result = std::make_shared<const TranscriptList>(firstFiles(std::move(walked), limit));
    std::lock_guard<std::mutex> guard(transcriptListLock_);
    cachedTranscriptList_ = CachedTranscriptList{projectsPath, monotonicSeconds(), std::move(folders), std::move(kept)};
    // A walk that finds what the last scan listed keeps that list, and with it
    // everything derived from it.
    lastListedFromMemoryAt_.reset();
    // Returning the old pointer on equal contents keeps pointer-keyed caches such as analyzedItems
    // hitting.
    if (lastListed_ && *lastListed_ == *result) return lastListed_;
    lastListed_ = result;
    return result;
}

std::shared_ptr<const ClaudeStatusProvider::EngineLivenessIndex> ClaudeStatusProvider::engineIndexFor(
    const ProcessSampleList& samples, const std::shared_ptr<const Registry>& registry) {
    // Rebuilt only when the registry differs in identity and contents, or the samples are not the
    // same sampling.
    std::lock_guard<std::mutex> guard(engineIndexLock_);
    // A cached process table hands out the same samples until it is renewed;
    // a fresh sampling differs at least in its CPU figures.
    if (cachedEngineIndex_ &&
        (cachedEngineIndex_->registry == registry || *cachedEngineIndex_->registry == *registry) &&
        cachedEngineIndex_->samples.sameAs(samples)) {
        return cachedEngineIndex_->index;
    }
    auto index = std::make_shared<const EngineLivenessIndex>(EngineLivenessIndex::build(samples, *registry));
    cachedEngineIndex_ = CachedEngineIndex{samples, registry, index};
    return index;
}

ClaudeStatusProvider::AnalyzedTranscript ClaudeStatusProvider::analyzeTranscript(
    const ClaudeTranscriptFile& transcript) {
    // Details from the listing save a stat; otherwise the file is examined here.
    const std::optional<FileStat::Info> info = transcript.info ? transcript.info : FileStat::info(transcript.path);
    ClaudeTranscriptState state =
        analyzer_.cache().value(transcript.path, std::string(), info, [&] { return analyzer_.parse(transcript.path); });
    AnalyzedTranscript analyzed;
    // Without a timestamp in the tail, the file's modification time stands in.
    analyzed.lastActivity = state.lastEventAt.value_or(transcript.modifiedAt);
    analyzed.engineKey.projectDirectory = projectDirectoryName(transcript.path);
    // An empty cwd gives no key.
    if (state.cwd && !state.cwd->empty()) {
        analyzed.engineKey.transcriptCwd = EngineLivenessIndex::projectKey(*state.cwd);
    }
    analyzed.transcript = transcript;
    analyzed.state = std::move(state);
    return analyzed;
}

// E.g. "/p/proj/s.jsonl" gives "proj", and "/p/proj/s/subagents/a.jsonl" skips "s/subagents" and
// also gives "proj"; a path with no slash or a file directly under "/" gives nothing.
std::optional<std::string> ClaudeStatusProvider::projectDirectoryName(const std::string& transcriptPath) {
    std::string_view folder(transcriptPath);
    auto parent = [](std::string_view path) -> std::string_view {
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        const size_t slash = path.rfind('/');
        if (slash == std::string_view::npos) return std::string_view();
        return slash == 0 ? std::string_view("/") : path.substr(0, slash);
    };
    auto lastName = [](std::string_view path) -> std::string_view {
        if (path == "/") return path;
        const size_t slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    };
    folder = parent(folder);
    if (lastName(folder) == "subagents") folder = parent(parent(folder));
    const std::string_view name = lastName(folder);
    if (name.empty() || name == "/") return std::nullopt;
    return std::string(name);
}

namespace {

// The path without the extension of its last component.
std::string withoutExtension(const std::string& path) {
    // A dot that is the first character of the last name or lies in a folder name leaves the path
    // whole: "/a/b.jsonl" gives "/a/b", "/a/.x" and "/a.b/c" stay as they are.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2)) return path;
    return path.substr(0, dot);
}

} // namespace

std::shared_ptr<const ClaudeStatusProvider::ScanItem> ClaudeStatusProvider::makeScanItem(
    const ClaudeTranscriptFile& file) {
    auto item = std::make_shared<ScanItem>();
    item->analyzed = analyzeTranscript(file);
    item->sessionID = sessionIDOf(item->analyzed);
    item->isSubagent = isSubagentTranscript(file.path);
    // E.g. "/p/s/subagents/a.jsonl" gets "/p/s/subagents/a.meta.json".
    if (item->isSubagent) item->metaPath = withoutExtension(file.path) + ".meta.json";
    return item;
}

// The same list pointer returns the same items; otherwise items whose stored transcript equals the
// listed file are reused and the rest analyzed outside the lock.
std::shared_ptr<const ClaudeStatusProvider::ScanItems> ClaudeStatusProvider::analyzedItems(
    const std::shared_ptr<const TranscriptList>& files) {
    // An item stands while its file is listed with the same size and
    // modification time; only the items of the latest listing are kept.
    std::vector<std::shared_ptr<const ScanItem>> known(files->size());
    {
        std::lock_guard<std::mutex> guard(analysisLock_);
        if (analyzedFiles_ == files && analyzedItems_) return analyzedItems_;
        for (size_t i = 0; i < files->size(); ++i) {
            const ClaudeTranscriptFile& file = (*files)[i];
            // A file without details is never reused and, below, never indexed, so it is analyzed
            // again on each new listing.
            if (!file.info) continue;
            if (auto it = itemsByPath_.find(file.path);
                it != itemsByPath_.end() && it->second->analyzed.transcript == file) {
                known[i] = it->second;
            }
        }
    }
    for (size_t i = 0; i < files->size(); ++i) {
        if (!known[i]) known[i] = makeScanItem((*files)[i]);
    }
    auto items = std::make_shared<const ScanItems>(std::move(known));
    std::lock_guard<std::mutex> guard(analysisLock_);
    std::unordered_map<std::string, std::shared_ptr<const ScanItem>> byPath;
    byPath.reserve(items->size());
    for (const auto& item : *items) {
        if (item->analyzed.transcript.info) byPath.insert_or_assign(item->analyzed.transcript.path, item);
    }
    // The index is rebuilt from this listing alone, so items of files no longer listed are
    // released.
    itemsByPath_.swap(byPath);
    analyzedFiles_ = files;
    analyzedItems_ = items;
    return items;
}

// One flag per item, 1 for claimed. Nothing is claimed when the process snapshot is empty, or when
// engines were seen but none with a known folder.
std::vector<char> ClaudeStatusProvider::claimedItems(const ScanItems& items, const EngineLivenessIndex& index) {
    std::vector<char> claimed(items.size(), 0);
    if (index.snapshotEmpty || (index.sawEngineProcess && index.engineCwdCounts.empty())) return claimed;
    // Per project key with engines, in order of first appearance, its
    // transcripts; the engines there claim the ones with the latest activity.
    std::vector<std::pair<const std::string*, std::vector<size_t>>> groups;
    for (size_t i = 0; i < items.size(); ++i) {
        const ClaudeEngineKey& engineKey = items[i]->analyzed.engineKey;
        const std::string* key = nullptr;
        // The project folder name is preferred; the transcript's cwd key counts only when it
        // differs and has engines.
        if (engineKey.projectDirectory && index.engineCount(*engineKey.projectDirectory) > 0) {
            key = &*engineKey.projectDirectory;
        } else if (engineKey.transcriptCwd && engineKey.transcriptCwd != engineKey.projectDirectory &&
                   index.engineCount(*engineKey.transcriptCwd) > 0) {
            key = &*engineKey.transcriptCwd;
        }
        if (!key) continue;
        // Groups are few, so a linear search keeps them in order of first appearance.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return *g.first == *key; });
        if (group == groups.end()) group = groups.insert(groups.end(), {key, {}});
        group->second.push_back(i);
    }
    for (auto& [key, members] : groups) {
        // Stable, so on equal activity the listing order, newest file first, decides.
        std::stable_sort(members.begin(), members.end(), [&](size_t a, size_t b) {
            return items[a]->analyzed.lastActivity > items[b]->analyzed.lastActivity;
        });
        // E.g. three transcripts under a key with two engines: the two with the latest activity
        // are claimed.
        const size_t count = std::min(members.size(), static_cast<size_t>(index.engineCount(*key)));
        for (size_t i = 0; i < count; ++i) claimed[members[i]] = 1;
    }
    return claimed;
}

std::shared_ptr<const std::vector<size_t>> ClaudeStatusProvider::mainTranscripts(
    const std::shared_ptr<const ScanItems>& items) {
    {
        std::lock_guard<std::mutex> guard(analysisLock_);
        // Keyed by the items pointer, so a reused items list reuses its answer.
        if (cachedMainTranscripts_ && cachedMainTranscripts_->items == items) return cachedMainTranscripts_->mainOf;
    }
    // The main transcript of each session: the latest activity, the newer file on a tie.
    const ScanItems& list = *items;
    std::unordered_map<std::string_view, size_t> mainBySession;
    mainBySession.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i]->isSubagent) continue;
        auto [it, inserted] = mainBySession.try_emplace(list[i]->sessionID, i);
        // Only strictly later activity replaces the first-met transcript; since the list runs
        // newest file first, a tie keeps the newer file.
        if (!inserted && list[it->second]->analyzed.lastActivity < list[i]->analyzed.lastActivity) it->second = i;
    }
    // Every item, sub-agent transcripts included, gets its session's main index, or npos when the
    // session has no main transcript in the list.
    auto mainOf = std::make_shared<std::vector<size_t>>(list.size(), std::string::npos);
    for (size_t i = 0; i < list.size(); ++i) {
        if (auto it = mainBySession.find(list[i]->sessionID); it != mainBySession.end()) (*mainOf)[i] = it->second;
    }
    std::shared_ptr<const std::vector<size_t>> result = std::move(mainOf);
    std::lock_guard<std::mutex> guard(analysisLock_);
    cachedMainTranscripts_ = CachedMainTranscripts{items, result};
    return result;
}

std::shared_ptr<const std::vector<char>> ClaudeStatusProvider::claims(
    const std::shared_ptr<const ScanItems>& items, const std::shared_ptr<const EngineLivenessIndex>& index) {
    {
        std::lock_guard<std::mutex> guard(analysisLock_);
        // Reused only when both the items and the index are the very same objects.
        if (cachedClaims_ && cachedClaims_->items == items && cachedClaims_->index == index) {
            return cachedClaims_->claimed;
        }
    }
    auto claimed = std::make_shared<const std::vector<char>>(claimedItems(*items, *index));
    std::lock_guard<std::mutex> guard(analysisLock_);
    cachedClaims_ = CachedClaims{items, index, claimed};
    return claimed;
}

// Like makeScanItem for already analyzed transcripts, but without a metadata path.
ClaudeStatusProvider::ScanItems ClaudeStatusProvider::itemsOf(
    const std::vector<AnalyzedTranscript>& transcripts) const {
    ScanItems items;
    items.reserve(transcripts.size());
    for (const auto& transcript : transcripts) {
        auto item = std::make_shared<ScanItem>();
        item->analyzed = transcript;
        item->sessionID = sessionIDOf(transcript);
        item->isSubagent = isSubagentTranscript(transcript.transcript.path);
        items.push_back(std::move(item));
    }
    return items;
}

// Only the analysis is filled in, which is all claimedItems reads; duplicate paths collapse in the
// set.
std::set<std::string> ClaudeStatusProvider::engineClaimedTranscripts(const std::vector<AnalyzedTranscript>& transcripts,
                                                                     const EngineLivenessIndex& index) {
    std::set<std::string> claimed;
    ScanItems items;
    items.reserve(transcripts.size());
    for (const auto& transcript : transcripts) {
        auto item = std::make_shared<ScanItem>();
        item->analyzed = transcript;
        items.push_back(std::move(item));
    }
    const std::vector<char> flags = claimedItems(items, index);
    for (size_t i = 0; i < transcripts.size(); ++i) {
        if (flags[i]) claimed.insert(transcripts[i].transcript.path);
    }
    return claimed;
}

} // namespace brindleaf
