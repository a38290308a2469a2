#pragma once

#include "platform/UserDefaults.hpp"
#include "presentation/StatusDashboardModel.hpp"
#include "providers/remote/RemoteMachine.hpp"

#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace brindleaf {

class FormSection;

// The Machines tab: each far machine with its switch, how it is reached, its
// state as the tray sees it (live), Edit and Remove; a form that adds or edits
// one and refuses, as it is typed, what cannot be a machine; the note on the
// far PATH. Every change is stored through RemoteMachineList at once, then
// `changed` is told.
//
// Object names, for tests: the rows "machine-<index>", in each the switch
// "machineEnabled", the state "machineState", the buttons "editMachine" and
// "removeMachine"; "addMachine"; the form "machineForm" with "machineName",
// "machineSsh", "machineContainer", "machineDestination", "machineCommand",
// "machineProgram", "machineProblem", "saveMachine" and "cancelMachine".
class MachinesSettingsPane final : public QWidget {
    Q_OBJECT

public:
    MachinesSettingsPane(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<StatusDashboardModel> model,
                         std::function<void()> changed, QWidget* parent = nullptr);
    ~MachinesSettingsPane() override;

    // Reads the machines again and redraws the list.
    void reload();

private:
    struct Entry {
        RemoteMachine machine;
        std::optional<std::string> refusal;
    };

    void rebuildRows();
    void applyStates();
    void openForm(std::optional<std::size_t> editing);
    void checkForm();
    void store(std::vector<RemoteMachine> machines);
    std::vector<RemoteMachine> machines() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<StatusDashboardModel> model_;
    std::function<void()> changed_;
    StatusDashboardModel::ObserverID modelObserver_ = 0;

    std::vector<Entry> entries_;
    FormSection* section_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<QWidget*> rows_;
    std::vector<QLabel*> stateLabels_;
    QLabel* empty_ = nullptr;
    QLabel* saveError_ = nullptr;
    QPushButton* add_ = nullptr;

    QWidget* form_ = nullptr;
    QLabel* formTitle_ = nullptr;
    QLineEdit* name_ = nullptr;
    QRadioButton* ssh_ = nullptr;
    QRadioButton* container_ = nullptr;
    QLineEdit* destination_ = nullptr;
    QLineEdit* command_ = nullptr;
    QLineEdit* program_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* save_ = nullptr;
    std::optional<std::size_t> editing_;
    bool editingEnabled_ = true;
};

} // namespace brindleaf
