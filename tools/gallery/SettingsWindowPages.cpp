// The settings window on every pane and in each pane's states, and the
// welcome window confined and not, with fixtures in a throw-away folder.
#include "tools/gallery/GalleryRegistry.hpp"

#include "core/ProviderCatalog.hpp"
#include "platform/FakeKeyGrabber.hpp"
#include "platform/ManualMainQueue.hpp"
#include "platform/UserDefaults.hpp"
#include "presentation/FolderAccessQuery.hpp"
#include "presentation/PlatformStyle.hpp"
#include "presentation/StatusDashboardModel.hpp"
#include "services/FakeFolderPicker.hpp"
#include "services/FolderAccessController.hpp"
#include "services/GlobalHotkeyMonitor.hpp"
#include "services/LaunchAtLoginController.hpp"
#include "services/ProviderSettingsStore.hpp"
#include "services/RemoteMachineList.hpp"
#include "sync/StatusCloudSyncController.hpp"
#include "sync/StatusCloudSyncStore.hpp"
#include "windows/AboutUpdater.hpp"
#include "windows/CloudSyncChangeFanOut.hpp"
#include "windows/CloudSyncSettingsPane.hpp"
#include "windows/SettingsWindowController.hpp"
#include "windows/WelcomeWindowController.hpp"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace brindleaf::gallery {

namespace {

// Says no folder is missing and every folder is accessible, for any id. A dashboard model built
// over it therefore never holds an agent back for folder access.
class NoAccessQuery final : public FolderAccessQuery {
public:
    bool hasMissingFolders(const std::string&) const override { return false; }
    bool hasAccess(const std::string&) const override { return true; }
};

// Each save throws a runtime error, while subscribing and deleting do nothing. Only the last sync
// fixture carries it, and its final shot comes after a snapshot is submitted through the
// controller.
class FailingStore final : public StatusCloudSyncStore {
public:
    void save(const StatusPayload&) override { throw std::runtime_error("offline"); }
    void ensureSubscription() override {}
    void deleteStatus() override {}
};

// Never checks for updates, always reports automatic checks as on, and hands out observer id 1
// without keeping the callback. The about pane therefore shows one fixed state in every run.
class StillUpdater final : public AboutUpdater {
public:
    void checkForUpdates() override {}
    bool automaticallyChecksForUpdates() override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    ObserverID addObserver(std::function<void()>) override { return 1; }
    void removeObserver(ObserverID) override {}
};

// Everything a settings window needs, over a fresh home folder with Codex and Claude Code installed.
struct Fixture {
    // Builds the collaborators in dependency order: the two agent folders under a home inside the
    // temporary dir, then in-memory defaults, then a settings store with every catalog provider
    // turned on, then the controllers that take them. A null store, the default, gives the sync
    // controller no store at all, which the sync-without-store shot uses.
    explicit Fixture(bool sandboxed, std::shared_ptr<StatusCloudSyncStore> store = nullptr) {
        home = std::filesystem::path(dir.path().toStdString()) / "home";
        std::filesystem::create_directories(home / ".codex");
        std::filesystem::create_directories(home / ".claude");
        defaults = UserDefaults::inMemory("gallery-settings");
        settings = std::make_shared<ProviderSettingsStore>(defaults);
        for (const ProviderDescriptor& provider : ProviderCatalog::all()) settings->setProvider(true, provider);
        // Launch at login points at an autostart folder inside the temporary dir, with a fixed
        // program path.
        launchAtLogin = std::make_shared<LaunchAtLoginController>(LaunchAtLoginController::Locations{
            std::filesystem::path(dir.path().toStdString()) / "autostart", {}, "/usr/bin/brindleaf"});
        // The sandboxed flag chooses the confined or unconfined folder access that the agents and
        // welcome shots compare. The picker is a fake, so granting is done by calling grant
        // directly.
        folderAccess = std::make_shared<FolderAccessController>(
            defaults, sandboxed, std::make_shared<FakeFolderPicker>(), nullptr, home.string());
        model = std::make_shared<StatusDashboardModel>(*queue, AgentStatusSnapshot{}, settings,
                                                       std::make_shared<NoAccessQuery>(), ClearedStaleBaselines{},
                                                       ProviderCatalog::all());
        // Background work runs inline on the calling thread, and the clock returns the gallery's
        // fixed time. A submit's work is therefore done before the next settle, and its times
        // match every other shot.
        StatusCloudSyncController::Options options;
        options.mainQueue = queue;
        options.store = std::move(store);
        options.background = [](std::function<void()> work) { work(); };
        options.clock = [] { return GalleryOutput::fixedNow; };
        cloudSync = StatusCloudSyncController::make(std::move(options));
        changes = CloudSyncChangeFanOut::attach(*cloudSync);
    }

    // Each call makes a new updater. The last member is left default-constructed.
    SettingsWindowController::Collaborators collaborators() const {
        return {settings, model, folderAccess, launchAtLogin, cloudSync, changes, std::make_shared<StillUpdater>(), {}};
    }
    // Runs three rounds of draining the manual queue and then Qt's events. Work queued from an
    // event handler, or an event posted by a queued task, is only handled in a later round. Three
    // is a fixed bound, not a wait until nothing is left.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            while (queue->runOne()) {
            }
            QApplication::processEvents();
        }
    }

    // The temporary dir holds both home and autostart and is removed when the fixture is
    // destroyed. Every shot must finish while the fixture lives.
    QTemporaryDir dir;
    std::filesystem::path home;
    // Made by its member initialiser before the constructor body runs, so the model and sync
    // controller can take it there.
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>(GalleryOutput::fixedNow);
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<ProviderSettingsStore> settings;
    std::shared_ptr<LaunchAtLoginController> launchAtLogin;
    std::shared_ptr<FolderAccessController> folderAccess;
    std::shared_ptr<StatusDashboardModel> model;
    std::shared_ptr<StatusCloudSyncController> cloudSync;
    std::shared_ptr<CloudSyncChangeFanOut> changes;
};

// Settles, sizes the window to its content, and settles again. The layout work that the resize
// queues is then done before the grab.
void saveWindow(GalleryOutput& out, const QString& name, QWidget* window, Fixture& fixture) {
    fixture.settle();
    window->adjustSize();
    fixture.settle();
    out.savePNG("settings/" + name, window->grab().toImage());
}

// Makes a new controller for each shot, so every image starts from the fixture's current state.
// before runs after construction and before show.
void shoot(GalleryOutput& out, Fixture& fixture, SettingsPane pane, const QString& name,
           const std::function<void()>& before = {}) {
    SettingsWindowController controller(fixture.collaborators());
    if (before) before();
    controller.show(pane);
    saveWindow(out, name, controller.window(), fixture);
}

// Both providers are stamped at the fixed now. The first has a stale count of 2 and two error
// messages; the second has 0 and none.
AgentStatusSnapshot snapshotWithErrors() {
    return AgentStatusSnapshot::make(
        {ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {}, 2, GalleryOutput::fixedNow,
                                {"state_5.sqlite is locked", "Rollout file could not be read"}),
         ProviderSnapshot::make("Claude Code", std::nullopt, std::nullopt, {}, 0, GalleryOutput::fixedNow, {})},
        GalleryOutput::fixedNow);
}

// Four machines in each state the tray reports and one the settings cannot
// use; then the form refusing an option-like destination as it is typed.
void renderMachines(GalleryOutput& out, Fixture& fixture) {
    // lab, devbox and old are reached by destination and box by a command. devbox also has its own
    // program path, and old is turned off.
    RemoteMachine lab{.name = "lab", .destination = "lab"};
    RemoteMachine devbox{.name = "devbox", .destination = "ana@devbox.example.net"};
    devbox.program = "~/.local/bin/brindleaf";
    RemoteMachine box{.name = "box", .command = {"podman", "exec", "-i", "box"}};
    RemoteMachine old{.name = "old", .destination = "old"};
    old.enabled = false;
    // The list is written first, then read back raw, so that an entry with an option-like
    // destination can be appended straight into defaults. This entry is one the list itself was
    // not given.
    RemoteMachineList::write(*fixture.defaults, {lab, devbox, box, old});
    const auto stored = fixture.defaults->object(std::string(RemoteMachineList::key));
    DefaultsValue::Array raw = *stored->asArray();
    DefaultsValue::Dictionary bad;
    bad["name"] = std::string("proxy");
    bad["destination"] = std::string("-oProxyCommand=sh");
    raw.push_back(bad);
    fixture.defaults->set(std::string(RemoteMachineList::key), raw);
    auto snapshot = AgentStatusSnapshot::make({}, GalleryOutput::fixedNow);
    // Adds a provider row named after a machine that carries only its link state. old and proxy
    // get no row, so they have no reported state.
    auto machine = [&](const char* name, MachineLinkStatus status) {
        auto provider = ProviderSnapshot::make(name, std::nullopt, std::nullopt, {}, 0, GalleryOutput::fixedNow, {});
        provider.machineLink = status;
        snapshot.providerSnapshots.push_back(provider);
    };
    // lab connected 47 minutes before the fixed now (47 * 60 = 2820). devbox failed 12 minutes
    // before (720) with an error text. box is still connecting, with no time.
    machine("lab", {MachineLinkStatus::State::connected, GalleryOutput::fixedNow - 47 * 60, {}});
    machine("devbox", {MachineLinkStatus::State::notReachable, GalleryOutput::fixedNow - 12 * 60,
                       "Permission denied (publickey)"});
    machine("box", {MachineLinkStatus::State::connecting, std::nullopt, {}});
    fixture.model->setSnapshot(snapshot);
    shoot(out, fixture, SettingsPane::machines, "machines-states");
    // The dark palette is set before the controller is built and set back to light afterwards. The
    // shots that follow are then taken in light.
    QApplication::setPalette(PlatformStyle::darkPalette());
    shoot(out, fixture, SettingsPane::machines, "machines-states-dark");
    QApplication::setPalette(PlatformStyle::lightPalette());
    // This controller stays alive so the form can be driven by object name. If findChild finds no
    // widget, that step is skipped and the shot is still saved.
    SettingsWindowController controller(fixture.collaborators());
    controller.show(SettingsPane::machines);
    if (auto* add = controller.window()->findChild<QPushButton*>("addMachine")) add->click();
    if (auto* name = controller.window()->findChild<QLineEdit*>("machineName")) name->setText("jump");
    if (auto* destination = controller.window()->findChild<QLineEdit*>("machineDestination"))
        destination->setText("-oProxyCommand=sh");
    saveWindow(out, "machines-form-refused", controller.window(), fixture);
}

void renderSettings(GalleryOutput& out) {
    // A US keyboard, so the shortcuts read as letters.
    auto keyboard = std::make_shared<FakeKeyGrabber>();
    // Gives two key positions a letter each on the grabber, which is set process-wide for the
    // monitors.
    for (auto [name, text] : {std::pair{"AC01", "a"}, {"AC02", "s"}}) keyboard->setKeyText(name, text);
    GlobalHotkeyMonitor::setKeyGrabber(keyboard);
    {
        Fixture fixture(false);
        // Four general shots: each icon style in each rendering mode, set on the same store before
        // each shot.
        for (auto [style, name] :
             {std::pair{StatusIconStyle::pulse, "general-pulse"}, std::pair{StatusIconStyle::cloud, "general-cloud"}}) {
            for (auto [mode, modeName] : {std::pair{StatusIconRenderingMode::monochrome, "-monochrome"},
                                          std::pair{StatusIconRenderingMode::color, "-color"}}) {
                fixture.settings->setIconStyle(style);
                fixture.settings->setIconRenderingMode(mode);
                shoot(out, fixture, SettingsPane::general, QString(name) + modeName);
            }
        }
        // Icon size and login state stay set on this fixture, so the agents and about shots that
        // follow see them too.
        fixture.settings->setIconSizeOption(StatusIconSizeOption::large);
        fixture.launchAtLogin->setEnabled(true);
        shoot(out, fixture, SettingsPane::general, "general-large-open-at-login");
        shoot(out, fixture, SettingsPane::agents, "agents-unconfined");
        shoot(out, fixture, SettingsPane::about, "about");
    }
    {
        // A confined fixture, shot first with no grant. Then one folder is granted and catalog
        // entries 1 and 2 are turned off, leaving entry 0 on.
        Fixture fixture(true);
        shoot(out, fixture, SettingsPane::agents, "agents-confined-before-grant");
        fixture.folderAccess->grant((fixture.home / ".codex").string(), FolderAccessController::Folder::codex);
        fixture.settings->setProvider(false, ProviderCatalog::all()[1]);
        fixture.settings->setProvider(false, ProviderCatalog::all()[2]);
        shoot(out, fixture, SettingsPane::agents, "agents-confined-after-grant-one-agent");
    }
    {
        Fixture fixture(false);
        shoot(out, fixture, SettingsPane::diagnostics, "diagnostics-no-errors");
        // Acknowledging one of the two errors leaves the other unacknowledged for the new-error
        // shot.
        fixture.model->setSnapshot(snapshotWithErrors());
        fixture.settings->acknowledgeErrors("Codex", {"Rollout file could not be read"});
        shoot(out, fixture, SettingsPane::diagnostics, "diagnostics-new-error");
        fixture.settings->setShowingSampleData(true);
        shoot(out, fixture, SettingsPane::diagnostics, "diagnostics-sample-data");
    }
    {
        Fixture fixture(false);
        shoot(out, fixture, SettingsPane::machines, "machines-none");
        renderMachines(out, fixture);
    }
    {
        Fixture fixture(false);
        shoot(out, fixture, SettingsPane::iCloud, "sync-without-store");
    }
    {
        // The sync shots share one fixture with the throwing store. Sync is turned off, then on,
        // then a snapshot is submitted before the last shot.
        Fixture fixture(false, std::make_shared<FailingStore>());
        fixture.settings->setCloudSyncEnabled(false);
        shoot(out, fixture, SettingsPane::iCloud, "sync-off");
        fixture.settings->setCloudSyncEnabled(true);
        shoot(out, fixture, SettingsPane::iCloud, "sync-on-not-yet");
        fixture.cloudSync->submit(snapshotWithErrors(), rawStaleSessionSource());
        shoot(out, fixture, SettingsPane::iCloud, "sync-on-failure");
    }
    {
        // sway, as a new user meets it: no portal takes the hot keys, and
        // nothing starts the autostart entry; the panel's shade chosen.
        auto noPortal = std::make_shared<FakeKeyGrabber>(nullptr, false);
        // Same two letters as the first grabber, but this one reports that no portal is available.
        for (auto [name, text] : {std::pair{"AC01", "a"}, {"AC02", "s"}}) noPortal->setKeyText(name, text);
        noPortal->setUnavailableStatus(KeyGrabResult::noPortal);
        GlobalHotkeyMonitor::setKeyGrabber(noPortal);
        ::setenv("SWAYSOCK", "/run/user/1000/sway-ipc.1000.1.sock", 1);
        Fixture fixture(false);
        // The two monitors register both shortcuts through the grabber that has no portal. They
        // live until the end of this block, after the shot.
        GlobalHotkeyMonitor panel(GlobalHotkeyMonitor::toggleHotkeyID, [] {});
        GlobalHotkeyMonitor window(GlobalHotkeyMonitor::windowHotkeyID, [] {});
        panel.registerShortcut(fixture.settings->toggleShortcut());
        window.registerShortcut(fixture.settings->windowShortcut());
        fixture.launchAtLogin->setEnabled(true);
        fixture.settings->setPanelShade(StatusIconPanelShade::dark);
        shoot(out, fixture, SettingsPane::general, "general-sway");
        ::unsetenv("SWAYSOCK");
    }
    // Clears the process-wide grabber so later pages don't inherit the fake.
    GlobalHotkeyMonitor::setKeyGrabber(nullptr);
}

// Shoots both confinement modes. Each gets its own fixture and window, and the window is hidden
// after its grab.
void renderWelcome(GalleryOutput& out) {
    for (bool sandboxed : {false, true}) {
        Fixture fixture(sandboxed);
        WelcomeWindowController welcome(fixture.folderAccess, fixture.launchAtLogin, fixture.settings, [] {});
        welcome.show();
        fixture.settle();
        out.savePNG(sandboxed ? "welcome/confined" : "welcome/unconfined", welcome.window()->grab().toImage());
        welcome.window()->hide();
    }
}

const bool registeredSettings = registerGalleryPage({"settings", renderSettings});
const bool registeredWelcome = registerGalleryPage({"welcome", renderWelcome});

} // namespace

} // namespace brindleaf::gallery
