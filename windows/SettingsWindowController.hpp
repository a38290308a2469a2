#pragma once

#include "presentation/SettingsPane.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QActionGroup;
class QScrollArea;
class QToolBar;
class QWidget;

namespace brindleaf {

class AboutUpdater;
class CloudSyncChangeFanOut;
class FolderAccessController;
class LaunchAtLoginController;
class ProviderSettingsStore;
class StatusCloudSyncController;
class StatusDashboardModel;

// The one preferences window: a tool bar of six exclusive tabs (General,
// Agents, Machines, Sync, Diagnostics, About) over the selected pane, each pane 520
// wide, the window as tall as the selected pane and titled after its tab,
// with no minimize button. It stays on the screen it is on: never taller
// than that screen holds (a taller pane scrolls), moved back up where the
// program places its windows, and on Wayland, where it cannot, as tall as the
// tallest pane on every tab (see SettingsWindowContent::paneAreaHeight).
// Built on the first show and kept when closed (closing only hides it, and
// never quits the application); Ctrl+W closes it as its close button does;
// no control is focused after a show or a change of tab.
//
// Object names, for tests: the window "settingsWindow", its tab bar
// "settingsTabs", each pane its raw value ("general", "agents", "machines", "iCloud",
// "diagnostics", "about").
//
// Main thread only.
class SettingsWindowController final : public QObject {
    Q_OBJECT

public:
    struct Collaborators {
        std::shared_ptr<ProviderSettingsStore> settings;
        std::shared_ptr<StatusDashboardModel> dashboardModel;
        std::shared_ptr<FolderAccessController> folderAccess;
        std::shared_ptr<LaunchAtLoginController> launchAtLogin;
        std::shared_ptr<StatusCloudSyncController> cloudSync;
        // Fans the sync controller's change callback out; the pane listens to it.
        std::shared_ptr<CloudSyncChangeFanOut> cloudSyncChanges;
        // The About pane's update controls; when absent, those of the process's
        // SoftwareUpdater::shared(); without either, they are not shown.
        std::shared_ptr<AboutUpdater> updater;
        // Told on the main thread after the Machines pane stored a change, so
        // the far machines are followed at once.
        std::function<void()> machinesChanged;
    };

    explicit SettingsWindowController(Collaborators collaborators, QObject* parent = nullptr);
    ~SettingsWindowController() override;

    // Shows the window (built on first use) on the given pane, or on the tab
    // last selected; reads the login-item state again; restores it when it is
    // minimized, raises and activates it.
    void show(std::optional<SettingsPane> pane = std::nullopt);

    // Absent until the first show.
    QWidget* window() const { return window_.get(); }
    SettingsPane selectedPane() const { return selected_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeWindow();
    QWidget* makePane(SettingsPane pane);
    void select(SettingsPane pane);
    // Sizes the pane area for the screen the window is on.
    void fitToScreen();

    struct PaneEntry {
        SettingsPane pane;
        QScrollArea* scroll;
        QWidget* content;
    };

    Collaborators collaborators_;
    std::unique_ptr<QWidget> window_;
    QActionGroup* tabs_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    std::vector<PaneEntry> panes_;
    bool fitScheduled_ = false;
    bool followsScreen_ = false;
    SettingsPane selected_ = SettingsPane::general;
};

} // namespace brindleaf
