/*
 * Builds the Diagnostics settings pane and keeps it in step with the settings store and the
 * dashboard model. Observers on both only schedule refresh for the next event-loop turn. refresh
 * computes DiagnosticsPaneContent::shown and returns early when it equals what is already shown;
 * otherwise it updates the rows in place through placeRows, keyed by provider id or error id. The
 * destructor takes both observers off again.
 */
#include "windows/DiagnosticsSettingsPane.hpp"

#include "presentation/PlatformStyle.hpp"
#include "windows/FormSection.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace brindleaf {

namespace {

using DiagnosticsPaneContent::ErrorItem;
using DiagnosticsPaneContent::StaleRow;

// Converts by length, so a string_view needs no terminating zero, and reads the bytes as UTF-8.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The stretch before the button takes the free width, which right-aligns it.
QWidget* buttonRow(QPushButton* button) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    layout->addWidget(button);
    return row;
}

// An empty column for placeRows, which casts the holder's layout to QVBoxLayout, so holders must
// come from here.
QWidget* holder() {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return widget;
}

// Leaves an unchanged label untouched, so a selection in it survives a refresh.
void setText(QLabel* label, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (label->text() != value) label->setText(value);
}

// Puts one row per item into the holder, in the items' order: the row of an
// id that was shown before is kept and updated, a new id gets a new row, and
// the rows of ids no longer listed are deleted.
template <typename Item, typename Key, typename Make, typename Update>
void placeRows(QWidget* holder, std::map<std::string, QWidget*>& rows, const std::vector<Item>& items, Key key,
               Make make, Update update) {
    auto* layout = static_cast<QVBoxLayout*>(holder->layout());
    std::map<std::string, QWidget*> placed;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string id = key(items[i]);
        QWidget* row = nullptr;
        // Taking each found row out of `rows` leaves there only the ids no longer listed, which
        // the loop below deletes.
        if (auto found = rows.find(id); found != rows.end()) {
            row = found->second;
            rows.erase(found);
        } else {
            row = make(items[i]);
        }
        update(row, items[i]);
        const int position = static_cast<int>(i);
        // Moved only when out of place. With rows A, B shown and items B, A, B goes to 0, which
        // pushes A to 1, where it already belongs.
        if (layout->indexOf(row) != position) {
            layout->removeWidget(row);
            layout->insertWidget(position, row);
        }
        placed.emplace(std::move(id), row);
    }
    // Deleting a child widget also takes it out of the holder's layout.
    for (const auto& [id, row] : rows) delete row;
    rows = std::move(placed);
}

} // namespace

DiagnosticsSettingsPane::DiagnosticsSettingsPane(std::shared_ptr<ProviderSettingsStore> settings,
                                                 std::shared_ptr<StatusDashboardModel> dashboardModel, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), model_(std::move(dashboardModel)) {
    using namespace DiagnosticsPaneContent;
    const ThemeColor secondary = ThemeColor::system(ThemeColor::Role::secondaryLabel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);

    auto* stale = new FormSection(qstr(staleHeader), qstr(staleFooter));
    staleRows_ = holder();
    stale->addWidget(staleRows_);
    resetCount_ = new QPushButton(qstr(resetCountTitle));
    resetCount_->setObjectName("resetCount");
    stale->addWidget(buttonRow(resetCount_));
    // No widget changes here; what the pane shows changes only through refresh.
    connect(resetCount_, &QPushButton::clicked, this, [this] { model_->clearStaleBaselines(); });
    layout->addWidget(stale);

    auto* errors = new FormSection(qstr(errorsHeader), qstr(errorsFooter));
    noErrors_ = makeLabel(qstr(noErrorsText), TextStyle::body, secondary);
    noErrors_->setObjectName("noErrors");
    errors->addWidget(noErrors_);
    errorRows_ = holder();
    errors->addWidget(errorRows_);
    markAll_ = new QPushButton(qstr(markAllTitle));
    markAll_->setObjectName("markAllAsRead");
    // Acknowledges the errors as listed now, per provider.
    connect(markAll_, &QPushButton::clicked, this, [this] { markAllAsRead(*model_); });
    markAllRow_ = buttonRow(markAll_);
    errors->addWidget(markAllRow_);
    layout->addWidget(errors);

    unknownValuesSection_ = new FormSection(qstr(unknownValuesHeader), qstr(unknownValuesFooter));
    // The agents' own text: plain, never read as markup; selectable, so it can be copied.
    unknownValues_ = makeLabel({}, TextStyle::caption, secondary, true);
    unknownValues_->setObjectName("unknownValues");
    unknownValues_->setTextFormat(Qt::PlainText);
    unknownValues_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    unknownValuesSection_->addWidget(unknownValues_);
    // Hidden until refresh finds some unknown value.
    unknownValuesSection_->setVisible(false);
    layout->addWidget(unknownValuesSection_);

    auto* sample = new FormSection({}, qstr(sampleDataFooter));
    sampleData_ = new QCheckBox(qstr(sampleDataTitle));
    sampleData_->setObjectName("showSampleData");
    sample->addWidget(sampleData_);
    // Only a user's toggle writes the store; refresh sets the box with its signals blocked.
    connect(sampleData_, &QCheckBox::toggled, this, [this](bool on) { settings_->setShowingSampleData(on); });
    layout->addWidget(sample);

    auto* debug = new FormSection({}, qstr(debugLoggingFooter));
    debugLogging_ = new QCheckBox(qstr(debugLoggingTitle));
    debugLogging_->setObjectName("debugLogging");
    debug->addWidget(debugLogging_);
    connect(debugLogging_, &QCheckBox::toggled, this, [this](bool on) { settings_->setDebugLoggingEnabled(on); });
    layout->addWidget(debug);
    layout->addStretch(1);

    // Both announce before their new values are readable: redraw on the next turn.
    QPointer<DiagnosticsSettingsPane> self(this);
    auto later = [self] {
        QTimer::singleShot(0, self, [self] {
            // The check on self covers a pane destroyed before the zero-delay timer fires.
            if (self) self->refresh();
        });
    };
    // Every property change of either source schedules a refresh; several in one turn queue
    // several, and the equality check in refresh keeps the extra ones from touching widgets.
    settingsObserver_ = settings_->addObserver([later](ProviderSettingsStore::Property) { later(); });
    modelObserver_ = model_->addObserver([later](StatusDashboardModel::Property) { later(); });
    refresh();
}

DiagnosticsSettingsPane::~DiagnosticsSettingsPane() {
    // The store and the model are shared and may outlive the pane, so its observers are taken off
    // here.
    settings_->removeObserver(settingsObserver_);
    model_->removeObserver(modelObserver_);
}

void DiagnosticsSettingsPane::refresh() {
    DiagnosticsPaneContent::Shown now = DiagnosticsPaneContent::shown(*model_);
    {
        // Debug logging is not part of Shown, so it is set on every call, before the early return;
        // the blocker keeps this from writing the value back through toggled.
        const QSignalBlocker block(debugLogging_);
        debugLogging_->setChecked(settings_->isDebugLoggingEnabled());
    }
    // Before the first refresh shown_ is empty and never equals now, so the first call fills every
    // widget.
    if (shown_ == now) return;

    placeRows(
        staleRows_, staleRowsByID_, now.staleRows, [](const StaleRow& row) { return row.providerID; },
        [this](const StaleRow& row) { return makeStaleRow(row); },
        [](QWidget* widget, const StaleRow& row) {
            // Labels are found by the object names set in makeStaleRow; the count's name holds the
            // provider id, which stays fixed for a row keyed by it.
            setText(widget->findChild<QLabel*>("staleName"), row.providerName);
            setText(widget->findChild<QLabel*>("stale-" + QString::fromStdString(row.providerID)), row.count);
        });
    resetCount_->setEnabled(now.canResetCount);

    placeRows(
        errorRows_, errorRowsByID_, now.errors, [](const ErrorItem& item) { return item.id; },
        [this](const ErrorItem& item) { return makeErrorRow(item); },
        [](QWidget* widget, const ErrorItem& item) {
            setText(widget->findChild<QLabel*>("providerName"), item.providerName);
            setText(widget->findChild<QLabel*>("errorMessage"), item.message);
            // The read state can change while the id stays the same, so the mark is shown or
            // hidden on the kept row.
            widget->findChild<QLabel*>("newMark")->setVisible(!item.isRead);
        });
    noErrors_->setVisible(now.errors.empty());
    errorRows_->setVisible(!now.errors.empty());
    markAllRow_->setVisible(!now.errors.empty());
    // The button row stays visible but disabled when every listed error is read.
    markAll_->setEnabled(now.canMarkAllAsRead);

    std::string unknown;
    // Joins with newlines and none before the first, so ["a", "b"] gives "a\nb".
    for (const auto& line : now.unknownValues) unknown += (unknown.empty() ? "" : "\n") + line;
    setText(unknownValues_, unknown);
    unknownValuesSection_->setVisible(!now.unknownValues.empty());

    {
        const QSignalBlocker block(sampleData_);
        sampleData_->setChecked(now.isShowingSampleData);
    }
    // Stored only after every widget matches it, so the next refresh compares against what is on
    // screen.
    shown_ = std::move(now);
}

QWidget* DiagnosticsSettingsPane::makeStaleRow(const StaleRow& row) {
    auto* widget = new QWidget;
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* name = makeLabel({});
    name->setObjectName("staleName");
    layout->addWidget(name);
    layout->addStretch(1);
    QLabel* count = makeLabel({});
    // Digits of one width (Qt 6.4 sets no font features): the fixed-pitch system font.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(static_cast<int>(textStyleSize(TextStyle::body)));
    count->setFont(digits);
    // The provider id in the name lets refresh find each count and lets tests address a given
    // agent.
    count->setObjectName(QString::fromStdString("stale-" + row.providerID));
    layout->addWidget(count);
    return widget;
}

QWidget* DiagnosticsSettingsPane::makeErrorRow(const ErrorItem& item) {
    const ThemeColor secondary = ThemeColor::system(ThemeColor::Role::secondaryLabel);
    auto* widget = new QWidget;
    // The row is named by its item id, while its labels share fixed names and are found per row
    // with findChild.
    widget->setObjectName(QString::fromStdString(item.id));
    auto* stack = new QVBoxLayout(widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    auto* head = new QHBoxLayout;
    QLabel* name = makeLabel({});
    name->setObjectName("providerName");
    name->setFont(PlatformStyle::font(TextStyle::body, QFont::DemiBold));
    head->addWidget(name);
    QLabel* mark = makeLabel(qstr(DiagnosticsPaneContent::newMark), TextStyle::caption,
                             ThemeColor::system(ThemeColor::Role::orange));
    mark->setObjectName("newMark");
    head->addWidget(mark);
    head->addStretch(1);
    stack->addLayout(head);
    // Selectable, so the text can be copied.
    QLabel* message = makeLabel({}, TextStyle::caption, secondary, true);
    message->setObjectName("errorMessage");
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(message);
    return widget;
}

} // namespace brindleaf
