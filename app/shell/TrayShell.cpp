/*
 * Builds and owns the tray's parts and routes every way of opening something to them: icon clicks,
 * global hot keys, launch actions and notification clicks end in the popover dashboard, the
 * floating window, settings or welcome. The constructor builds the shared stores first, then the
 * status model, key grabber, hot key monitors, session jumper and notifier, and finally the
 * StatusBarController, whose dependencies point back at the status item, model and watchers.
 * Dashboard actions, observers and hooks hold the shell through QPointer or weak_ptr, so a late
 * callback after destruction does nothing. Windows are made lazily on first use and then reused;
 * the destructor takes the parts down in an order that stops callbacks before their targets go.
 */
#include "app/shell/TrayShell.hpp"

#include "app/CodexRuntimeWatchConfiguration.hpp"
#include "app/CompositionRoot.hpp"
#include "app/FolderAccessControllerQueries.hpp"
#include "app/GlobalHotkeyMonitorRegistrar.hpp"
#include "app/PopoverPlacement.hpp"
#include "app/StatusDashboardModelSink.hpp"
#include "app/shell/PortalKeyGrabber.hpp"
#include "app/shell/SessionNotifier.hpp"
#include "app/shell/TrayStatusItemSurface.hpp"
#include "core/ProviderCatalog.hpp"
#include "platform/X11KeyGrabber.hpp"
#include "presentation/DashboardPanel.hpp"
#include "presentation/StatusDashboardModel.hpp"
#include "presentation/StatusDashboardView.hpp"
#include "presentation/WindowFocus.hpp"
#include "services/FileChangeWatcher.hpp"
#include "services/FolderAccessController.hpp"
#include "services/GlobalHotkeyMonitor.hpp"
#include "services/LaunchAtLoginController.hpp"
#include "services/ProviderSettingsStore.hpp"
#include "services/SoftwareUpdater.hpp"
#include "services/StaleSessionBaselines.hpp"
#include "sync/StatusCloudSyncController.hpp"
#include "windows/CloudSyncChangeFanOut.hpp"
#include "windows/FloatingStatusWindow.hpp"
#include "windows/FloatingStatusWindowController.hpp"
#include "windows/GeneralPaneContent.hpp"
#include "windows/QtFolderAccessAlertPresenter.hpp"
#include "windows/QtFolderPicker.hpp"
#include "windows/SettingsWindowController.hpp"
#include "windows/WelcomeContent.hpp"
#include "windows/WelcomeWindowController.hpp"
#include "windows/X11Desktop.hpp"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QScreen>

namespace brindleaf {

namespace {

// The follow-ups of the dashboard's buttons wait for the popup to be gone.
constexpr double settingsAfterPopover = 0.15;
constexpr double accessAfterPopover = 0.15;
// In seconds, the unit MainQueue::postAfter takes; the floating window waits 0.18 s, slightly
// longer than settings and folder access at 0.15 s.
constexpr double floatingWindowAfterPopover = 0.18;

} // namespace

// options_ is declared before statusItem_ and is moved in first, so the status item's arguments
// read the moved-in options; the session bus is given to it only when watchTrayHosts is set.
TrayShell::TrayShell(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      statusItem_(*options_.mainQueue,
                  options_.watchTrayHosts ? std::optional(QDBusConnection::sessionBus()) : std::nullopt,
                  options_.watchTrayHosts && options_.keyGrabs) {
    auto& queue = options_.mainQueue;
    settings_ = std::make_shared<ProviderSettingsStore>(options_.defaults);
    folderAccess_ = std::make_shared<FolderAccessController>(
        options_.defaults, CompositionRoot::isAppSandboxed(), std::make_shared<QtFolderPicker>(),
        std::make_shared<QtFolderAccessAlertPresenter>(), options_.home);
    folderQueries_ = std::make_shared<FolderAccessControllerQueries>(folderAccess_);
    launchAtLogin_ = std::make_shared<LaunchAtLoginController>();
    StatusCloudSyncController::Options syncOptions;
    syncOptions.mainQueue = queue;
    cloudSync_ = StatusCloudSyncController::make(std::move(syncOptions));
    // Right after the sync controller, so no change of it goes unheard.
    cloudSyncChanges_ = CloudSyncChangeFanOut::attach(*cloudSync_);
    model_ =
        std::make_shared<StatusDashboardModel>(*queue, AgentStatusSnapshot{}, settings_, folderQueries_,
                                               loadClearedStaleBaselines(*options_.defaults), ProviderCatalog::all());

    // A click carries the pointer position and, when the host reports one, its own position;
    // anchor_ picks the point to open at, which placePopover uses whenever the icon has no
    // geometry.
    connect(&statusItem_, &TrayStatusItem::clicked, this, [this](QPoint pointer, std::optional<QPoint> host) {
        std::optional<TrayActivationAnchor::Point> hostPosition;
        if (host) hostPosition = TrayActivationAnchor::Point{host->x(), host->y()};
        const auto anchor = anchor_.activated(hostPosition, {pointer.x(), pointer.y()});
        lastClick_ = QPoint(anchor.x, anchor.y);
        togglePopover(true);
    });

    // In a Wayland session the hot keys are the desktop portal's shortcuts,
    // never X grabs; elsewhere X key grabs, only on X. Without a grabber every
    // registration fails and says so.
    if (options_.hotkeyRoute == HotkeyRoute::desktopPortal) {
        // The portal grabber is given both shortcut slots up front, each with its hot key ID, a
        // fixed portal name and the title the General pane shows for it.
        keyGrabber_ = std::make_shared<PortalKeyGrabber>(
            QDBusConnection::sessionBus(), std::vector<PortalKeyGrabber::Slot>{
                                               {GlobalHotkeyMonitor::toggleHotkeyID, "toggle-dashboard",
                                                std::string(GeneralPaneContent::panelShortcutTitle)},
                                               {GlobalHotkeyMonitor::windowHotkeyID, "toggle-floating-window",
                                                std::string(GeneralPaneContent::windowShortcutTitle)},
                                           });
        GlobalHotkeyMonitor::setKeyGrabber(keyGrabber_);
    } else if (options_.keyGrabs) {
        // Here and in the portal branch the grabber is set globally on GlobalHotkeyMonitor before
        // the monitors below are built; when neither branch runs, keyGrabber_ stays null and the
        // destructor leaves the global grabber alone.
        keyGrabber_ = std::make_shared<X11KeyGrabber>(*queue);
        GlobalHotkeyMonitor::setKeyGrabber(keyGrabber_);
    }
    QPointer<TrayShell> self(this);
    // The dashboard hot key has no click position, so it anchors at the cursor first; byIconClick
    // is false so popoverToggle_ can tell it from an icon click.
    popoverHotkey_ = std::make_shared<GlobalHotkeyMonitor>(GlobalHotkeyMonitor::toggleHotkeyID, [self] {
        if (!self) return;
        self->anchorWithoutActivation();
        self->togglePopover(false);
    });
    windowHotkey_ = std::make_shared<GlobalHotkeyMonitor>(GlobalHotkeyMonitor::windowHotkeyID, [self] {
        if (self) self->toggleFloatingWindow();
    });

    CodexRuntimeWatchConfiguration codexWatch(options_.environment, options_.home);
    StatusBarController::Dependencies deps;
    deps.mainQueue = queue;
    deps.service = CompositionRoot::makeStatusService(codexWatch.codexHome, codexWatch.sqliteHome, false,
                                                      CompositionRoot::providerTimeout, options_.home);
    deps.codexWatchConfiguration = codexWatch;
    deps.home = options_.home;
    deps.settings = settings_;
    deps.folderAccess = folderQueries_;
    deps.cloudSync = cloudSync_;
    deps.statusItem = std::make_shared<TrayStatusItemSurface>(statusItem_, settings_);
    deps.dashboard = std::make_shared<StatusDashboardModelSink>(model_);
    deps.popoverHotkey = std::make_shared<GlobalHotkeyMonitorRegistrar>(popoverHotkey_);
    deps.windowHotkey = std::make_shared<GlobalHotkeyMonitorRegistrar>(windowHotkey_);
    deps.fileWatcher = std::make_shared<FileChangeWatcher>();
    deps.runtimeLogFileWatcher = std::make_shared<FileChangeWatcher>();
    deps.sessionActivityFileWatcher = std::make_shared<FileChangeWatcher>();
    // machines_ must exist before makeNotifier runs, because makeJumper captures it weakly; made
    // any later, the far jumper would hold an empty weak_ptr and never find a machine.
    machines_ = std::make_shared<RemoteMachineFollower>(deps.service, options_.defaults);
    deps.machines = machines_;
    if (options_.notifications) {
        makeNotifier();
        // Each snapshot the controller commits reaches the notifier; the check on notifier_ covers
        // a commit arriving after the notifier is deleted in the destructor.
        deps.committed = [self](const AgentStatusSnapshot& snapshot) {
            if (self && self->notifier_) self->notifier_->snapshotCommitted(snapshot);
        };
    }
    // The controller is made before wireDashboardActions, whose actions capture controller_
    // weakly; wired earlier they would lock an empty pointer and do nothing.
    controller_ = StatusBarController::make(std::move(deps));
    wireDashboardActions();

    if (options_.updater) {
        // The pending update version is pushed only into a dashboard view that exists; a view made
        // later reads it once in makePopover.
        updaterObserver_ = options_.updater->addObserver([self] {
            if (self && self->dashboardView_)
                self->dashboardView_->setPendingUpdateVersion(self->options_.updater->pendingUpdateVersion());
        });
    }
    folderObserver_ = folderAccess_->addObserver([self] {
        if (self && self->dashboardView_) self->dashboardView_->scheduleApply();
    });
}

// The session jumper and the workers its calls run on (each blocks up to a
// few seconds on tmux or the X server), shared by the cards and the
// notifications.
void TrayShell::makeJumper() {
    // Called from both makeNotifier and wireDashboardActions; this early return keeps one jumper
    // and worker pool shared by the notifications and the cards.
    if (jumper_) return;
    jumper_ = std::make_shared<SessionJumper>();
    jumpWorkers_ = std::make_unique<WorkerPool>(1, 2);
    // A far session is reached through the machine the tray follows under that name.
    std::weak_ptr<RemoteMachineFollower> machines = machines_;
    farJumper_ = std::make_shared<FarSessionJumper>(
        jumper_, ProcessTable::system(), [machines](const std::string& name) -> std::optional<RemoteMachine> {
            auto follower = machines.lock();
            if (!follower) return std::nullopt;
            // The first link whose machine has the asked name and whose link is not refused wins;
            // a missing follower, an unknown name or only refused links give nullopt, and the far
            // jump then fails.
            for (const auto& link : follower->machines().links())
                if (link->machine().name == name && link->status().state != MachineLinkStatus::State::refused)
                    return link->machine();
            return std::nullopt;
        });
}

// The notifications' hooks: whether the user looks at a session asks the
// jumper on the notifier's worker thread; a click on a session's
// notification goes to it off the main thread, and opens the dashboard where
// it cannot (the click is not lost).
void TrayShell::makeNotifier() {
    QPointer<TrayShell> self(this);
    makeJumper();
    auto openDashboard = [self] {
        if (!self) return;
        self->anchorWithoutActivation();
        self->showPopover();
    };
    SessionNotifier::Hooks hooks;
    // A pid of zero or below means the session has no known process, so it counts as not in view
    // without asking the jumper.
    hooks.isInView = [jumper = jumper_](std::int64_t pid) { return pid > 0 && jumper->isInView(pid); };
    hooks.goToSession = [jumper = jumper_, farJumper = farJumper_, workers = jumpWorkers_.get(),
                         queue = std::weak_ptr<QtMainQueue>(options_.mainQueue),
                         openDashboard](const AgentSession& session) {
        // A session on another machine is always reached through the far jumper on a worker; if
        // the jump fails, opening the dashboard is posted back to the main queue, and dropped if
        // the queue is already gone.
        if (session.machine) {
            workers->submit([farJumper, queue, machine = *session.machine, id = session.id, openDashboard] {
                if (farJumper->goTo(machine, id)) return;
                if (auto strong = queue.lock()) strong->post(openDashboard);
            });
            return;
        }
        const int64_t pid = session.resourceUsage ? session.resourceUsage->pid : 0;
        // Without a usable pid there is nothing to jump to, so the dashboard is opened directly
        // instead of submitting work.
        if (pid <= 0) return openDashboard();
        workers->submit([jumper, queue, pid, openDashboard] {
            if (jumper->goTo(pid)) return;
            if (auto strong = queue.lock()) strong->post(openDashboard);
        });
    };
    hooks.openDashboard = openDashboard;
    // The switches are read from the settings each time the notifier asks, so turning a
    // notification kind or the sound off takes effect without rebuilding the notifier.
    notifier_ = new SessionNotifier(
        QDBusConnection::sessionBus(), std::move(hooks),
        [settings = settings_] {
            return SessionNotifier::Switches{settings->notifiesWhenWaiting(), settings->notifiesWhenFinished(),
                                             settings->playsNotificationSound()};
        },
        this);
}

TrayShell::~TrayShell() {
    if (options_.updater) options_.updater->removeObserver(updaterObserver_);
    folderAccess_->removeObserver(folderObserver_);
    // The actions are emptied first so a dashboard click during teardown cannot reach the
    // controller or the shell's windows while they are being destroyed.
    model_->actions = {};
    controller_.reset();
    // No far machine's child outlives the tray.
    if (machines_) machines_->endAll();
    // The hot key monitors go before the global grabber is cleared, so none of them is left
    // registered against a grabber that has just been removed.
    popoverHotkey_.reset();
    windowHotkey_.reset();
    if (keyGrabber_) GlobalHotkeyMonitor::setKeyGrabber(nullptr);
    welcome_.reset();
    settingsWindow_.reset();
    floating_.reset();
    // The popover is a raw pointer made with new in makePopover and has no QObject parent here, so
    // it is deleted explicitly.
    delete popover_;
    // Last, as it may wait a moment for the notification server.
    delete notifier_;
}

// Every action holds the shell weakly: a late click after shutdown does nothing.
void TrayShell::wireDashboardActions() {
    QPointer<TrayShell> self(this);
    std::weak_ptr<StatusBarController> controller = controller_;
    model_->actions.onRefresh = [controller] {
        if (auto strong = controller.lock()) strong->requestManualRefresh();
    };
    model_->actions.onSignalHealthClear = [controller] {
        if (auto strong = controller.lock()) strong->clearSignalHealth();
    };
    model_->actions.onQuit = [] { QApplication::quit(); };
    model_->actions.onSettings = [self](std::optional<SettingsPane> pane) {
        if (!self) return;
        self->afterClosingPopover(settingsAfterPopover, [self, pane] {
            if (self) self->showSettings(pane);
        });
    };
    model_->actions.onRequestAccess = [self](const std::string& providerID) {
        if (!self) return;
        self->afterClosingPopover(accessAfterPopover, [self, providerID] {
            if (self) self->requestAccess(providerID);
        });
    };
    makeJumper();
    std::weak_ptr<QtMainQueue> queue = options_.mainQueue;
    // A jump runs on a jump worker and its result is ignored; the card gets no answer for it.
    model_->actions.onGoToSession = [jumper = jumper_, workers = jumpWorkers_.get()](int64_t pid) {
        workers->submit([jumper, pid] { jumper->goTo(pid); });
    };
    model_->actions.onCheckGoToSession = [jumper = jumper_, workers = jumpWorkers_.get(),
                                          queue](int64_t pid, std::function<void(SessionJumpCheck)> answer) {
        // The check runs on a worker and its answer is posted back to the main queue, so the
        // callback always runs on the main thread; if the queue is gone the answer is dropped.
        workers->submit([jumper, queue, pid, answer = std::move(answer)] {
            SessionJumpCheck check = jumper->check(pid);
            if (auto strong = queue.lock()) strong->post([answer, check] { answer(check); });
        });
    };
    model_->actions.onGoToFarSession = [farJumper = farJumper_, workers = jumpWorkers_.get()](
                                           const std::string& machine, const std::string& sessionID) {
        workers->submit([farJumper, machine, sessionID] { farJumper->goTo(machine, sessionID); });
    };
    model_->actions.onCheckGoToFarSession = [farJumper = farJumper_, workers = jumpWorkers_.get(),
                                             queue](const std::string& machine, const std::string& sessionID,
                                                    std::function<void(SessionJumpCheck)> answer) {
        workers->submit([farJumper, queue, machine, sessionID, answer = std::move(answer)] {
            SessionJumpCheck check = farJumper->check(machine, sessionID);
            if (auto strong = queue.lock()) strong->post([answer, check] { answer(check); });
        });
    };
    model_->actions.onOpenGlanceWindow = [self] {
        if (!self) return;
        self->afterClosingPopover(floatingWindowAfterPopover, [self] {
            if (self) self->showFloatingWindow();
        });
    };
}

// The popup is dismissed at once and the action runs after delay seconds, so a window opened by a
// dashboard button does not appear while the popup is still closing.
void TrayShell::afterClosingPopover(double delay, std::function<void()> action) {
    closePopover();
    options_.mainQueue->postAfter(delay, std::move(action));
}

// Asks for the provider's missing folders in order, stopping at the first refusal.
void TrayShell::requestAccess(const std::string& providerID) {
    // Each missing folder of the provider is asked for in turn; the first refused request ends the
    // loop, so the user is not asked for the remaining folders.
    for (auto folder : folderAccess_->missingFolders(providerID))
        if (!folderAccess_->requestAccess(folder)) break;
}

void TrayShell::togglePopover(bool byIconClick) {
    // PopoverToggle decides from whether the popup is shown, the current time and whether an icon
    // click asked; it may answer none, and then nothing happens.
    switch (popoverToggle_.toggle(isPopoverShown(), options_.mainQueue->now(), byIconClick)) {
    case PopoverToggle::Action::open:
        showPopover();
        break;
    case PopoverToggle::Action::close:
        closePopover();
        break;
    case PopoverToggle::Action::none:
        break;
    }
}

void TrayShell::closePopover() {
    if (isPopoverShown()) popover_->dismiss();
}

void TrayShell::makePopover() {
    popover_ = new PopoverWindow();
    // When the popover closes by itself, the time is passed to popoverToggle_, which togglePopover
    // consults on the next toggle.
    connect(popover_, &PopoverWindow::closedItself, this,
            [this] { popoverToggle_.closedItself(options_.mainQueue->now()); });
    dashboardView_ = new StatusDashboardView(*model_);
    dashboardView_->onCheckForUpdates = [updater = options_.updater] {
        if (updater) updater->checkForUpdates();
    };
    if (options_.updater) dashboardView_->setPendingUpdateVersion(options_.updater->pendingUpdateVersion());
    auto* panel = new DashboardPanel(dashboardView_);
    // Over a compositor the corners show what lies behind; without one they are cut.
    const bool translucent = X11Desktop::isX11() && X11Desktop::hasCompositor();
    if (translucent) popover_->setAttribute(Qt::WA_TranslucentBackground);
    panel->setRoundedMask(!translucent);
    popover_->setContent(panel);
}

void TrayShell::showPopover() {
    if (isPopoverShown()) return;
    if (!popover_) makePopover();
    // The model is given the controller's current snapshot before placing, so the popup is sized
    // from up-to-date content.
    model_->setSnapshot(controller_->snapshot());
    placePopover();
    clearInitialFocus(popover_);
}

void TrayShell::placePopover() {
    const QRect icon = statusItem_.geometry();
    // With an empty icon geometry the popup is anchored at lastClick_, set by the click handler or
    // anchorWithoutActivation; otherwise at the icon's centre.
    const QPoint anchorPoint = icon.isEmpty() ? lastClick_ : icon.center();
    QScreen* screen = QGuiApplication::screenAt(anchorPoint);
    if (!screen) screen = QGuiApplication::primaryScreen();
    dashboardView_->setHostScreen(screen);
    dashboardView_->apply();
    // The view is applied and the popover resized before its width and height are read, so the
    // placement bounds use the final size.
    popover_->adjustSize();

    std::optional<PopoverPlacement::Rect> iconRect;
    if (!icon.isEmpty()) iconRect = PopoverPlacement::Rect{icon.x(), icon.y(), icon.width(), icon.height()};
    // With no screen at all, a 1024 by 768 area at the origin stands in for both the available and
    // the whole screen geometry.
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const QRect whole = screen ? screen->geometry() : available;
    const auto bounds = PopoverPlacement::bounds({available.x(), available.y(), available.width(), available.height()},
                                                 {whole.x(), whole.y(), whole.width(), whole.height()},
                                                 popover_->width(), popover_->height());
    // iconRect stays empty when the icon has no geometry, and PopoverPlacement then places the
    // popup from lastClick_ alone, within bounds.
    const auto origin = PopoverPlacement::origin(iconRect, {lastClick_.x(), lastClick_.y()}, popover_->width(),
                                                 popover_->height(), bounds);
    popover_->openAt(QPoint(origin.x, origin.y));
}

std::optional<QRect> TrayShell::trayIconAnchor() const {
    const QRect icon = statusItem_.geometry();
    if (icon.isEmpty()) return std::nullopt;
    return icon;
}

void TrayShell::anchorWithoutActivation() {
    const QPoint pointer = QCursor::pos();
    // Used when nothing was clicked (hot key, launch action, notification): the cursor position
    // goes through anchor_ instead of a click position.
    const auto anchor = anchor_.withoutActivation({pointer.x(), pointer.y()});
    lastClick_ = QPoint(anchor.x, anchor.y);
}

bool TrayShell::isFloatingWindowShown() const { return floating_ && floating_->isShown(); }

void TrayShell::toggleFloatingWindow() {
    if (isFloatingWindowShown()) {
        floating_->hide();
        return;
    }
    showFloatingWindow();
}

void TrayShell::showFloatingWindow() {
    if (isFloatingWindowShown()) return;
    // The floating window controller is made on first show and then kept, so hide and show reuse
    // it.
    if (!floating_) floating_ = std::make_unique<FloatingStatusWindowController>(*model_, options_.defaults);
    // As with the popover, the model gets the current snapshot before the window shows.
    model_->setSnapshot(controller_->snapshot());
    floating_->show(trayIconAnchor());
}

void TrayShell::showSettings(std::optional<SettingsPane> pane) {
    if (!settingsWindow_) {
        SettingsWindowController::Collaborators collaborators;
        collaborators.settings = settings_;
        collaborators.dashboardModel = model_;
        collaborators.folderAccess = folderAccess_;
        collaborators.launchAtLogin = launchAtLogin_;
        collaborators.cloudSync = cloudSync_;
        collaborators.cloudSyncChanges = cloudSyncChanges_;
        // Machines added, removed or switched are followed at once, not at the next refresh.
        std::weak_ptr<StatusBarController> controller = controller_;
        // The refresh request carries "settings" as its reason; if the controller is already gone
        // it does nothing.
        collaborators.machinesChanged = [controller] {
            if (auto strong = controller.lock()) strong->requestRefresh("settings");
        };
        settingsWindow_ = std::make_unique<SettingsWindowController>(std::move(collaborators));
    }
    // The settings window is made once and reused; each call passes the pane to show, or nullopt.
    settingsWindow_->show(pane);
}

void TrayShell::showWelcome() {
    if (!welcome_) {
        std::weak_ptr<StatusBarController> controller = controller_;
        welcome_ = std::make_unique<WelcomeWindowController>(folderAccess_, launchAtLogin_, settings_, [controller] {
            // The welcome window tells the controller when it is finished, through a weak pointer,
            // so a finish after teardown does nothing.
            if (auto strong = controller.lock()) strong->welcomeFinished();
        });
    }
    welcome_->show();
}

void TrayShell::showWelcomeIfNeeded() {
    // A missing shown flag counts as false, so a fresh profile is treated as never having seen the
    // welcome window.
    const bool shown = settings_->defaults()->boolValue(std::string(WelcomeContent::shownKey)).value_or(false);
    if (LaunchPlan::shouldShowWelcome(shown, folderAccess_->hasMissingFolderAccess())) showWelcome();
}

void TrayShell::runLaunchAction(const LaunchPlan::LaunchAction& action) {
    using Kind = LaunchPlan::LaunchAction::Kind;
    switch (action.kind) {
    case Kind::showSettings:
        // The pane name from the launch flags is turned into a SettingsPane here; without one,
        // nullopt is passed on.
        showSettings(action.settingsPane ? settingsPaneFromString(*action.settingsPane) : std::nullopt);
        break;
    case Kind::showPopover:
        // A launch action has no click to place the popup at, so it anchors at the cursor before
        // showing.
        anchorWithoutActivation();
        showPopover();
        break;
    case Kind::showGlance:
        showFloatingWindow();
        break;
    case Kind::showWelcome:
        showWelcome();
        break;
    case Kind::checkForUpdates:
        if (options_.updater) options_.updater->checkForUpdates();
        break;
    case Kind::showWelcomeIfNeeded:
        showWelcomeIfNeeded();
        break;
    }
}

} // namespace brindleaf
