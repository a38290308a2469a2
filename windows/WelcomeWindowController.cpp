/*
 * Builds the first-run welcome dialog on the first show and keeps it, then keeps it in step with
 * the folder-access and launch-at-login controllers. makeWindow lays out the widgets, connects the
 * buttons and the open-at-login check box, and adds one observer on each controller; each observer
 * calls refresh. refresh copies the controllers' state into the check box, the login note and
 * every folder line, and it resizes the fixed-height window when the note appears or goes away.
 * When the dialog finishes, finish runs on a later event-loop turn, stores the shown flag and
 * calls onFinish. The destructor removes both observers and cuts the dialog's signals to this
 * object.
 */
#include "windows/WelcomeWindowController.hpp"

#include "presentation/PlatformStyle.hpp"
#include "presentation/Symbols.hpp"
#include "presentation/WindowFocus.hpp"
#include "services/FolderAccessController.hpp"
#include "services/LaunchAtLoginController.hpp"
#include "services/ProviderSettingsStore.hpp"
#include "windows/BringToFront.hpp"
#include "windows/ConfigNoteView.hpp"
#include "windows/FolderAccessLine.hpp"
#include "windows/FormSection.hpp"
#include "windows/GeneralPaneContent.hpp"
#include "windows/WelcomeContent.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace brindleaf {

namespace {
// Copies exactly text.size() bytes as UTF-8, so a view that is not null-terminated still converts
// correctly.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
} // namespace

WelcomeWindowController::WelcomeWindowController(std::shared_ptr<FolderAccessController> folderAccess,
                                                 std::shared_ptr<LaunchAtLoginController> launchAtLogin,
                                                 std::shared_ptr<ProviderSettingsStore> settings,
                                                 std::function<void()> onFinish, QObject* parent,
                                                 ConfiguredDesktop desktop)
    : QObject(parent),
      folderAccess_(std::move(folderAccess)),
      launchAtLogin_(std::move(launchAtLogin)),
      settings_(std::move(settings)),
      onFinish_(std::move(onFinish)),
      desktop_(desktop) {}

// Both observers are added only in makeWindow, so they exist only once window_ does; they are
// removed here, before window_ is destroyed as a member, so no observer calls refresh on a
// controller that is being torn down.
WelcomeWindowController::~WelcomeWindowController() {
    if (window_) {
        folderAccess_->removeObserver(folderObserver_);
        launchAtLogin_->removeObserver(loginObserver_);
        // No finish for a window that goes with its controller.
        QObject::disconnect(window_.get(), nullptr, this, nullptr);
    }
}

void WelcomeWindowController::show() {
    if (!window_) makeWindow();
    // refresh runs on every show, not only the first one, so a window shown again shows the
    // controllers' current state.
    refresh();
    bringToFront(window_.get());
    clearInitialFocus(window_.get());
}

void WelcomeWindowController::showSampleData() {
    // The flag is stored before the dialog closes, so by the time finish runs on the later turn,
    // sample data is already on.
    settings_->setShowingSampleData(true);
    done();
}

void WelcomeWindowController::done() {
    // accept emits QDialog::finished, which schedules finish; this does nothing before the first
    // show.
    if (window_) window_->accept();
}

void WelcomeWindowController::makeWindow() {
    using namespace WelcomeContent;
    const ThemeColor secondary = ThemeColor::system(ThemeColor::Role::secondaryLabel);
    // CustomizeWindowHint with only the title and close hints leaves out the minimize and maximize
    // buttons.
    window_ = std::make_unique<QDialog>(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint);
    QDialog* window = window_.get();
    window->setObjectName("welcomeWindow");
    window->setModal(false);
    window->setWindowTitle(qstr(windowTitle));
    // window_ owns the dialog, so closing must only hide it; deleting it on close would leave
    // window_ dangling.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    // Ctrl+W goes through close, so it reaches the same finished path as the close button.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window, window, &QWidget::close);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel;
    // Rendered at the device pixel ratio so the 64×64 icon stays sharp on scaled screens.
    icon->setPixmap(QIcon(":/icons/brindleaf.svg").pixmap(QSize(64, 64), window->devicePixelRatioF()));
    icon->setFixedSize(64, 64);
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel* title = makeLabel(qstr(windowTitle), TextStyle::title);
    title->setFont(PlatformStyle::font(TextStyle::title, QFont::DemiBold));
    titles->addWidget(title);
    titles->addWidget(makeLabel(qstr(tagline), TextStyle::body, secondary, true));
    header->addLayout(titles, 1);
    layout->addLayout(header);

    // The folder section exists only when confined; otherwise lines_ stays empty and the loop at
    // the end of refresh does nothing.
    if (folderAccess_->isSandboxed()) {
        auto* access = new QVBoxLayout;
        access->setSpacing(8);
        access->addWidget(makeLabel(qstr(accessHeader), TextStyle::headline));
        access->addWidget(makeLabel(qstr(accessText), TextStyle::callout, secondary, true));
        auto* box = new QFrame;
        box->setObjectName("folderAccess");
        box->setStyleSheet("#folderAccess { background: rgba(128, 128, 128, 20); border-radius: 10px; }");
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(12, 12, 12, 12);
        boxLayout->setSpacing(8);
        for (const AgentRow& row : agentRows()) {
            auto* block = new QVBoxLayout;
            block->setSpacing(4);
            QLabel* name = makeLabel(qstr(row.name));
            name->setFont(PlatformStyle::font(TextStyle::body, QFont::Medium));
            block->addWidget(name);
            for (FolderAccessController::Folder folder : row.folders) {
                // The line is reparented into the dialog by the layout; lines_ holds unowned
                // pointers that live as long as window_.
                auto* line = new FolderAccessLine(folder, folderAccess_);
                line->setObjectName(qstr("folder-" + std::string(FolderAccessController::rawValue(folder))));
                block->addWidget(line);
                lines_.push_back(line);
            }
            boxLayout->addLayout(block);
        }
        access->addWidget(box);
        layout->addLayout(access);
    }

    auto* options = new QVBoxLayout;
    options->setSpacing(8);
    openAtLogin_ = new QCheckBox(qstr(openAtLoginTitle));
    openAtLogin_->setObjectName("openAtLogin");
    // A refused change that leaves the state as it was is not told: the switch
    // shows the controller's state after each attempt.
    connect(openAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        // The switch is then set from the controller's state, so it shows what the controller
        // actually applied.
        launchAtLogin_->setEnabled(on);
        refresh();
    });
    options->addWidget(openAtLogin_);
    loginNote_ = new ConfigNoteView;
    loginNote_->setObjectName("loginNote");
    options->addWidget(loginNote_);
    auto* syncRow = new QHBoxLayout;
    auto* cloud = new QLabel;
    cloud->setPixmap(Symbols::pixmap("icloud", QSizeF(14, 14), PlatformStyle::color(secondary, window->palette()),
                                     window->devicePixelRatioF()));
    syncRow->addWidget(cloud, 0, Qt::AlignTop);
    syncRow->addWidget(makeLabel(qstr(syncNote), TextStyle::callout, secondary, true), 1);
    options->addLayout(syncRow);
    layout->addLayout(options);

    auto* buttons = new QHBoxLayout;
    auto* sample = new QPushButton(qstr(sampleDataTitle));
    sample->setObjectName("showSampleData");
    // Without this, the sample button could become the default while it has focus; with it, Enter
    // always goes to Done.
    sample->setAutoDefault(false);
    auto* doneButton = new QPushButton(qstr(doneTitle));
    doneButton->setObjectName("done");
    doneButton->setDefault(true);
    buttons->addWidget(sample);
    buttons->addStretch(1);
    buttons->addWidget(doneButton);
    layout->addLayout(buttons);
    connect(sample, &QPushButton::clicked, this, &WelcomeWindowController::showSampleData);
    connect(doneButton, &QPushButton::clicked, this, &WelcomeWindowController::done);

    // 480 wide with the padding inside; as tall as the content, and fixed.
    window->setFixedWidth(480);

    // Every close ends in QDialog::finished (the close button rejects, Escape
    // rejects, the buttons accept); the onboarding ends on a later turn.
    connect(window, &QDialog::finished, this, [this] { QTimer::singleShot(0, this, [this] { finish(); }); });
    // The returned ids are kept so that the destructor can remove these observers, whose callbacks
    // capture this.
    folderObserver_ = folderAccess_->addObserver([this] { refresh(); });
    loginObserver_ = launchAtLogin_->addObserver([this] { refresh(); });

    window->adjustSize();
    // Pins the height at the height that fits the content; refresh has to undo this pin before it
    // can resize.
    window->setFixedHeight(window->height());
    // Centred in the primary screen's available area; with no screen, the position is left to the
    // window system.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
}

void WelcomeWindowController::refresh() {
    if (!window_) return;
    {
        // Blocks toggled so that setting the box from the controller does not call setEnabled
        // again and loop back into refresh.
        const QSignalBlocker block(openAtLogin_);
        openAtLogin_->setChecked(
            GeneralPaneContent::isOpenAtLoginOn(launchAtLogin_->isEnabled(), launchAtLogin_->requiresApproval()));
    }
    // Uses the box as just synced, so the note matches the state the controller actually holds.
    const auto note = GeneralPaneContent::openAtLoginNote(desktop_, openAtLogin_->isChecked());
    // Work is done only when whether a note exists differs from whether the note view is now
    // shown.
    if (note.has_value() != !loginNote_->isHidden()) {
        loginNote_->setNote(note);
        // The window is as tall as its content, which the note changed.
        window_->setMinimumHeight(0);
        window_->setMaximumHeight(QWIDGETSIZE_MAX);
        if (auto* layout = window_->layout()) layout->activate();
        window_->adjustSize();
        window_->setFixedHeight(window_->height());
    }
    for (FolderAccessLine* line : lines_) line->refresh();
}

void WelcomeWindowController::finish() {
    // The flag is stored before onFinish runs, so the callback already sees the onboarding as
    // shown.
    settings_->defaults()->set(std::string(WelcomeContent::shownKey), true);
    if (onFinish_) onFinish_();
}

} // namespace brindleaf
