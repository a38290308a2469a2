/*
 * Builds and keeps the settings window: a tool bar of exclusive checkable actions, one per pane in
 * allSettingsPanes, over one scroll area per pane, of which only the selected one is visible. show
 * builds the window on first use, selects a pane and brings it forward; select switches the
 * checked action, the visible scroll area and the title, then refits. fitToScreen measures every
 * pane and the screen's room, asks SettingsWindowContent for the pane area height, fixes each
 * scroll area to it and, off Wayland, moves a grown window back up. Layout requests from the
 * panes' content are batched into one deferred refit.
 */
#include "windows/SettingsWindowController.hpp"

#include "presentation/PlatformStyle.hpp"
#include "presentation/Symbols.hpp"
#include "presentation/WindowFocus.hpp"
#include "services/BuildInfo.hpp"
#include "services/LaunchAtLoginController.hpp"
#include "services/SoftwareUpdater.hpp"
#include "windows/AboutSettingsPane.hpp"
#include "windows/AgentsSettingsPane.hpp"
#include "windows/BringToFront.hpp"
#include "windows/CloudSyncSettingsPane.hpp"
#include "windows/DiagnosticsSettingsPane.hpp"
#include "windows/GeneralSettingsPane.hpp"
#include "windows/MachinesSettingsPane.hpp"
#include "windows/SettingsWindowContent.hpp"
#include "windows/SoftwareUpdaterControls.hpp"

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

namespace brindleaf {

namespace {

// Converts by the view's length, so a string_view without a terminating null is read correctly.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

SettingsWindowController::SettingsWindowController(Collaborators collaborators, QObject* parent)
    : QObject(parent), collaborators_(std::move(collaborators)) {}

SettingsWindowController::~SettingsWindowController() = default;

void SettingsWindowController::show(std::optional<SettingsPane> pane) {
    if (!window_) makeWindow();
    if (pane) select(*pane);
    // The login-item state is read again on each show, not only when the window is built.
    if (collaborators_.launchAtLogin) collaborators_.launchAtLogin->refresh();
    bringToFront(window_.get());
    // Now that the window manager has framed it, on the screen it is on, and
    // again whenever it goes to another screen.
    fitToScreen();
    // followsScreen_ makes the screen-change connection once, on the first show that has a native
    // handle; without it each show would add another refit per screen change.
    if (QWindow* handle = window_->windowHandle(); handle && !followsScreen_) {
        followsScreen_ = true;
        connect(handle, &QWindow::screenChanged, this, [this] { fitToScreen(); });
    }
    clearInitialFocus(window_.get());
}

void SettingsWindowController::makeWindow() {
    // CustomizeWindowHint with only the title and close hints leaves out the minimize and maximize
    // buttons.
    window_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                     Qt::WindowCloseButtonHint);
    window_->setObjectName("settingsWindow");
    // Closing hides the window, which is kept for the next show.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    // Closing this window does not end the application, even when it is the last one open.
    window_->setAttribute(Qt::WA_QuitOnClose, false);
    // The shortcut is parented to the window, so it acts only while this window is active.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), window_.get(), window_.get(), &QWidget::close);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window takes the selected pane's size, and changes with the tab.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* toolBar = new QToolBar(window_.get());
    toolBar->setObjectName("settingsTabs");
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setIconSize(QSize(22, 22));
    toolBar->setMovable(false);
    tabs_ = new QActionGroup(toolBar);
    tabs_->setExclusive(true);
    layout->addWidget(toolBar, 0, Qt::AlignHCenter);

    // The icon tint is taken once, from the window's palette when it is built.
    const QColor tint = PlatformStyle::color(ThemeColor::system(ThemeColor::Role::primaryLabel), window_->palette());
    for (SettingsPane pane : allSettingsPanes) {
        const QString label = qstr(SettingsWindowContent::tabLabel(pane));
        QAction* action = toolBar->addAction(Symbols::icon(SettingsWindowContent::tabSymbol(pane), tint), label);
        action->setCheckable(true);
        // The action and its pane share the name toString(pane); select matches actions to panes
        // by it.
        action->setObjectName(qstr(toString(pane)));
        tabs_->addAction(action);
        connect(action, &QAction::triggered, this, [this, pane] {
            select(pane);
            clearInitialFocus(window_.get());
        });

        // The scroll area takes the content as its child, and the layout makes the scroll area a
        // child of the window.
        QWidget* content = makePane(pane);
        content->setObjectName(qstr(toString(pane)));
        content->setFixedWidth(SettingsWindowContent::paneWidth);
        content->setAccessibleName(label);
        // A pane taller than the screen holds scrolls.
        auto* scroll = new QScrollArea;
        scroll->setObjectName(qstr(toString(pane)) + QStringLiteral("Scroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the content fill the viewport's width instead of keeping its own size hint width.
        scroll->setWidgetResizable(true);
        scroll->setWidget(content);
        // A pane whose content grows or shrinks (a note, an error) is fitted again.
        content->installEventFilter(this);
        // Every scroll area starts hidden; select shows the chosen one.
        scroll->setVisible(false);
        layout->addWidget(scroll);
        panes_.push_back({pane, scroll, content});
    }
    // Set before select, whose fitToScreen reads the tool bar's size hint.
    toolBar_ = toolBar;
    select(SettingsPane::general);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Sized first so rect() has the fixed size when the window is centred on the primary
        // screen's available area.
        window_->adjustSize();
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Any number of layout requests before the event loop runs again lead to one fitToScreen;
    // fitScheduled_ is cleared when it runs, so a later request schedules another.
    if (event->type() == QEvent::LayoutRequest && !fitScheduled_) {
        fitScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            fitScheduled_ = false;
            if (window_) fitToScreen();
        });
    }
    // The event is never swallowed: the base filter's result is returned.
    return QObject::eventFilter(watched, event);
}

void SettingsWindowController::fitToScreen() {
    // Without any screen the sizes are left as they are.
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // A platform name starting with "wayland" means the compositor, not the program, places the
    // window.
    const bool compositorPlaces = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    SettingsWindowContent::ScreenRoom room;
    room.availableHeight = available.height();
    room.compositorPlaces = compositorPlaces;
    // Only checked when running on X; a set WAYLAND_DISPLAY there means the X server belongs to a
    // Wayland compositor.
    room.panelsUnreported =
        !compositorPlaces && SettingsWindowContent::panelsUnreported(qEnvironmentVariableIsSet("WAYLAND_DISPLAY"),
                                                                     available.height(), screen->geometry().height());
    room.toolBarHeight = toolBar_->sizeHint().height();
    // Frame height is the outer height less the client height; it is trusted only when visible and
    // positive, otherwise paneAreaHeight uses unknownFrameHeight.
    const int frame = window_->frameGeometry().height() - window_->height();
    if (window_->isVisible() && frame > 0) room.frameHeight = frame;

    std::vector<int> heights;
    std::size_t selected = 0;
    for (const auto& entry : panes_) {
        // heights follows panes_ order, so this index finds the selected pane; an unmatched
        // selected_ leaves it at 0.
        if (entry.pane == selected_) selected = heights.size();
        const int width = SettingsWindowContent::paneWidth;
        // Measured at the fixed pane width, so wrapping text is counted at the height it will
        // take.
        heights.push_back(entry.content->hasHeightForWidth() ? entry.content->heightForWidth(width)
                                                             : entry.content->sizeHint().height());
    }
    const int area = SettingsWindowContent::paneAreaHeight(heights, selected, room);
    const int scrollBar = window_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    for (std::size_t i = 0; i < panes_.size(); ++i) {
        // Every scroll area, hidden ones too, gets the same height; one whose pane is taller is
        // widened by the scroll bar extent so its content keeps the full pane width.
        const bool scrolls = heights[i] > area;
        panes_[i].scroll->setFixedSize(SettingsWindowContent::paneWidth + (scrolls ? scrollBar : 0), area);
    }
    // With the layout's fixed size constraint, this resizes the window to the new scroll area
    // size.
    window_->adjustSize();
    // Where the program places its windows, one that grew is moved back up onto its screen.
    if (!compositorPlaces && window_->isVisible()) {
        const QRect outer = window_->frameGeometry();
        const int top = SettingsWindowContent::keptOnScreenTop(outer.top(), outer.height(), available.top(),
                                                               available.top() + available.height());
        // Moves by the frame's offset, so the title bar stays on screen too. Example: frame top
        // 700, height 500, area 0 to 1000: 1200 passes 1000, the top becomes 500 and the window
        // moves up by 200.
        if (top != outer.top()) window_->move(window_->x(), window_->y() + top - outer.top());
    }
}

QWidget* SettingsWindowController::makePane(SettingsPane pane) {
    switch (pane) {
    case SettingsPane::general:
        return new GeneralSettingsPane(collaborators_.settings, collaborators_.launchAtLogin);
    case SettingsPane::agents:
        return new AgentsSettingsPane(collaborators_.settings, collaborators_.folderAccess);
    case SettingsPane::machines:
        // The pane calls machinesChanged after it stores a change.
        return new MachinesSettingsPane(collaborators_.settings->defaults(), collaborators_.dashboardModel,
                                        collaborators_.machinesChanged);
    case SettingsPane::iCloud:
        return new CloudSyncSettingsPane(collaborators_.settings, collaborators_.cloudSync,
                                         collaborators_.cloudSyncChanges);
    case SettingsPane::diagnostics:
        return new DiagnosticsSettingsPane(collaborators_.settings, collaborators_.dashboardModel);
    case SettingsPane::about: {
        AboutSettingsPane::Options options;
        options.updater = collaborators_.updater;
        // Falls back to the process's shared updater wrapped in SoftwareUpdaterControls; with
        // neither, options.updater stays empty.
        if (!options.updater) {
            if (auto shared = SoftwareUpdater::shared())
                options.updater = std::make_shared<SoftwareUpdaterControls>(shared);
        }
        options.version = std::string(BuildInfo::version());
        options.productHost = std::string(BuildInfo::productHost());
        return new AboutSettingsPane(std::move(options));
    }
    }
    // Reached only for a value outside the enum: an empty widget stands in the tab.
    return new QWidget;
}

void SettingsWindowController::select(SettingsPane pane) {
    selected_ = pane;
    const QString name = qstr(toString(pane));
    // The exclusive group would uncheck the others, but this also checks the right action when the
    // pane is chosen by show instead of a click.
    for (QAction* action : tabs_->actions()) action->setChecked(action->objectName() == name);
    // Hide the others first, so the window never holds two panes at once.
    for (const auto& entry : panes_) {
        if (entry.pane != pane) entry.scroll->setVisible(false);
    }
    for (const auto& entry : panes_) {
        if (entry.pane == pane) entry.scroll->setVisible(true);
    }
    window_->setWindowTitle(qstr(SettingsWindowContent::tabLabel(pane)));
    // The window's height follows the newly selected pane, so the sizes are worked out again.
    fitToScreen();
}

} // namespace brindleaf
