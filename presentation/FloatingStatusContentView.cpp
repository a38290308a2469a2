/*
 * Builds and refreshes the floating status window's content: a scroll area holding a vertical
 * stack of header, sample-data notice, empty state and per-machine session list, clipped to
 * rounded corners over a background the view paints itself. Each redraw, scheduled through
 * ModelBoundView, reads the model's display snapshot and updates the tile, dot, texts and
 * visibility. It then hands the grouped sessions to applyGroups, which keeps its group widgets
 * while the machine keys stay the same and rebuilds them otherwise. Last, reportHeight sums the
 * visible parts' size hints and tells the owner when the natural height changes.
 */
#include "presentation/FloatingStatusContentView.hpp"

#include "presentation/ElidedLabel.hpp"
#include "presentation/FloatingContentLayout.hpp"
#include "presentation/HoverSymbolButton.hpp"
#include "presentation/PlainToolTip.hpp"
#include "presentation/PlatformStyle.hpp"
#include "presentation/ScreenshotMode.hpp"
#include "presentation/SessionRowContent.hpp"
#include "presentation/SessionRowList.hpp"
#include "presentation/SessionRowView.hpp"
#include "presentation/SymbolIcon.hpp"
#include "presentation/Symbols.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace brindleaf {

namespace {

using Role = ThemeColor::Role;
namespace Layout = FloatingContentLayout;

QString qstr(const std::string& text) { return QString::fromStdString(text); }

// The tile: the mood's tint with the number of active sessions, or a check
// mark (a question mark while no agent could be read).
class MoodTile final : public QWidget {
public:
    explicit MoodTile(QWidget* parent) : QWidget(parent) {
        setFixedSize(int(Layout::tileSide), int(Layout::tileSide));
        // Mouse events pass through the tile to the header beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setState(StatusWording::Mood mood, std::int64_t count) {
        // Repaints only on a change; count_ starts at -1, so the first call always repaints,
        // whatever the count.
        if (mood == mood_ && count == count_) return;
        mood_ = mood;
        count_ = count;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ThemeColor moodColor = Layout::moodColor(mood_);
        ThemeColor tint = moodColor;
        // Only the fill is faded, to 0.16 of the mood colour's alpha with active sessions and 0.12
        // without; the number or symbol keeps the full alpha.
        tint.alpha *= Layout::tileOpacity(count_ > 0);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), Layout::tileRadius, Layout::tileRadius);
        painter.fillPath(shape, PlatformStyle::color(tint, palette()));
        const QColor color = PlatformStyle::color(moodColor, palette());
        if (count_ > 0) {
            painter.setPen(color);
            painter.setFont(PlatformStyle::font(30, QFont::Black));
            painter.drawText(QRectF(rect()), Qt::AlignCenter, QString::number(count_));
        } else {
            // The image is rendered at the device pixel ratio; centring uses its
            // device-independent size, so a symbol 26 pixels across sits 16 pixels in from each
            // side of the 58-pixel tile.
            const QImage image = Symbols::image(Layout::tileSymbol(mood_), QSizeF(26, 26), color, devicePixelRatioF());
            const QSizeF size = image.deviceIndependentSize();
            painter.drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), image);
        }
    }

private:
    StatusWording::Mood mood_ = StatusWording::Mood::idle;
    std::int64_t count_ = -1;
};

// A 10-pixel dot in the accent colour that fades to 35 % and grows by 40 %
// and back, 0.9 seconds each way, each way eased in and out, while shown.
// Clicks pass through it; the colour is read from the palette on every frame,
// so light and dark recolour it without restarting the pulse.
class PulsingDot final : public QWidget {
public:
    explicit PulsingDot(QWidget* parent) : QWidget(parent) {
        setFixedSize(int(Layout::pulsingDotSide), int(Layout::pulsingDotSide));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The animation counts the seconds of one loop; the phase eases each way.
        pulse_.setStartValue(0.0);
        pulse_.setEndValue(2 * Layout::pulseLeg);
        // One loop runs the value from 0 to 1.8 over 1800 ms, so each value is the seconds into
        // the loop; a loop count of -1 repeats it until stopped.
        pulse_.setDuration(int(std::lround(2000 * Layout::pulseLeg)));
        pulse_.setLoopCount(-1);
        QObject::connect(&pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            phase_ = Layout::pulsePhase(value.toDouble());
            update();
        });
    }
    bool isPulsing() const { return pulse_.state() == QAbstractAnimation::Running; }

protected:
    void showEvent(QShowEvent*) override {
        // Starting only when stopped keeps a second show from jumping the pulse back to rest.
        if (!isPulsing()) pulse_.start();
    }
    // Stopped while hidden, so no frames are computed for an invisible dot; redraw hides it
    // whenever the mood is not working.
    void hideEvent(QHideEvent*) override { pulse_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // At the peak (phase 1) the opacity is 1 − 0.65 = 0.35 and the radius 5 × 1.4 = 7, exactly
        // half the 14-pixel widget, so the grown dot just fits.
        painter.setOpacity(1.0 - 0.65 * phase_);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PlatformStyle::color(ThemeColor::system(Role::accent), palette()));
        const double radius = 5 * (1.0 + 0.4 * phase_);
        painter.drawEllipse(QPointF(width() / 2.0, height() / 2.0), radius, radius);
    }

private:
    QVariantAnimation pulse_;
    double phase_ = 0;
};

// The header keeps the pulsing dot over the tile's top right corner: the
// dot's own top right corner on the tile's, moved 5 right and 5 up.
class Header final : public QWidget {
public:
    explicit Header(QWidget* parent) : QWidget(parent) {}
    QWidget* tile = nullptr;
    QWidget* dot = nullptr;

    void placeDot() {
        if (!tile || !dot) return;
        // The dot is a child of the header outside its layout, so it is placed by hand: 58 − 14 +
        // 5 = 49 right of and 5 above the tile's top left corner, then raised so it is drawn over
        // the tile.
        dot->move(tile->pos() + QPoint(int(Layout::pulsingDotLeft), int(Layout::pulsingDotTop)));
        dot->raise();
    }

protected:
    // The layout moves the tile when the header resizes, so the dot is placed again here.
    void resizeEvent(QResizeEvent*) override { placeDot(); }
};

} // namespace

FloatingStatusContentView::FloatingStatusContentView(StatusDashboardModel& model, std::function<void()> onClose,
                                                     std::function<void(double)> onIdealHeight, QWidget* parent)
    : ModelBoundView(model, parent), onClose_(std::move(onClose)), onIdealHeight_(std::move(onIdealHeight)) {
    setObjectName("floatingContent");
    setMinimumSize(int(Layout::minimumWidth), int(Layout::minimumHeight));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Left unfilled so the rounded background painted by paintEvent shows through the viewport.
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);
    // Filtered so each resize of the scroll area resets its rounded mask in eventFilter.
    scroll_->installEventFilter(this);

    // Created without a parent: setWidget below takes it over.
    stack_ = new QWidget;
    auto* stack = new QVBoxLayout(stack_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Header.
    auto* header = new Header(stack_);
    header_ = header;
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(20, 18, 20, 14);
    headerRow->setSpacing(14);
    tile_ = new MoodTile(header_);
    tile_->setObjectName("moodTile");
    headerRow->addWidget(tile_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ElidedLabel(header_);
    title_->setObjectName("floatingTitle");
    title_->setTextFont(PlatformStyle::font(20, QFont::Bold));
    summary_ = new ElidedLabel(header_);
    summary_->setObjectName("floatingSummary");
    summary_->setTextFont(PlatformStyle::font(12));
    summary_->setColor(ThemeColor::system(Role::secondaryLabel));
    texts->addWidget(title_);
    texts->addWidget(summary_);
    // The texts take the spare width, pushing the close button to the right edge.
    headerRow->addLayout(texts, 1);
    headerRow->addSpacing(12);
    closeButton_ = new HoverSymbolButton("xmark", QStringLiteral("Close (Esc)"), Layout::tileSide,
                                         HoverSymbolButton::Shape::roundedSquare, 22, header_);
    closeButton_->setObjectName("floatingClose");
    closeButton_->setAccessibleName(QStringLiteral("Close"));
    connect(closeButton_, &QAbstractButton::clicked, this, [this] {
        // Without a close callback, clicking does nothing.
        if (onClose_) onClose_();
    });
    headerRow->addWidget(closeButton_);
    // Not added to headerRow; Header::placeDot positions it.
    pulsingDot_ = new PulsingDot(header_);
    pulsingDot_->setObjectName("pulsingDot");
    header->tile = tile_;
    header->dot = pulsingDot_;
    stack->addWidget(header_);

    // Sample-data notice.
    notice_ = new QWidget(stack_);
    notice_->setObjectName("sampleDataNotice");
    {
        auto* row = new QHBoxLayout(notice_);
        row->setContentsMargins(20, 0, 20, 10);
        row->setSpacing(5);
        // The notice icon follows the caption text size, 2 pixels larger.
        const double side = textStyleSize(TextStyle::caption) + 2;
        row->addWidget(new SymbolIcon("eye", ThemeColor::system(Role::orange), QSizeF(side, side),
                                      QSize(int(side) + 2, int(side) + 2), notice_));
        auto* text = new ElidedLabel(notice_);
        text->setTextFont(PlatformStyle::font(TextStyle::caption, QFont::Medium));
        text->setColor(ThemeColor::system(Role::orange));
        text->setText(QStringLiteral("Showing Sample Data"));
        row->addWidget(text, 1);
    }
    stack->addWidget(notice_);

    // Empty state.
    empty_ = new QWidget(stack_);
    empty_->setObjectName("floatingEmpty");
    {
        auto* column = new QVBoxLayout(empty_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        column->addSpacing(12);
        // Equal stretches above and below centre the icon and text vertically in the empty state's
        // space.
        column->addStretch(1);
        column->addWidget(new SymbolIcon("moon.zzz.fill", ThemeColor::system(Role::tertiaryLabel), QSizeF(30, 30),
                                         QSize(34, 34), empty_),
                          0, Qt::AlignHCenter);
        auto* text = new ElidedLabel(empty_);
        text->setTextFont(PlatformStyle::font(13));
        text->setColor(ThemeColor::system(Role::secondaryLabel));
        text->setAlignment(Qt::AlignCenter);
        text->setText(QStringLiteral("No agents are running."));
        column->addWidget(text);
        column->addSpacing(24);
        column->addStretch(1);
    }
    stack->addWidget(empty_);

    // Sessions: all of them, by machine.
    list_ = new QWidget(stack_);
    // Filled by applyGroups with each machine's head followed by its rows layout.
    listLayout_ = new QVBoxLayout(list_);
    listLayout_->setContentsMargins(16, 0, 16, 20);
    listLayout_->setSpacing(8);
    stack->addWidget(list_);
    // The trailing stretch keeps content at the top; reportHeight skips it because it is not a
    // widget.
    stack->addStretch(1);

    scroll_->setWidget(stack_);
    // Not filled (the scroll area fills the widget it is given): the view's
    // own background shows through. Filled, the stack would count as opaque
    // and Qt would scroll it by copying the scroll area's whole rectangle,
    // the rounded corners cut off by its mask included, leaving copies of
    // them along the left edge that nothing paints again.
    stack_->setAutoFillBackground(false);

    // Called last, after every widget exists, because it runs the first redraw at once.
    followModel();
}

// One machine's part of the list: its head (one line, shown while far
// machines are configured) over its cards.
struct FloatingStatusContentView::GroupWidgets {
    // The machine name, or empty for a group without one; a group without a machine and one whose
    // machine is an empty string share a key.
    std::string key;
    QWidget* head = nullptr;
    ElidedLabel* name = nullptr;
    ElidedLabel* state = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    // Owned here, while the head widget and rowsLayout are deleted by hand in applyGroups.
    std::unique_ptr<SessionRowList> rows;
};

// Defined here, where GroupWidgets is complete, as the unique_ptr deleter requires.
FloatingStatusContentView::~FloatingStatusContentView() = default;

void FloatingStatusContentView::changeEvent(QEvent* event) {
    // The background is painted from the palette's Window colour, so a palette change must repaint
    // it.
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}

void FloatingStatusContentView::redraw() {
    const AgentStatusSnapshot& shown = model_.displaySnapshot();
    const auto mood = model_.activityState();
    const auto active = std::int64_t(shown.activeSessions.size());
    // tile_ is a MoodTile and header_ a Header, as the constructor creates them.
    static_cast<MoodTile*>(tile_)->setState(mood, active);
    // The count is also exposed as a dynamic property named count.
    tile_->setProperty("count", QVariant::fromValue<qlonglong>(active));
    // Showing or hiding the dot starts or stops its animation through its show and hide events.
    pulsingDot_->setVisible(mood == StatusWording::Mood::working);
    static_cast<Header*>(header_)->placeDot();
    title_->setText(qstr(StatusWording::title(mood)));
    summary_->setText(qstr(StatusWording::summary(shown, now())));
    notice_->setVisible(model_.settings().isShowingSampleData() && !isScreenshotMode());
    const auto groups = model_.sessionGroups(shown.activeSessions.size());
    std::size_t listed = 0;
    for (const auto& group : groups) listed += group.sessions.size();
    // No listed sessions and no far machines shows only the empty state; no sessions with far
    // machines shows the empty state and the group heads together.
    const auto parts = Layout::listParts(listed, SessionMachineGroups::hasFarMachines(shown));
    empty_->setVisible(parts.empty);
    list_->setVisible(parts.groups);
    applyGroups(groups, parts.heads);
    // Measured last, after every visibility change above, so the height matches what is shown.
    reportHeight();
}

void FloatingStatusContentView::applyGroups(const std::vector<SessionMachineGroups::Group>& groups, bool heads) {
    bool same = groups.size() == groups_.size();
    // The widgets are reused only when the groups come in the same count and key order; any
    // difference rebuilds them all.
    for (std::size_t i = 0; same && i < groups.size(); ++i) same = groups_[i]->key == groups[i].machine.value_or("");
    if (!same) {
        for (auto& old : groups_) {
            // Each old row list is handed an empty list before the layout its rows sit in is
            // removed and deleted.
            old->rows->apply({}, 0, now());
            // Deleting the head also takes it out of listLayout_.
            delete old->head;
            listLayout_->removeItem(old->rowsLayout);
            delete old->rowsLayout;
        }
        // Destroying the GroupWidgets here destroys their SessionRowList objects.
        groups_.clear();
        for (const auto& group : groups) {
            auto widgets = std::make_unique<GroupWidgets>();
            widgets->key = group.machine.value_or("");
            widgets->head = new QWidget(list_);
            // Object names are machine-<name>, or just machine for a group without one.
            widgets->head->setObjectName(group.machine ? qstr("machine-" + *group.machine) : QStringLiteral("machine"));
            auto* line = new QHBoxLayout(widgets->head);
            line->setContentsMargins(6, 4, 6, 0);
            line->setSpacing(6);
            const double side = 13;
            line->addWidget(new SymbolIcon(std::string(SessionRowContent::machineSymbol),
                                           ThemeColor::system(Role::secondaryLabel), QSizeF(side, side),
                                           QSize(int(side) + 2, int(side) + 2), widgets->head));
            widgets->name = new ElidedLabel(widgets->head);
            widgets->name->setObjectName("machineName");
            widgets->name->setTextFont(PlatformStyle::font(12, QFont::DemiBold));
            widgets->name->setAccessibleDescription(QStringLiteral("heading"));
            line->addWidget(widgets->name);
            widgets->state = new ElidedLabel(widgets->head);
            widgets->state->setObjectName("machineState");
            widgets->state->setTextFont(PlatformStyle::font(11));
            widgets->state->setColor(ThemeColor::system(Role::secondaryLabel));
            line->addWidget(widgets->state, 1);
            listLayout_->addWidget(widgets->head);
            widgets->rowsLayout = new QVBoxLayout;
            widgets->rowsLayout->setSpacing(8);
            // Head, then rows layout, appended in group order, so each head sits above its own
            // cards.
            listLayout_->addLayout(widgets->rowsLayout);
            widgets->rows = std::make_unique<SessionRowList>(widgets->rowsLayout, list_, sessionRowActions());
            groups_.push_back(std::move(widgets));
        }
    }
    for (std::size_t i = 0; i < groups.size(); ++i) {
        GroupWidgets& widgets = *groups_[i];
        const auto& group = groups[i];
        // Runs on every call, whether the widgets were reused or rebuilt, so headings, states and
        // rows follow the latest groups.
        widgets.head->setVisible(heads);
        widgets.name->setText(qstr(group.heading));
        widgets.state->setText(qstr(group.state));
        // An empty state hides its label and clears the tooltip; otherwise the tooltip reads
        // heading: state.
        widgets.state->setVisible(!group.state.empty());
        widgets.head->setToolTip(group.state.empty() ? QString()
                                                     : plainToolTip(qstr(group.heading + ": " + group.state)));
        widgets.rows->apply(group.sessions, group.sessions.size(), now());
    }
}

void FloatingStatusContentView::reportHeight() {
    // The natural height of the stack (without the stretch below it).
    auto* layout = stack_->layout();
    // Activating the layout first brings the size hints up to date with the visibility set in
    // redraw.
    layout->activate();
    double height = 0;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        // Hidden parts are skipped; the stack's margins and spacing are zero, so the sum of the
        // hints is the whole height.
        if (widget && !widget->isHidden()) height += widget->sizeHint().height();
    }
    // Changes under half a pixel are not reported: 390 then 390.3 reports once. With idealHeight_
    // starting at 0, a first height under 0.5 is never reported.
    if (std::abs(height - idealHeight_) < 0.5) return;
    idealHeight_ = height;
    if (onIdealHeight_) onIdealHeight_(height);
}

std::vector<SessionRowView*> FloatingStatusContentView::sessionRows() const {
    std::vector<SessionRowView*> rows;
    for (const auto& group : groups_)
        for (auto* row : group->rows->rows()) rows.push_back(row);
    return rows;
}

void FloatingStatusContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), Layout::cornerRadius, Layout::cornerRadius);
    // This rounded fill is the background seen through the unfilled viewport and stack, and where
    // the scroll area's mask cuts the corners.
    painter.fillPath(shape, palette().color(QPalette::Window));
}

bool FloatingStatusContentView::eventFilter(QObject* watched, QEvent* event) {
    // The cards and the scroll bar are square: the scroll area, which fills
    // the view, is clipped to the rounded corners. The view's own background,
    // drawn smooth, shows through where it is cut.
    if (watched == scroll_ && event->type() == QEvent::Resize) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(scroll_->rect()), Layout::cornerRadius, Layout::cornerRadius);
        // The mask is an integer polygon, so its edge is jagged; the smooth background painted
        // underneath shows at the corners.
        scroll_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    }
    // Every event, the resize included, still goes on to ModelBoundView's filter.
    return ModelBoundView::eventFilter(watched, event);
}

} // namespace brindleaf
