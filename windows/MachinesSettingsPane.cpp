/*
 * The Machines tab lists the stored machines as rows, each with a switch, its reach, its state and
 * edit and remove buttons, plus an inline form to add or edit one. reload reads RemoteMachineList
 * from the defaults into entries_, rebuildRows builds one row per entry, and applyStates fills
 * each row's state from the dashboard model's snapshot. Every change (switch, remove, save) builds
 * a whole new list through MachinesPaneContent, and store writes it and reloads. The rows shown
 * are therefore what was read back. editing_ and editingEnabled_ carry the form's target from
 * openForm to Save.
 */
#include "windows/MachinesSettingsPane.hpp"

#include "services/RemoteMachineList.hpp"
#include "windows/FormSection.hpp"
#include "windows/MachinesPaneContent.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace brindleaf {

namespace {

QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
// toStdString gives UTF-8, matching qstr's conversion back.
std::string text(const QLineEdit* edit) { return edit->text().toStdString(); }

using Role = ThemeColor::Role;

} // namespace

MachinesSettingsPane::MachinesSettingsPane(std::shared_ptr<UserDefaults> defaults,
                                           std::shared_ptr<StatusDashboardModel> model, std::function<void()> changed,
                                           QWidget* parent)
    : QWidget(parent), defaults_(std::move(defaults)), model_(std::move(model)), changed_(std::move(changed)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(makeLabel(qstr(MachinesPaneContent::intro), TextStyle::callout,
                                ThemeColor::system(Role::secondaryLabel), true));

    // The section's footer is the PATH note.
    section_ = new FormSection(qstr(MachinesPaneContent::header), qstr(MachinesPaneContent::pathNote));
    section_->footer()->setObjectName("machinesPathNote");
    auto* list = new QWidget;
    rowsLayout_ = new QVBoxLayout(list);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(8);
    empty_ = makeLabel(qstr(MachinesPaneContent::emptyText), TextStyle::body, ThemeColor::system(Role::secondaryLabel));
    empty_->setObjectName("noMachines");
    // empty_ stays in rowsLayout_ through every rebuild; rows are added after it, and only its
    // visibility changes.
    rowsLayout_->addWidget(empty_);
    section_->addWidget(list);
    layout->addWidget(section_);

    saveError_ =
        makeLabel(qstr(MachinesPaneContent::notSavedText), TextStyle::footnote, ThemeColor::system(Role::orange), true);
    saveError_->setObjectName("machinesNotSaved");
    // The label stays hidden until a store fails, and store hides it again on the next success.
    saveError_->hide();
    layout->addWidget(saveError_);

    add_ = new QPushButton(qstr(MachinesPaneContent::addTitle));
    add_->setObjectName("addMachine");
    // No index means the form adds a new machine.
    connect(add_, &QPushButton::clicked, this, [this] { openForm(std::nullopt); });
    layout->addWidget(add_, 0, Qt::AlignLeft);

    // The form that adds or edits a machine.
    form_ = new QWidget;
    form_->setObjectName("machineForm");
    auto* formColumn = new QVBoxLayout(form_);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(8);
    formTitle_ = makeLabel({}, TextStyle::headline);
    formColumn->addWidget(formTitle_);
    auto* fields = new QFormLayout;
    fields->setLabelAlignment(Qt::AlignRight);
    name_ = new QLineEdit;
    name_->setObjectName("machineName");
    name_->setPlaceholderText(QStringLiteral("lab"));
    fields->addRow(qstr(MachinesPaneContent::nameLabel), name_);
    ssh_ = new QRadioButton(qstr(MachinesPaneContent::sshChoice));
    ssh_->setObjectName("machineSsh");
    container_ = new QRadioButton(qstr(MachinesPaneContent::containerChoice));
    container_->setObjectName("machineContainer");
    // The group, owned by form_, makes the two radio buttons exclusive.
    auto* reach = new QButtonGroup(form_);
    reach->addButton(ssh_);
    reach->addButton(container_);
    destination_ = new QLineEdit;
    destination_->setObjectName("machineDestination");
    destination_->setPlaceholderText(qstr(MachinesPaneContent::destinationPlaceholder));
    command_ = new QLineEdit;
    command_->setObjectName("machineCommand");
    command_->setPlaceholderText(qstr(MachinesPaneContent::commandPlaceholder));
    destination_->setAccessibleName(qstr(MachinesPaneContent::sshChoice));
    command_->setAccessibleName(qstr(MachinesPaneContent::containerChoice));
    // The two ways in the fields' column, each over its field, all on the
    // fields' left edge; one label for both.
    auto* reachTitle = new QLabel(qstr(MachinesPaneContent::reachLabel));
    reachTitle->setObjectName("machineReachTitle");
    // With the label's buddy set to the ssh choice, the label's shortcut and accessible link go to
    // that button.
    reachTitle->setBuddy(ssh_);
    fields->addRow(reachTitle, ssh_);
    // Rows with empty labels put each field under its radio button in the field column.
    fields->addRow(QString(), destination_);
    fields->addRow(QString(), container_);
    fields->addRow(QString(), command_);
    program_ = new QLineEdit;
    program_->setObjectName("machineProgram");
    program_->setPlaceholderText(qstr(RemoteMachine::defaultProgram));
    fields->addRow(qstr(MachinesPaneContent::programLabel), program_);
    formColumn->addLayout(fields);
    problem_ = makeLabel({}, TextStyle::footnote, ThemeColor::system(Role::orange), true);
    problem_->setObjectName("machineProblem");
    formColumn->addWidget(problem_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancelMachine");
    save_ = new QPushButton(QStringLiteral("Save"));
    save_->setObjectName("saveMachine");
    // As the default button, Save is pressed by Enter in any of the form's fields.
    save_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    formColumn->addLayout(buttons);
    layout->addWidget(form_);
    // The form stays hidden until openForm shows it in place of the Add button.
    form_->hide();
    layout->addStretch(1);

    // Each edit checks the draft again, so the problem text and Save follow every keystroke.
    for (auto* edit : {name_, destination_, command_, program_})
        connect(edit, &QLineEdit::textChanged, this, [this] { checkForm(); });
    // toggled fires for the button turned on and the one turned off, so a switch of reach runs the
    // check twice.
    for (auto* choice : {ssh_, container_}) connect(choice, &QRadioButton::toggled, this, [this] { checkForm(); });
    // Cancel only hides the form; the typed text stays until the next openForm overwrites it.
    connect(cancel, &QPushButton::clicked, this, [this] {
        form_->hide();
        add_->show();
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        MachinesPaneContent::Draft draft;
        draft.name = text(name_);
        draft.reach = container_->isChecked() ? MachinesPaneContent::Reach::container : MachinesPaneContent::Reach::ssh;
        draft.destination = text(destination_);
        draft.command = text(command_);
        draft.program = text(program_);
        // The form has no switch, so a machine keeps its enabled state through an edit; a new one
        // is on.
        draft.enabled = editingEnabled_;
        const auto checked = MachinesPaneContent::check(draft, machines(), editing_);
        const auto* machine = std::get_if<RemoteMachine>(&checked);
        // Save is enabled only for a valid draft, but the draft is checked again; on a refusal
        // nothing happens and the form stays open.
        if (!machine) return;
        form_->hide();
        add_->show();
        // For a new machine, the index entries_.size() makes replaced append it.
        store(MachinesPaneContent::replaced(machines(), editing_.value_or(entries_.size()), *machine));
    });

    if (model_) {
        QPointer<MachinesSettingsPane> self(this);
        // Only snapshot changes redraw the states; the QPointer drops notices after the pane is
        // gone.
        modelObserver_ = model_->addObserver([self](StatusDashboardModel::Property property) {
            if (self && property == StatusDashboardModel::Property::snapshot) self->applyStates();
        });
    }
    reload();
}

MachinesSettingsPane::~MachinesSettingsPane() {
    if (model_) model_->removeObserver(modelObserver_);
}

// Refused entries are included, so indices here match the rows and those passed to replaced,
// removed and switched.
std::vector<RemoteMachine> MachinesSettingsPane::machines() const {
    std::vector<RemoteMachine> machines;
    for (const auto& entry : entries_) machines.push_back(entry.machine);
    return machines;
}

void MachinesSettingsPane::reload() {
    entries_.clear();
    if (defaults_) {
        auto loaded = RemoteMachineList::read(*defaults_);
        // entries_ holds the usable machines first and the refused ones after them; row order and
        // every index follow this order.
        for (auto& machine : loaded.machines) entries_.push_back({std::move(machine), std::nullopt});
        // An entry the settings cannot use stays listed, with why, until it is edited or removed.
        for (auto& refused : loaded.refused) {
            const RemoteMachine& machine = refused.machine;
            // A refused entry with no name, destination or command has nothing to show and is not
            // listed.
            if (machine.name.empty() && !machine.destination && machine.command.empty()) continue;
            entries_.push_back({std::move(refused.machine), std::move(refused.reason)});
        }
    }
    rebuildRows();
}

void MachinesSettingsPane::store(std::vector<RemoteMachine> machines) {
    // Missing defaults count as a failed store.
    const bool stored = defaults_ && RemoteMachineList::write(*defaults_, machines);
    saveError_->setVisible(!stored);
    // The list is reloaded even when the write fails. A switch the user just toggled then returns
    // to the stored state.
    reload();
    // changed_ is called only after a successful write.
    if (stored && changed_) changed_();
}

void MachinesSettingsPane::rebuildRows() {
    // A row's own switch or button may be what stored the change: its row goes on the next turn.
    for (auto* row : rows_) {
        // Clearing the object name means a lookup for "machine-0" finds only the new row while the
        // old one waits for deletion.
        rowsLayout_->removeWidget(row);
        row->hide();
        row->setObjectName(QString());
        row->deleteLater();
    }
    rows_.clear();
    stateLabels_.clear();
    empty_->setVisible(entries_.empty());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const Entry& entry = entries_[i];
        auto* row = new QWidget;
        // Rows are named by index: "machine-0", "machine-1", ….
        row->setObjectName(qstr("machine-" + std::to_string(i)));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(10);
        auto* enabled = new QCheckBox;
        enabled->setObjectName("machineEnabled");
        enabled->setAccessibleName(qstr(entry.machine.name));
        enabled->setChecked(entry.machine.enabled);
        // A refused entry's switch is disabled; the entry can still be edited or removed.
        enabled->setEnabled(!entry.refusal);
        connect(enabled, &QCheckBox::toggled, this,
                [this, i](bool on) { store(MachinesPaneContent::switched(machines(), i, on)); });
        line->addWidget(enabled, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(1);
        // Plain text: a name or destination never reads as markup.
        auto* name = makeLabel(qstr(entry.machine.name));
        name->setTextFormat(Qt::PlainText);
        words->addWidget(name);
        auto* reach = makeLabel(qstr(MachinesPaneContent::reachText(entry.machine)), TextStyle::caption,
                                ThemeColor::system(Role::secondaryLabel), true);
        reach->setObjectName("machineReach");
        reach->setTextFormat(Qt::PlainText);
        words->addWidget(reach);
        auto* state = makeLabel({}, TextStyle::caption, ThemeColor::system(Role::secondaryLabel), true);
        state->setObjectName("machineState");
        state->setTextFormat(Qt::PlainText);
        words->addWidget(state);
        // stateLabels_ runs parallel to entries_ by index; applyStates relies on this to fill each
        // row.
        stateLabels_.push_back(state);
        line->addLayout(words, 1);
        auto* edit = new QPushButton(qstr(MachinesPaneContent::editTitle));
        edit->setObjectName("editMachine");
        connect(edit, &QPushButton::clicked, this, [this, i] { openForm(i); });
        auto* remove = new QPushButton(qstr(MachinesPaneContent::removeTitle));
        remove->setObjectName("removeMachine");
        connect(remove, &QPushButton::clicked, this, [this, i] { store(MachinesPaneContent::removed(machines(), i)); });
        line->addWidget(edit, 0, Qt::AlignTop);
        line->addWidget(remove, 0, Qt::AlignTop);
        rowsLayout_->addWidget(row);
        rows_.push_back(row);
    }
    applyStates();
}

void MachinesSettingsPane::applyStates() {
    // The loop is bounded by both lists, so a snapshot notice between a clear and a rebuild writes
    // nothing past the labels.
    for (std::size_t i = 0; i < entries_.size() && i < stateLabels_.size(); ++i) {
        const Entry& entry = entries_[i];
        std::optional<MachineLinkStatus> status;
        if (model_) {
            for (const auto& provider : model_->snapshot().providerSnapshots)
                if (provider.machineLink && provider.providerName == entry.machine.name) status = provider.machineLink;
        }
        // A machine just stored is not in the tray's snapshot yet.
        if (status && status->state == MachineLinkStatus::State::refused && !entry.refusal) status.reset();
        stateLabels_[i]->setText(qstr(MachinesPaneContent::stateText(entry.machine, status, entry.refusal)));
    }
}

void MachinesSettingsPane::openForm(std::optional<std::size_t> editing) {
    // editing_ is set before the fields are filled, because each setText below runs checkForm
    // against it.
    editing_ = editing;
    MachinesPaneContent::Draft draft;
    if (editing && *editing < entries_.size()) draft = MachinesPaneContent::draftOf(entries_[*editing].machine);
    // The edited machine's switch state is kept, so Save writes it back unchanged.
    editingEnabled_ = draft.enabled;
    formTitle_->setText(qstr(editing ? MachinesPaneContent::formEditTitle : MachinesPaneContent::formAddTitle));
    name_->setText(qstr(draft.name));
    destination_->setText(qstr(draft.destination));
    command_->setText(qstr(draft.command));
    program_->setText(qstr(draft.program));
    (draft.reach == MachinesPaneContent::Reach::container ? container_ : ssh_)->setChecked(true);
    add_->hide();
    form_->show();
    // This last check sees all the fields filled; the earlier checks ran on a half-filled form.
    checkForm();
    name_->setFocus();
}

void MachinesSettingsPane::checkForm() {
    const bool container = container_->isChecked();
    // Only the chosen reach's field can be typed in.
    destination_->setEnabled(!container);
    command_->setEnabled(container);
    MachinesPaneContent::Draft draft;
    draft.name = text(name_);
    draft.reach = container ? MachinesPaneContent::Reach::container : MachinesPaneContent::Reach::ssh;
    draft.destination = text(destination_);
    draft.command = text(command_);
    draft.program = text(program_);
    const auto checked = MachinesPaneContent::check(draft, machines(), editing_);
    const auto* problem = std::get_if<std::string>(&checked);
    // Nothing typed yet is not a fault to point at.
    const bool blank = draft.name.empty() && draft.destination.empty() && draft.command.empty();
    // While the form is blank its problem stays hidden, but Save is still disabled below.
    problem_->setText(problem && !blank ? qstr(*problem) : QString());
    problem_->setVisible(problem && !blank);
    // Save is disabled for any refusal, including an empty form.
    save_->setEnabled(!problem);
}

} // namespace brindleaf
