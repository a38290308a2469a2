/*
 * Paints and drives one session's card. The constructor builds the status dot, the title line and
 * a column for the activity and detail lines, and setContent fills them, redoing only what changed
 * from the last content. A click, Return or Enter goes to the session through the actions given at
 * construction; a right click, Space, the Menu key or Shift+F10 opens a menu of the content's copy
 * entries. Hovering or opening the menu asks the actions whether the session can be reached, and
 * applyGoToCheck sets the tooltip, cursor and menu item from the answer. retire and the menu's
 * destruction together decide when the card is deleted.
 */
#include "presentation/SessionRowView.hpp"

#include "presentation/ElidedLabel.hpp"
#include "presentation/PlainToolTip.hpp"
#include "presentation/PlatformStyle.hpp"
#include "presentation/ProviderBadge.hpp"
#include "presentation/SessionGoToItem.hpp"
#include "presentation/SymbolIcon.hpp"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

namespace brindleaf {

namespace {

// Shared by the background and the focus ring, so the ring follows the card's corners.
constexpr double cornerRadius = 8;

QString qstr(const std::string& text) { return QString::fromStdString(text); }

QFont badgeFont() { return PlatformStyle::font(10, QFont::DemiBold); }

// The dot that tells working from waiting: an accent core, or for a waiting
// session an orange core glowing inside a halo and a ring.
class StatusDot final : public QWidget {
public:
    // The halo's radius is 11, so the widget is 22 square; it lets mouse events through so a click
    // on the dot is a click on the card.
    explicit StatusDot(QWidget* parent) : QWidget(parent) {
        // 22 x 18 in the row's layout terms; 22 high here so the halo is not cut.
        setFixedSize(22, 22);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setWaiting(bool waiting) {
        // Repaints only on a change of state.
        if (waiting == waiting_) return;
        waiting_ = waiting;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre(width() / 2.0, height() / 2.0);
        const QColor attention = SessionRowView::attentionColor();
        auto withAlpha = [](QColor color, double alpha) {
            color.setAlphaF(float(alpha));
            return color;
        };
        if (waiting_) {
            // Halo: a disc of 22 whose edge is blurred by about 3.
            QRadialGradient halo(centre, 11);
            // Two stops at the same alpha keep the halo solid out to 6 of its 11 pixels; it fades
            // to clear at the edge.
            halo.setColorAt(0, withAlpha(attention, 0.34));
            halo.setColorAt(6.0 / 11, withAlpha(attention, 0.34));
            halo.setColorAt(1, withAlpha(attention, 0));
            painter.setPen(Qt::NoPen);
            painter.setBrush(halo);
            painter.drawEllipse(centre, 11, 11);
            // Glow of the core.
            QRadialGradient glow(centre, 8);
            glow.setColorAt(0, withAlpha(attention, 0.95));
            glow.setColorAt(1, withAlpha(attention, 0));
            painter.setBrush(glow);
            painter.drawEllipse(centre, 8, 8);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(withAlpha(attention, 0.78), 1));
            painter.drawEllipse(centre, 7.5, 7.5);
        }
        // The core of radius 4 is painted last, over the halo: the attention colour when waiting,
        // the theme's accent when working.
        painter.setPen(Qt::NoPen);
        painter.setBrush(waiting_ ? attention
                                  : PlatformStyle::color(ThemeColor::system(ThemeColor::Role::accent), palette()));
        painter.drawEllipse(centre, 4, 4);
    }

private:
    bool waiting_ = false;
};

} // namespace

// A fixed colour, not a theme role, so the dot looks the same in every theme.
QColor SessionRowView::attentionColor() { return QColor::fromRgbF(1.0f, 0.52f, 0.1f, 1.0f); }

// setContent runs last, when every widget it fills exists; badge_ is still null then, which is how
// it knows the call is the first.
SessionRowView::SessionRowView(const SessionRowContent& content, QWidget* parent, SessionRowActions actions)
    : QWidget(parent), actions_(std::move(actions)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reached with Tab only: a click on the card leaves the focus where it is.
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 9, 10, 9);
    row->setSpacing(10);
    dot_ = new StatusDot(this);
    row->addWidget(dot_, 0, Qt::AlignTop);
    // Kept at the top so the dot stays beside the title however many detail lines the card grows.
    row->setAlignment(dot_, Qt::AlignTop);

    lines_ = new QVBoxLayout;
    lines_->setSpacing(3);
    lines_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(lines_, 1);

    titleLine_ = new QHBoxLayout;
    titleLine_->setSpacing(6);
    title_ = new ElidedLabel(this);
    title_->setObjectName("sessionTitle");
    title_->setTextFont(PlatformStyle::font(TextStyle::body, QFont::DemiBold));
    titleLine_->addWidget(title_, 1);
    // The badge is added after this spacing by setContent.
    titleLine_->addSpacing(6);
    lines_->addLayout(titleLine_);

    activity_ = new ElidedLabel(this);
    activity_->setObjectName("sessionActivity");
    activity_->setTextFont(PlatformStyle::font(TextStyle::subheadline));
    lines_->addWidget(activity_);

    setContent(content);
}

// The menu is not the row's child, so it is not deleted with the row.
SessionRowView::~SessionRowView() {
    if (menu_) menu_->deleteLater();
}

void SessionRowView::setContent(const SessionRowContent& content) {
    // Only the constructor's call runs before a badge exists.
    const bool first = !badge_;
    if (!first && content == content_) return;
    const bool providerChanged = first || content.provider != content_.provider;
    const bool detailsChanged = first || content.details != content_.details;
    content_ = content;

    title_->setText(qstr(content_.displayTitle));
    // The badge is rebuilt only when the provider changes; deleting the old one takes it out of
    // the title line, and the new one goes at the end.
    if (providerChanged) {
        delete badge_;
        badge_ = new ProviderBadge(qstr(content_.provider), badgeFont(), this);
        titleLine_->addWidget(badge_, 0, Qt::AlignVCenter);
    }
    // dot_ holds the StatusDot made in the constructor, which the cast relies on.
    static_cast<StatusDot*>(dot_)->setWaiting(content_.needsUserAttention);
    activity_->setText(qstr(content_.activity));
    activity_->setToolTip(plainToolTip(qstr(content_.activityHelp)));
    activity_->setColor(
        ThemeColor::system(content_.needsUserAttention ? ThemeColor::Role::orange : ThemeColor::Role::secondaryLabel));
    // Detail widgets are touched only when the detail lines differ.
    if (detailsChanged) applyDetails();
    updateAccessibleText();
}

// Trims or grows the line widgets to the content's count, then rewrites each line's icon, colour,
// text and tooltip; going from four details to three deletes the last widget and reuses the other
// three.
void SessionRowView::applyDetails() {
    // Lines are kept while their number stays; only their texts change.
    while (details_.size() > content_.details.size()) {
        delete details_.back().line;
        details_.pop_back();
    }
    while (details_.size() < content_.details.size()) {
        DetailWidgets widgets;
        widgets.line = new QWidget(this);
        auto* layout = new QHBoxLayout(widgets.line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        const double captionSize = textStyleSize(TextStyle::caption);
        widgets.icon =
            new SymbolIcon("", ThemeColor::system(ThemeColor::Role::secondaryLabel),
                           QSizeF(captionSize + 1, captionSize + 1), QSize(14, int(captionSize) + 4), widgets.line);
        widgets.text = new ElidedLabel(widgets.line);
        widgets.text->setObjectName("sessionDetail");
        widgets.text->setTextFont(PlatformStyle::font(TextStyle::caption));
        widgets.text->setColor(ThemeColor::system(ThemeColor::Role::secondaryLabel));
        // Eliding in the middle keeps both ends of a long path or text visible.
        widgets.text->setElideMode(Qt::ElideMiddle);
        layout->addWidget(widgets.icon);
        layout->addWidget(widgets.text, 1);
        lines_->addWidget(widgets.line);
        details_.push_back(widgets);
    }
    // details_ now has exactly as many entries as content_.details, so the indexes match.
    for (std::size_t i = 0; i < details_.size(); ++i) {
        const auto& line = content_.details[i];
        const ThemeColor color =
            ThemeColor::system(line.warning ? ThemeColor::Role::orange : ThemeColor::Role::secondaryLabel);
        details_[i].icon->setSymbol(line.symbol);
        details_[i].icon->setTint(color);
        details_[i].text->setColor(color);
        details_[i].text->setText(qstr(line.text));
        details_[i].line->setToolTip(plainToolTip(qstr(line.help)));
    }
}

// Screen readers get the whole card as one name: status, title, agent, activity, then each detail,
// comma separated.
void SessionRowView::updateAccessibleText() {
    QString text = qstr(SessionRowContent::statusLabel(content_.needsUserAttention, content_.stopped)) + ", " +
                   qstr(content_.displayTitle) + ", " + qstr(content_.provider) + ", " + qstr(content_.activity);
    for (const auto& line : content_.details) text += ", " + qstr(line.text);
    setAccessibleName(text);
}

QMenu* SessionRowView::showContextMenu(const QPoint& globalPosition) {
    if (menu_) menu_->close();
    // The menu is not the row's child and copies texts taken now, so a refresh
    // that replaces or retires the row cannot pull it from under the user.
    auto* menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setToolTipsVisible(true);
    // Built with no check yet; checkGoTo after the popup updates the item through goToAction_.
    const SessionGoToItem item = SessionGoToItem::make(goToTarget(), std::nullopt);
    QAction* goTo = menu->addAction(qstr(SessionGoToItem::title));
    goTo->setEnabled(item.enabled);
    goTo->setToolTip(qstr(item.tooltip));
    connect(goTo, &QAction::triggered, this, [this] { goToSession(); });
    goToAction_ = goTo;
    menu->addSeparator();
    for (const auto& entry : content_.menu) {
        if (entry.separatorBefore) menu->addSeparator();
        const QString copied = qstr(entry.copiedText);
        QAction* action = menu->addAction(qstr(entry.title));
        // Each copy action takes its text by value and has the menu as context, so it lives and
        // dies with the menu.
        connect(action, &QAction::triggered, menu, [copied] {
            QClipboard* clipboard = QGuiApplication::clipboard();
            clipboard->clear();
            clipboard->setText(copied);
        });
    }
    // A card retired while its menu was open was kept alive for the menu; it deletes itself once
    // the menu is gone.
    connect(menu, &QObject::destroyed, this, [this] {
        if (retired_) deleteLater();
    });
    menu_ = menu;
    menu->popup(globalPosition);
    // Asked after the popup, so the item is corrected while the menu is open.
    checkGoTo();
    return menu;
}

std::optional<int64_t> SessionRowView::goToTarget() const {
    // A far session is reached through its machine: a target whatever its process.
    if (content_.machine) return 0;
    return content_.processID;
}

// Does nothing when the action needed is not set or a local session has no process id.
void SessionRowView::goToSession() {
    if (content_.machine) {
        if (actions_.goToFar) actions_.goToFar(*content_.machine, content_.id);
        return;
    }
    if (content_.processID && actions_.goTo) actions_.goTo(*content_.processID);
}

void SessionRowView::checkGoTo() {
    // The answer may arrive after the card is deleted or shows another session; the guard and the
    // key compared in the callback drop such answers.
    QPointer<SessionRowView> self(this);
    if (content_.machine) {
        if (!actions_.checkFar) return;
        const std::string key = *content_.machine + '\n' + content_.id;
        actions_.checkFar(*content_.machine, content_.id, [self, key](SessionJumpCheck check) {
            if (self && self->content_.machine && *self->content_.machine + '\n' + self->content_.id == key)
                self->applyGoToCheck(check);
        });
        return;
    }
    const auto pid = content_.processID;
    // Without a process there is nothing to ask: the empty check is applied at once.
    if (!pid) {
        applyGoToCheck({});
        return;
    }
    if (!actions_.check) return;
    actions_.check(*pid, [self, pid](SessionJumpCheck check) {
        // An answer for a process the card no longer shows is dropped.
        if (self && !self->content_.machine && self->content_.processID == pid) self->applyGoToCheck(check);
    });
}

void SessionRowView::applyGoToCheck(const SessionJumpCheck& check) {
    const SessionGoToItem item = SessionGoToItem::make(goToTarget(), check);
    setToolTip(qstr(item.tooltip));
    // The pointing hand shows only while going to the session is possible.
    if (item.enabled)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    if (goToAction_) {
        goToAction_->setEnabled(item.enabled);
        goToAction_->setToolTip(qstr(item.tooltip));
    }
}

void SessionRowView::mousePressEvent(QMouseEvent* event) {
    // Remembers a left press so a release counts as a click only when both happened on this card.
    pressed_ = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void SessionRowView::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the card cancels the click, so dragging away does nothing.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click) {
        event->accept();
        goToSession();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void SessionRowView::enterEvent(QEnterEvent* event) {
    // Asked on each hover so the tooltip and cursor follow the session's current state.
    checkGoTo();
    QWidget::enterEvent(event);
}

// Hides at once; while a menu is open, deletion waits for its destruction.
void SessionRowView::retire() {
    retired_ = true;
    hide();
    if (!menu_) deleteLater();
}

void SessionRowView::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    // The X server's Menu key comes as a key press and then as this event.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The key press has already opened a menu for the Menu key, so a keyboard request opens
        // one only when none is open.
        if (!menu_) showContextMenu(menuPlace());
        return;
    }
    showContextMenu(event->globalPos());
}

// Below the title's left edge, where a menu opened from the keyboard appears.
QPoint SessionRowView::menuPlace() const { return mapToGlobal(QPoint(title_->x(), title_->geometry().bottom())); }

void SessionRowView::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is dropped so the keypad's Enter goes to the session too.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        event->accept();
        goToSession();
        return;
    }
    const bool opens = (modifiers == Qt::NoModifier && (key == Qt::Key_Space || key == Qt::Key_Menu)) ||
                       (modifiers == Qt::ShiftModifier && key == Qt::Key_F10);
    if (!opens) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    showContextMenu(menuPlace());
}

void SessionRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(shape, palette().color(QPalette::Base));
    // The ring is drawn only with focus, which the card gets only through Tab.
    if (hasFocus()) PlatformStyle::drawFocusRing(painter, QRectF(rect()), cornerRadius, palette());
}

} // namespace brindleaf
