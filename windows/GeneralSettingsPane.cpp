/*
 * Builds the General settings widget from GeneralPaneContent's texts and choices, and writes each
 * control's change to the settings store or the login-item controller. Three observers keep it
 * current: the store's, the login controller's and the hot key monitor's. The store's observer
 * defers refresh by a zero-length timer and guards it with a QPointer; the other two call in at
 * once. refresh reads every value again and sets each control under a signal blocker, so showing a
 * value never writes it back. The destructor removes all three observers.
 */
#include "windows/GeneralSettingsPane.hpp"

#include "presentation/StatusIconFactory.hpp"
#include "services/GlobalHotkeyMonitor.hpp"
#include "windows/ConfigNoteView.hpp"
#include "windows/FormSection.hpp"
#include "windows/GeneralPaneContent.hpp"
#include "windows/MenuBarIconPreview.hpp"
#include "windows/ShortcutRecorderView.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace brindleaf {

namespace {

// The view is converted by pointer and length, so it need not end in a null character.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

template <typename Choices>
QComboBox* makePicker(const Choices& choices, const char* name) {
    auto* picker = new QComboBox;
    picker->setObjectName(name);
    // Each item's data is its enum value cast to int; select and the activated handlers cast back
    // through the same int.
    for (const auto& [label, value] : choices) picker->addItem(qstr(label), static_cast<int>(value));
    return picker;
}

template <typename Value>
void select(QComboBox* picker, Value value) {
    // The blocker keeps the programmatic change from emitting the picker's change signals while it
    // shows a stored value.
    const QSignalBlocker block(picker);
    // A value with no item makes findData return -1, which leaves the picker with no selection.
    picker->setCurrentIndex(picker->findData(static_cast<int>(value)));
}

} // namespace

GeneralSettingsPane::GeneralSettingsPane(std::shared_ptr<ProviderSettingsStore> settings,
                                         std::shared_ptr<LaunchAtLoginController> launchAtLogin, QWidget* parent,
                                         ConfiguredDesktop desktop)
    : QWidget(parent), settings_(std::move(settings)), launchAtLogin_(std::move(launchAtLogin)), desktop_(desktop) {
    using namespace GeneralPaneContent;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* login = new FormSection;
    openAtLogin_ = new QCheckBox(qstr(openAtLoginTitle));
    openAtLogin_->setObjectName("openAtLogin");
    login->addWidget(openAtLogin_);
    // The approval row is left out: an autostart entry takes effect without the user's approval.
    loginError_ = makeLabel({}, TextStyle::body, ThemeColor::rgb(1, 0.23, 0.19), true);
    loginError_->setObjectName("loginError");
    loginError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    login->addWidget(loginError_);
    loginNote_ = new ConfigNoteView;
    loginNote_->setObjectName("loginNote");
    login->addWidget(loginNote_);
    layout->addWidget(login);

    auto* trayIcon = new FormSection(qstr(trayIconHeader));
    style_ = makePicker(styleChoices, "iconStyle");
    color_ = makePicker(renderingModeChoices, "iconColor");
    size_ = makePicker(sizeChoices, "iconSize");
    panelShade_ = makePicker(panelShadeChoices, "panelShade");
    trayIcon->addRow(qstr(iconPickerTitle), style_);
    trayIcon->addRow(qstr(colorPickerTitle), color_);
    trayIcon->addRow(qstr(sizePickerTitle), size_);
    trayIcon->addRow(qstr(panelShadePickerTitle), panelShade_);
    preview_ = new MenuBarIconPreview;
    preview_->setObjectName("iconPreview");
    trayIcon->addRow(qstr(previewTitle), preview_);
    layout->addWidget(trayIcon);

    auto* shortcuts = new FormSection(qstr(shortcutsHeader));
    shortcutsNote_ = new ConfigNoteView;
    shortcutsNote_->setObjectName("shortcutsNote");
    shortcuts->footerLayout()->addWidget(shortcutsNote_);
    // The recorders' lambdas capture this raw store pointer; settings_ holds the store for the
    // pane's life.
    ProviderSettingsStore* store = settings_.get();
    // The model gets the current shortcut, the default, an update that returns the store's answer
    // to the recorder, and a reset. The reset goes through resetPanelShortcut, so a window
    // shortcut on the same key is moved as well.
    panelShortcut_ = new ShortcutRecorderView(std::make_unique<ShortcutRecorderModel>(
        store->toggleShortcut(), ProviderSettingsStore::defaultToggleShortcut,
        [store](const HotkeyShortcut& s) { return store->updateToggleShortcut(s); },
        [store] { resetPanelShortcut(*store); }, GlobalHotkeyMonitor::toggleHotkeyID));
    panelShortcut_->setObjectName("panelShortcut");
    // Same as the panel recorder, with the window's default, updater, reset and hot key ID.
    windowShortcut_ = new ShortcutRecorderView(std::make_unique<ShortcutRecorderModel>(
        store->windowShortcut(), ProviderSettingsStore::defaultWindowShortcut,
        [store](const HotkeyShortcut& s) { return store->updateWindowShortcut(s); },
        [store] { resetWindowShortcut(*store); }, GlobalHotkeyMonitor::windowHotkeyID));
    windowShortcut_->setObjectName("windowShortcut");
    shortcuts->addRow(qstr(panelShortcutTitle), panelShortcut_);
    shortcuts->addRow(qstr(windowShortcutTitle), windowShortcut_);
    layout->addWidget(shortcuts);

    auto* notifications = new FormSection(qstr(notificationsHeader));
    notifyWhenWaiting_ = new QCheckBox(qstr(notifyWhenWaitingTitle));
    notifyWhenWaiting_->setObjectName("notifyWhenWaiting");
    notifyWhenFinished_ = new QCheckBox(qstr(notifyWhenFinishedTitle));
    notifyWhenFinished_->setObjectName("notifyWhenFinished");
    notificationSound_ = new QCheckBox(qstr(notificationSoundTitle));
    notificationSound_->setObjectName("notificationSound");
    notifications->addWidget(notifyWhenWaiting_);
    notifications->addWidget(notifyWhenFinished_);
    notifications->addWidget(notificationSound_);
    layout->addWidget(notifications);
    layout->addStretch(1);

    // The controller tells only of a change: a refused change that leaves its
    // state as it was is not told, so the box is set from it after each attempt.
    connect(openAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        launchAtLogin_->setEnabled(on);
        showLoginState();
    });
    // The notification boxes write straight to the store; refresh sets them back under blockers,
    // so these handlers fire only for the user's clicks.
    connect(notifyWhenWaiting_, &QCheckBox::toggled, this, [this](bool on) { settings_->setNotifiesWhenWaiting(on); });
    connect(notifyWhenFinished_, &QCheckBox::toggled, this,
            [this](bool on) { settings_->setNotifiesWhenFinished(on); });
    connect(notificationSound_, &QCheckBox::toggled, this,
            [this](bool on) { settings_->setPlaysNotificationSound(on); });
    // activated fires only on the user's choice, not on setCurrentIndex, so select in refresh
    // never writes back to the store.
    connect(style_, &QComboBox::activated, this,
            [this] { settings_->setIconStyle(static_cast<StatusIconStyle>(style_->currentData().toInt())); });
    connect(color_, &QComboBox::activated, this, [this] {
        settings_->setIconRenderingMode(static_cast<StatusIconRenderingMode>(color_->currentData().toInt()));
    });
    connect(panelShade_, &QComboBox::activated, this, [this] {
        settings_->setPanelShade(static_cast<StatusIconPanelShade>(panelShade_->currentData().toInt()));
    });
    connect(size_, &QComboBox::activated, this,
            [this] { settings_->setIconSizeOption(static_cast<StatusIconSizeOption>(size_->currentData().toInt())); });

    // The store announces before it stores: redraw on the next turn.
    QPointer<GeneralSettingsPane> self(this);
    // The QPointer, used both as the timer's context and in the check, drops a queued refresh once
    // the pane is gone. Each announced property queues a refresh of its own.
    settingsObserver_ = settings_->addObserver([self](ProviderSettingsStore::Property) {
        QTimer::singleShot(0, self, [self] {
            if (self) self->refresh();
        });
    });
    // The login and hot key observers capture a raw this; the destructor removes them before the
    // pane goes.
    loginObserver_ = launchAtLogin_->addObserver([this] { refresh(); });
    // A change to either hot key's registration redraws only the shortcuts note; the ID passed in
    // is not used.
    hotkeyObserver_ = GlobalHotkeyMonitor::addRegistrationObserver([this](std::uint32_t) { showShortcutsNote(); });
    // The first fill; until here the controls show no stored values.
    refresh();
}

// Each observer is removed so no later notice calls into a destroyed pane.
GeneralSettingsPane::~GeneralSettingsPane() {
    settings_->removeObserver(settingsObserver_);
    launchAtLogin_->removeObserver(loginObserver_);
    GlobalHotkeyMonitor::removeRegistrationObserver(hotkeyObserver_);
}

void GeneralSettingsPane::showLoginState() {
    {
        // Without the blocker, setChecked would emit toggled, call setEnabled on the controller,
        // then showLoginState again, and so on round.
        const QSignalBlocker block(openAtLogin_);
        openAtLogin_->setChecked(
            GeneralPaneContent::isOpenAtLoginOn(launchAtLogin_->isEnabled(), launchAtLogin_->requiresApproval()));
    }
    const auto& error = launchAtLogin_->lastErrorMessage();
    // With no error the label is emptied and hidden.
    loginError_->setText(error ? QString::fromStdString(*error) : QString());
    loginError_->setVisible(error.has_value());
    // The note follows the box as shown, so it also appears while the entry awaits approval.
    loginNote_->setNote(GeneralPaneContent::openAtLoginNote(desktop_, openAtLogin_->isChecked()));
}

void GeneralSettingsPane::showShortcutsNote() {
    using namespace GeneralPaneContent;
    // Both registrations are read from the monitor each time, so the note reflects the current
    // attempt for each key.
    const bool offersNone =
        desktopOffersNoShortcuts(GlobalHotkeyMonitor::registrationOf(GlobalHotkeyMonitor::toggleHotkeyID),
                                 GlobalHotkeyMonitor::registrationOf(GlobalHotkeyMonitor::windowHotkeyID));
    shortcutsNote_->setNote(
        shortcutsNote(offersNone, desktop_, settings_->toggleShortcut(), settings_->windowShortcut()));
}

void GeneralSettingsPane::refresh() {
    showLoginState();
    select(style_, settings_->iconStyle());
    select(color_, settings_->iconRenderingMode());
    select(size_, settings_->iconSizeOption());
    select(panelShade_, settings_->panelShade());
    // The preview is built from the store's values, not from the pickers.
    preview_->setIcons(StatusIconFactory::iconSet(settings_->iconStyle(), settings_->iconRenderingMode(),
                                                  settings_->iconSizeOption()));

    // Each box gets its own blocker so setting it does not send the value back through its toggled
    // handler.
    for (auto [box, on] : {std::pair{notifyWhenWaiting_, settings_->notifiesWhenWaiting()},
                           std::pair{notifyWhenFinished_, settings_->notifiesWhenFinished()},
                           std::pair{notificationSound_, settings_->playsNotificationSound()}}) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
    // Both recorders are set again, because one reset may have changed the other shortcut.
    panelShortcut_->model().setShortcut(settings_->toggleShortcut());
    windowShortcut_->model().setShortcut(settings_->windowShortcut());
    // The note's lines name the current keys, so it is redrawn after the shortcuts are read.
    showShortcutsNote();
}

} // namespace brindleaf
