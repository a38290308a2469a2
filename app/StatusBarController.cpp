/*
 * Drives the status icon and dashboard from timed and event-driven refreshes. Requests go to a
 * coalescing refresh controller that builds snapshots through the background runner. Each result
 * is adjusted for unreadable agents and far machines, logged, rendered, passed on and sent to
 * cloud sync. Callbacks from settings, folder access, far machines and the poll timer post to the
 * main queue and hold the controller weakly, so they stop once it is gone. The controller must be
 * built through make(), because start() calls shared_from_this.
 */
#include "app/StatusBarController.hpp"

#include "core/AgentRunState.hpp"
#include "core/ProviderCatalog.hpp"
#include "core/UnreadMachines.hpp"
#include "platform/WorkerPool.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace brindleaf {

std::shared_ptr<StatusBarController> StatusBarController::make(Dependencies dependencies) {
    std::shared_ptr<StatusBarController> controller(new StatusBarController(std::move(dependencies)));
    controller->start();
    return controller;
}

StatusBarController::StatusBarController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.wallClock) deps_.wallClock = [] { return currentDate(); };
    background_ = deps_.background;
    // A supplied wallClock or background runner is used as given; the two-to-four-thread pool is
    // created and owned here only when no runner was supplied.
    if (!background_) {
        pool_ = std::make_unique<WorkerPool>(2, 4);
        background_ = [pool = pool_.get()](std::function<void()> job) { pool->submit(std::move(job)); };
    }
    refreshController_ =
        CoalescedBackgroundRefreshController<AgentStatusSnapshot>::make(deps_.mainQueue, background_, refreshTimeout);
    // Until the first refresh lands, the snapshot has no agents and is stamped with the current
    // time.
    snapshot_ = AgentStatusSnapshot::make({}, deps_.wallClock());
}

StatusBarController::~StatusBarController() {
    // Callbacks are detached before the watchers stop, so no far machine, setting or folder change
    // reaches a controller being destroyed.
    if (deps_.machines) deps_.machines->onChange({});
    if (settingsObserver_) deps_.settings->removeObserver(*settingsObserver_);
    if (deps_.folderAccess) deps_.folderAccess->setOnGrantedFoldersChange(nullptr);
    for (const auto& watcher : {deps_.fileWatcher, deps_.runtimeLogFileWatcher, deps_.sessionActivityFileWatcher})
        if (watcher) watcher->stop();
    followLiveStatus(false);
}

void StatusBarController::start() {
    // Cloud sync is set to match the setting before the first refresh can submit to it.
    if (deps_.cloudSync) deps_.cloudSync->setEnabled(deps_.settings->isCloudSyncEnabled());
    deps_.statusItem->reloadIcons();
    observeSettings();
    schedulePollTick();
    rebuildFileWatchers();
    followLiveStatus(true);
    if (deps_.machines) {
        std::weak_ptr<StatusBarController> weak = shared_from_this();
        std::shared_ptr<MainQueue> queue = deps_.mainQueue;
        // This runs on a link's thread, so it only posts; the refresh itself is requested from the
        // main queue.
        deps_.machines->onChange([weak, queue] {
            queue->post([weak] {
                if (auto self = weak.lock()) self->requestRefresh("remote");
            });
        });
    }
    if (deps_.popoverHotkey) deps_.popoverHotkey->registerShortcut(deps_.settings->toggleShortcut());
    if (deps_.windowHotkey) deps_.windowHotkey->registerShortcut(deps_.settings->windowShortcut());
    // One refresh right away, so the icon does not wait for the first poll tick.
    requestRefresh("unspecified");
}

// Settings observers hear of a change before it is stored, so each change is
// handled in a job of its own, when the new value can be read.
void StatusBarController::observeSettings() {
    std::weak_ptr<StatusBarController> weak = shared_from_this();
    std::shared_ptr<MainQueue> queue = deps_.mainQueue;
    settingsObserver_ = deps_.settings->addObserver([weak, queue](ProviderSettingsStore::Property property) {
        queue->post([weak, property] {
            if (auto self = weak.lock()) self->settingChanged(property);
        });
    });
    if (!deps_.folderAccess) return;
    // A change in granted folders both rebuilds the file watchers and refreshes, because the set
    // of readable agents may have changed.
    deps_.folderAccess->setOnGrantedFoldersChange([weak, queue] {
        queue->post([weak] {
            if (auto self = weak.lock()) {
                self->rebuildFileWatchers();
                self->requestRefresh("folder-access");
            }
        });
    });
}

void StatusBarController::settingChanged(ProviderSettingsStore::Property property) {
    using Property = ProviderSettingsStore::Property;
    switch (property) {
    // Appearance settings reload the icons and re-render the current snapshot; no new snapshot is
    // taken.
    case Property::iconStyle:
    case Property::iconRenderingMode:
    case Property::iconSizeOption:
    case Property::panelShade:
        deps_.statusItem->reloadIcons();
        render();
        break;
    case Property::enabledProviderIDs:
        requestRefresh("settings");
        break;
    case Property::toggleShortcut:
        if (deps_.popoverHotkey) deps_.popoverHotkey->registerShortcut(deps_.settings->toggleShortcut());
        break;
    case Property::windowShortcut:
        if (deps_.windowHotkey) deps_.windowHotkey->registerShortcut(deps_.settings->windowShortcut());
        break;
    case Property::isCloudSyncEnabled:
        if (!deps_.cloudSync) break;
        deps_.cloudSync->setEnabled(deps_.settings->isCloudSyncEnabled());
        // Turning sync on submits the current snapshot at once instead of waiting for the next
        // refresh.
        if (deps_.settings->isCloudSyncEnabled()) submitToCloudSync();
        break;
    case Property::isShowingSampleData:
        if (deps_.dashboard) deps_.dashboard->announceChange();
        break;
    case Property::acknowledgedErrorMessagesByProviderKey:
    case Property::isDebugLoggingEnabled:
    case Property::notifiesWhenWaiting:
    case Property::notifiesWhenFinished:
    case Property::playsNotificationSound:
        break;
    }
}

void StatusBarController::schedulePollTick() {
    std::weak_ptr<StatusBarController> weak = shared_from_this();
    pollTimer_.schedule(*deps_.mainQueue, pollInterval, [weak] {
        if (auto self = weak.lock()) {
            // The tick reschedules itself each time, so the chain runs while the controller lives
            // and stops once the weak pointer fails.
            self->schedulePollTick();
            self->pollTick();
        }
    });
}

// The spacing is measured on the monotonic clock, so setting the wall clock
// back does not hold polling up.
void StatusBarController::pollTick() {
    // Ticks come every pollInterval, but a refresh is asked for only when the last request of any
    // reason is at least the spacing old, and the spacing is the idle one when no session is
    // active. A settings or remote refresh therefore pushes the next poll back.
    double spacing = snapshot_.activeSessions.empty() ? idlePollSpacing : activePollSpacing;
    if (!lastRefreshRequestedAt_ || deps_.mainQueue->now() - *lastRefreshRequestedAt_ >= spacing)
        requestRefresh("poll");
}

std::set<std::string> StatusBarController::enabledProviderNames() const {
    std::set<std::string> names;
    const auto& enabled = deps_.settings->enabledProviderIDs();
    for (const auto& descriptor : ProviderCatalog::all())
        if (enabled.contains(descriptor.id) && (!deps_.folderAccess || deps_.folderAccess->hasAccess(descriptor.id)))
            names.insert(descriptor.displayName);
    return names;
}

void StatusBarController::requestRefresh(const std::string& reason, bool manual) {
    lastRefreshRequestedAt_ = deps_.mainQueue->now();
    // The names are worked out here and copied into the job, and the set keeps them sorted for the
    // log line.
    std::set<std::string> enabled = enabledProviderNames();
    std::string joined;
    for (const auto& name : enabled) {
        if (!joined.empty()) joined += ",";
        joined += name;
    }
    logger_.debug("refresh.requested reason=" + reason + " enabled=" + joined);
    // A manual refresh opens a dashboard generation, which finishManualRefresh closes on apply or
    // on time-out.
    if (manual && deps_.dashboard) pendingManualRefreshGeneration_ = deps_.dashboard->beginManualRefresh();

    std::weak_ptr<StatusBarController> weak = shared_from_this();
    std::shared_ptr<AgentStatusService> service = deps_.service;
    std::shared_ptr<RemoteMachineFollower> machines = deps_.machines;
    refreshController_->request(
        deps_.wallClock(),
        [service, enabled, machines](Date now) {
            // The settings are followed inside the job, just before the snapshot is taken, so each
            // snapshot sees the far machines the settings list at that moment.
            if (machines) machines->follow();
            return service->snapshot(now, enabled);
        },
        [weak](const AgentStatusSnapshot& snapshot) {
            // Results and time-outs reach the controller through weak pointers, so a refresh that
            // ends after the controller is gone is dropped.
            if (auto self = weak.lock()) self->apply(snapshot);
        },
        [weak, reason] {
            if (auto self = weak.lock()) self->timedOut(reason);
        });
}

void StatusBarController::requestManualRefresh() { requestRefresh("manual", true); }

void StatusBarController::timedOut(const std::string& reason) {
    logger_.error("refresh.timeout reason=" + reason);
    finishManualRefresh();
}

void StatusBarController::finishManualRefresh() {
    if (!pendingManualRefreshGeneration_) return;
    std::int64_t generation = *pendingManualRefreshGeneration_;
    // The generation is cleared before the dashboard is told, so each manual refresh is finished
    // once, whichever of apply and time-out comes first.
    pendingManualRefreshGeneration_.reset();
    deps_.dashboard->finishRefresh(generation);
}

bool StatusBarController::noAgentCouldBeRead(const AgentStatusSnapshot& snapshot) {
    const auto& providers = snapshot.providerSnapshots;
    // An empty list gives false; otherwise every agent must have no sessions, have read nothing
    // and have at least one error, which is what lets apply take errors.back() and the first
    // agent's evidence.
    return !providers.empty() && std::all_of(providers.begin(), providers.end(), [](const ProviderSnapshot& provider) {
        return provider.activeSessions.empty() && provider.readNothing && !provider.errors.empty();
    });
}

std::string StatusBarController::stateChangeEvidence(const AgentStatusSnapshot& snapshot) {
    // The evidence is the snapshot's own, else that of the first agent in the same state if it has
    // any, else the first active session's, else empty.
    if (snapshot.statusEvidence) return *snapshot.statusEvidence;
    const auto& providers = snapshot.providerSnapshots;
    const auto sameState = std::find_if(providers.begin(), providers.end(), [&](const ProviderSnapshot& provider) {
        return provider.state == snapshot.state;
    });
    if (sameState != providers.end() && sameState->statusEvidence) return *sameState->statusEvidence;
    if (!snapshot.activeSessions.empty()) return snapshot.activeSessions.front().evidence;
    return {};
}

void StatusBarController::apply(const AgentStatusSnapshot& snapshot) {
    // The old state is kept before the overwrite so a change can be logged.
    AgentRunState oldState = snapshot_.state;
    snapshot_ = snapshot;
    // Nothing read is not "nothing running": the snapshot and each agent in it
    // are unknown for the icon, the dashboard, the log and cloud sync, with
    // the agent's latest error (a time-out is added last) as evidence. An
    // agent that read its sessions with an error on one source is no reason.
    if (noAgentCouldBeRead(snapshot_)) {
        for (auto& provider : snapshot_.providerSnapshots) {
            provider.state = AgentRunState::unknown;
            provider.statusEvidence = provider.errors.back();
        }
        snapshot_.state = AgentRunState::unknown;
        snapshot_.statusEvidence = snapshot_.providerSnapshots.front().statusEvidence;
    } else if (UnreadMachines::leaveStateUnknown(snapshot_)) {
        // Nothing here works or waits while a far machine cannot be read:
        // unknown, not idle, as the dumps say; its line is the evidence.
        const auto unread = UnreadMachines::of(snapshot_);
        snapshot_.state = AgentRunState::unknown;
        // The first unknown machine's line becomes the evidence; if no machine is marked unknown,
        // the snapshot keeps its own evidence.
        for (const auto& machine : unread.machines)
            if (machine.unknown) {
                snapshot_.statusEvidence = machine.line;
                break;
            }
    }

    std::map<std::string, std::vector<std::string>> errorsByProvider;
    for (const auto& provider : snapshot_.providerSnapshots)
        if (!provider.errors.empty()) errorsByProvider[provider.providerName] = provider.errors;
    // pruneAcknowledgedErrors gets the name and current error list of each agent that reports
    // errors, and no entry for the others.
    deps_.settings->pruneAcknowledgedErrors({errorsByProvider.begin(), errorsByProvider.end()});

    if (oldState != snapshot_.state)
        logger_.notice("state.changed from=" + std::string(toString(oldState)) +
                       " to=" + std::string(toString(snapshot_.state)) + " active=" +
                       std::to_string(snapshot_.activeSessions.size()) + " evidence=" + stateChangeEvidence(snapshot_));
    // The manual refresh is finished last, after the dashboard has the new snapshot and cloud sync
    // has been sent it.
    render();
    if (deps_.committed) deps_.committed(snapshot_);
    updateSessionActivityWatchers(snapshot_);
    submitToCloudSync();
    finishManualRefresh();
}

void StatusBarController::render() {
    deps_.statusItem->render(snapshot_);
    // An in-progress state with no active sessions is logged as an error but still rendered.
    if (snapshot_.state == AgentRunState::inProgress && snapshot_.activeSessions.empty())
        logger_.error("surface.consistency state=inProgress active=0");
    logger_.debug("render.applied state=" + std::string(toString(snapshot_.state)) +
                  " active=" + std::to_string(snapshot_.activeSessions.size()));
    if (deps_.dashboard) deps_.dashboard->publishSnapshot(snapshot_);
}

void StatusBarController::clearSignalHealth() {
    // Re-renders and resubmits the current snapshot without taking a new one.
    render();
    submitToCloudSync();
}

void StatusBarController::welcomeFinished() {
    rebuildFileWatchers();
    requestRefresh("welcome-finished");
}

std::int64_t StatusBarController::unclearedStaleCount(const ProviderSnapshot& providerSnapshot) const {
    // Without a dashboard, an empty set of cleared baselines is passed, so no stale session counts
    // as cleared.
    return hiddenStaleCountForProvider(providerSnapshot.providerName, providerSnapshot.ignoredStaleSessions,
                                       deps_.dashboard ? deps_.dashboard->clearedStaleBaselines()
                                                       : ClearedStaleBaselines{});
}

StaleSessionSource StatusBarController::staleCounter() const {
    std::weak_ptr<const StatusBarController> weak = shared_from_this();
    // The counter holds the controller weakly; once the controller is gone, the raw
    // ignoredStaleSessions count is returned.
    return [weak](const ProviderSnapshot& providerSnapshot) -> std::int64_t {
        if (auto self = weak.lock()) return self->unclearedStaleCount(providerSnapshot);
        return providerSnapshot.ignoredStaleSessions;
    };
}

void StatusBarController::submitToCloudSync() {
    if (deps_.cloudSync) deps_.cloudSync->submit(snapshot_, staleCounter());
}

} // namespace brindleaf
