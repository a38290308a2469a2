#pragma once

#include "services/DesktopConfigLines.hpp"
#include "services/LaunchAtLoginController.hpp"
#include "services/ProviderSettingsStore.hpp"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace brindleaf {

class ConfigNoteView;
class MenuBarIconPreview;
class ShortcutRecorderView;

// The General tab: open at login, the tray icon's look with its live preview,
// and the two global shortcuts. Holds no state: every control reads and writes
// the settings store or the login-item controller and follows their changes.
//
// Where the desktop starts no autostart entries, the login switch shows the
// line for its config while on; where it offers applications no global
// shortcuts, the shortcuts section says so and shows the lines that bind the
// keys there instead.
//
// Object names, for tests: "openAtLogin", "loginError", "loginNote", "shortcutsNote",
// "iconStyle", "iconColor", "iconSize", "panelShade", "iconPreview", "panelShortcut",
// "windowShortcut".
class GeneralSettingsPane final : public QWidget {
    Q_OBJECT

public:
    // `desktop`: the session's desktop, whose config the notes name.
    GeneralSettingsPane(std::shared_ptr<ProviderSettingsStore> settings,
                        std::shared_ptr<LaunchAtLoginController> launchAtLogin, QWidget* parent = nullptr,
                        ConfiguredDesktop desktop = DesktopConfigLines::current());
    ~GeneralSettingsPane() override;

    // Reads every shown value again.
    void refresh();

private:
    // The login switch and its message as the login-item controller has them.
    void showLoginState();
    // The shortcuts section's note, from both hot keys' registrations.
    void showShortcutsNote();

    std::shared_ptr<ProviderSettingsStore> settings_;
    std::shared_ptr<LaunchAtLoginController> launchAtLogin_;
    ProviderSettingsStore::ObserverID settingsObserver_ = 0;
    LaunchAtLoginController::ObserverID loginObserver_ = 0;
    std::uint64_t hotkeyObserver_ = 0;
    ConfiguredDesktop desktop_;

    QCheckBox* openAtLogin_;
    QCheckBox* notifyWhenWaiting_;
    QCheckBox* notifyWhenFinished_;
    QCheckBox* notificationSound_;
    QLabel* loginError_;
    ConfigNoteView* loginNote_;
    ConfigNoteView* shortcutsNote_;
    QComboBox* style_;
    QComboBox* color_;
    QComboBox* size_;
    QComboBox* panelShade_;
    MenuBarIconPreview* preview_;
    ShortcutRecorderView* panelShortcut_;
    ShortcutRecorderView* windowShortcut_;
};

} // namespace brindleaf
