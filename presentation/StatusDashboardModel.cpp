/*
 * Holds the state the dashboard surfaces share and derives what they show, always from
 * displaySnapshot, so sample data and real data take the same path. Each change goes through
 * publish, which posts a step to the main queue instead of calling observers at once. Queued steps
 * hold self_ only weakly, so they do nothing once the model is gone. The settings observer turns a
 * change of sample data or of the enabled agents into displayedSettings. A manual refresh bumps
 * refreshGeneration_, and finishRefresh ends the spinner only for the newest generation,
 * spinnerLinger seconds later.
 */
#include "presentation/StatusDashboardModel.hpp"

#include "presentation/SampleStatusSnapshot.hpp"
#include "presentation/StatusFormatting.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace brindleaf {

namespace {

// Whole texts equal ignoring letter case.
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    // The byte loop suffices only when both texts are pure ASCII; a single byte of 0x80 or above
    // sends both texts to ICU case folding, where a match need not have equal byte lengths, so the
    // size check belongs to the ASCII path alone.
    bool ascii = true;
    for (unsigned char c : a)
        if (c >= 0x80) ascii = false;
    for (unsigned char c : b)
        if (c >= 0x80) ascii = false;
    if (ascii) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Only A to Z are lowered, so "Codex" and "CODEX" match, while "Codex" and "Codex "
            // already fail on size.
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }
    auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

} // namespace

// self_ is the one strong owner of a pointer to this model; publish and finishRefresh capture weak
// copies of it, and those copies expire when the model is destroyed.
StatusDashboardModel::StatusDashboardModel(MainQueue& mainQueue, AgentStatusSnapshot snapshot,
                                           std::shared_ptr<ProviderSettingsStore> settings,
                                           std::shared_ptr<FolderAccessQuery> folderAccess,
                                           ClearedStaleBaselines clearedStaleBaselines,
                                           std::vector<ProviderDescriptor> providers)
    : mainQueue_(mainQueue),
      snapshot_(std::move(snapshot)),
      clearedStaleBaselines_(std::move(clearedStaleBaselines)),
      providers_(std::move(providers)),
      settings_(std::move(settings)),
      folderAccess_(std::move(folderAccess)),
      self_(std::make_shared<StatusDashboardModel*>(this)) {
    // Captures this raw and is removed in the destructor; every other settings property publishes
    // nothing.
    settingsObserver_ = settings_->addObserver([this](ProviderSettingsStore::Property property) {
        if (property == ProviderSettingsStore::Property::isShowingSampleData ||
            property == ProviderSettingsStore::Property::enabledProviderIDs)
            publish(Property::displayedSettings);
    });
}

// Unregisters from the store; self_ dies with the model afterwards, which expires every weak copy
// held by steps still in the queue.
StatusDashboardModel::~StatusDashboardModel() { settings_->removeObserver(settingsObserver_); }

// Observers learn of the new snapshot on a later turn of the main queue, not during this call.
void StatusDashboardModel::setSnapshot(AgentStatusSnapshot snapshot) {
    snapshot_ = std::move(snapshot);
    publish(Property::snapshot);
}

// The sample is cached in mutable members and rebuilt only when the stored snapshot's checkedAt
// moves away from the anchor: a snapshot checked at 100, then one checked at 130, rebuilds it
// once, and every read in between shares one object. The returned reference lasts until
// setSnapshot or a rebuild replaces what it points to.
const AgentStatusSnapshot& StatusDashboardModel::displaySnapshot() const {
    if (!settings_->isShowingSampleData()) return snapshot_;
    if (!sample_ || sampleAnchor_ != snapshot_.checkedAt) {
        sample_ = makeSampleStatusSnapshot(snapshot_.checkedAt);
        sampleAnchor_ = snapshot_.checkedAt;
    }
    return *sample_;
}

StatusWording::Mood StatusDashboardModel::activityState() const { return StatusWording::mood(displaySnapshot()); }

std::vector<SessionMachineGroups::Group> StatusDashboardModel::sessionGroups(std::size_t limit) const {
    return SessionMachineGroups::make(displaySnapshot(), limit);
}

// Walks the catalog, not the enabled set, so the result keeps catalog order and an enabled ID with
// no catalog entry is dropped.
std::vector<ProviderDescriptor> StatusDashboardModel::visibleProviders() const {
    std::vector<ProviderDescriptor> visible;
    const auto& enabled = settings_->enabledProviderIDs();
    for (const auto& provider : providers_)
        if (enabled.count(provider.id)) visible.push_back(provider);
    return visible;
}

// Returns a copy of the first match whose machineLink is empty, so a far machine's snapshot never
// answers for a local agent.
std::optional<ProviderSnapshot> StatusDashboardModel::providerSnapshot(const ProviderDescriptor& provider) const {
    for (const auto& snapshot : displaySnapshot().providerSnapshots)
        if (!snapshot.machineLink && sameNameIgnoringCase(snapshot.providerName, provider.displayName)) return snapshot;
    return std::nullopt;
}

AgentRowCount StatusDashboardModel::agentRowCount(const ProviderDescriptor& provider) const {
    // No limit here, unlike the dashboard's capped list, so the count covers every displayed
    // session, including those past the rows shown.
    const auto groups = SessionMachineGroups::make(displaySnapshot(), std::numeric_limits<std::size_t>::max());
    return AgentRowCount::of(groups, [&](const AgentSession& session) {
        return sameNameIgnoringCase(session.provider, provider.displayName);
    });
}

std::int64_t StatusDashboardModel::activeSessionCount(const ProviderDescriptor& provider) const {
    return agentRowCount(provider).total();
}

std::string StatusDashboardModel::limitsLine(const ProviderDescriptor& provider, Date now) const {
    const auto snapshot = providerSnapshot(provider);
    // Empty when there is no local snapshot or it carries no limits.
    if (!snapshot || !snapshot->limits) return {};
    return StatusFormatting::limitsLine(*snapshot->limits, now);
}

bool StatusDashboardModel::isLimitReached(const ProviderDescriptor& provider, Date now) const {
    const auto snapshot = providerSnapshot(provider);
    if (!snapshot || !snapshot->limits) return false;
    const auto& windows = snapshot->limits->windows;
    // Each window is first brought to `now` by asOf, so a window past its reset no longer counts
    // as spent; one window at 100 % or more is enough.
    return std::any_of(windows.begin(), windows.end(),
                       [now](const ProviderLimitWindow& window) { return window.asOf(now).usedPercent >= 100; });
}

bool StatusDashboardModel::needsAccess(const ProviderDescriptor& provider) const {
    // Checked in this order: sample data, then missing folders, then the access grant.
    if (settings_->isShowingSampleData()) return false;
    if (!folderAccess_->hasMissingFolders(provider.id)) return false;
    return !folderAccess_->hasAccess(provider.id);
}

std::int64_t StatusDashboardModel::hiddenStaleCount() const {
    std::int64_t total = 0;
    for (const auto& snapshot : displaySnapshot().providerSnapshots) {
        // Each provider's stale count is measured against its own baseline in
        // clearedStaleBaselines_.
        const auto hidden =
            hiddenStaleCountForProvider(snapshot.providerName, snapshot.ignoredStaleSessions, clearedStaleBaselines_);
        // On overflow the sum saturates at the largest int64 instead of wrapping; counts 5 and 7
        // give 12.
        if (__builtin_add_overflow(total, hidden, &total)) return std::numeric_limits<std::int64_t>::max();
    }
    return total;
}

void StatusDashboardModel::clearStaleBaselines() {
    // Built from snapshot_ and not from displaySnapshot, so sample data never becomes a baseline.
    clearedStaleBaselines_ = baselinesAfterClearing(clearedStaleBaselines_, snapshot_.providerSnapshots);
    publish(Property::clearedStaleBaselines);
    // The baselines are saved only when the store has a defaults suite; the published change comes
    // first either way.
    if (const auto& defaults = settings_->defaults()) saveClearedStaleBaselines(*defaults, clearedStaleBaselines_);
    if (actions.onSignalHealthClear) actions.onSignalHealthClear();
}

std::int64_t StatusDashboardModel::beginManualRefresh() {
    // Each call starts a new generation; a finishRefresh still pending for an older one will find
    // it outdated and leave the spinner on.
    ++refreshGeneration_;
    isRefreshing_ = true;
    publish(Property::isRefreshing);
    return refreshGeneration_;
}

void StatusDashboardModel::finishRefresh(std::int64_t generation) {
    // An outdated generation is dropped at once; the delayed step checks again, so begin
    // (generation 1), finish(1), then begin (generation 2) within spinnerLinger leaves the step
    // for 1 finding 2 and doing nothing.
    if (generation != refreshGeneration_) return;
    std::weak_ptr<StatusDashboardModel*> weak = self_;
    mainQueue_.postAfter(spinnerLinger, [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        StatusDashboardModel& model = **self;
        if (model.refreshGeneration_ != generation || !model.isRefreshing_) return;
        model.isRefreshing_ = false;
        model.publish(Property::isRefreshing);
    });
}

StatusDashboardModel::ObserverID StatusDashboardModel::addObserver(Observer observer) {
    // IDs start at 1 and only grow, so a removed ID is never handed out again, and the map calls
    // observers in the order they were added.
    const ObserverID id = nextObserverID_++;
    observers_.emplace(id, std::move(observer));
    return id;
}

void StatusDashboardModel::removeObserver(ObserverID id) { observers_.erase(id); }

void StatusDashboardModel::publish(Property property) {
    std::weak_ptr<StatusDashboardModel*> weak = self_;
    // publish returns before any observer runs; two changes in one turn queue two steps and notify
    // twice.
    mainQueue_.post([weak, property] {
        auto self = weak.lock();
        if (!self) return;
        // A copy, so an observer may add or remove observers.
        auto observers = (**self).observers_;
        for (const auto& [id, observer] : observers) {
            // Liveness and membership are checked before each call, so an observer removed by an
            // earlier one in the same pass, or a model destroyed by it, gets no call.
            auto alive = weak.lock();
            if (!alive || !(**alive).observers_.count(id)) continue;
            observer(property);
        }
    });
}

} // namespace brindleaf
