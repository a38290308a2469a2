// The Machines pane stores through the settings what the form accepts, tells
// the tray at once, never stores what it refuses, and follows the tray's
// state of each machine.
#include "windows/MachinesSettingsPane.hpp"

#include "services/RemoteMachineList.hpp"
#include "tests/windows/WindowsTestSupport.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace brindleaf;
using brindleaf::testing::settle;

namespace {

// Fixture that builds a shown Machines pane over a shared PaneFixture and counts, in told, every
// time the pane calls the tray callback it was given.
class MachinesPaneTest : public ::testing::Test {
protected:
    // Widgets need the Qt application object, so each test makes sure it exists before any pane is
    // built.
    void SetUp() override { brindleaf::testing::windowsApplication(); }

    // Each call builds a new pane whose third argument is the tray callback. Each tray notice adds
    // one to told, so tests can compare told with the number of changes stored. The pane is shown
    // so that isVisible checks on its rows mean something.
    std::unique_ptr<MachinesSettingsPane> pane() {
        auto made = std::make_unique<MachinesSettingsPane>(fixture.defaults, fixture.model, [this] { ++told; });
        made->show();
        return made;
    }
    // Finds a child by object name. If it is missing, records a non-fatal failure naming it and
    // still returns the null pointer, so callers use ASSERT where they must stop.
    template <typename T>
    T* child(QWidget* parent, const char* name) {
        auto* found = parent->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << "no " << name;
        return found;
    }
    // Reads the list back from the same defaults the pane writes to, so each call shows what is
    // stored at that moment.
    std::vector<RemoteMachine> stored() { return RemoteMachineList::read(*fixture.defaults).machines; }
    // Runs queued work until runOne reports none left, then lets Qt process events, so a snapshot
    // given to the model reaches the pane's labels.
    void drain() {
        while (fixture.queue->runOne()) {
        }
        settle();
    }

    brindleaf::testing::PaneFixture fixture;
    int told = 0;
};

} // namespace

TEST_F(MachinesPaneTest, AddingStoresTheMachineAndTellsTheTray) {
    auto view = pane();
    child<QPushButton>(view.get(), "addMachine")->click();
    auto* save = child<QPushButton>(view.get(), "saveMachine");
    child<QLineEdit>(view.get(), "machineName")->setText("lab");
    // An option-like destination is refused as it is typed: nothing can be saved.
    child<QLineEdit>(view.get(), "machineDestination")->setText("-oProxyCommand=sh");
    // The problem is found while typing, so Save is disabled. The click below does nothing: the
    // list stays empty and the tray is not told.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(child<QLabel>(view.get(), "machineProblem")->text(), "The destination begins with \"-\".");
    save->click();
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(told, 0);

    // A plain user@host destination clears the problem. One save stores one machine and tells the
    // tray exactly once.
    child<QLineEdit>(view.get(), "machineDestination")->setText("ana@lab");
    ASSERT_TRUE(save->isEnabled());
    save->click();
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].destination, "ana@lab");
    EXPECT_EQ(told, 1);
    // Rows are named machine-<index> from zero. Settling first lets the new row's widget become
    // visible.
    settle();
    EXPECT_TRUE(child<QWidget>(view.get(), "machine-0")->isVisible());

    // A container beside it, by its command's words.
    child<QPushButton>(view.get(), "addMachine")->click();
    child<QLineEdit>(view.get(), "machineName")->setText("box");
    // Choosing the container way moves input to the command field. Its text is split at spaces
    // into separate words in order, so four words give four entries. The new machine is appended
    // at index 1.
    child<QRadioButton>(view.get(), "machineContainer")->setChecked(true);
    child<QLineEdit>(view.get(), "machineCommand")->setText("podman exec -i box");
    child<QPushButton>(view.get(), "saveMachine")->click();
    ASSERT_EQ(stored().size(), 2u);
    EXPECT_EQ(stored()[1].command, (std::vector<std::string>{"podman", "exec", "-i", "box"}));
}

// Layout check. Every field and both ways in line up with the name field's left edge, measured in
// the form's own coordinates.
TEST_F(MachinesPaneTest, TheTwoWaysInStandOnTheFieldsLeftEdge) {
    auto view = pane();
    child<QPushButton>(view.get(), "addMachine")->click();
    settle();
    auto* form = child<QWidget>(view.get(), "machineForm");
    // Mapping each widget's origin into the form gives its x offset however deeply it is nested.
    auto left = [&](const char* name) { return child<QWidget>(form, name)->mapTo(form, QPoint(0, 0)).x(); };
    const int fields = left("machineName");
    for (const char* name :
         {"machineSsh", "machineDestination", "machineContainer", "machineCommand", "machineProgram"})
        EXPECT_EQ(left(name), fields) << name;
    // Their label lies in the labels' column, on the first way's line.
    auto* title = child<QLabel>(form, "machineReachTitle");
    ASSERT_NE(title, nullptr);
    // The title's right edge, mapped into the form, must lie left of the fields' edge, inside the
    // label column. Its buddy is the SSH choice, so its mnemonic focuses that choice.
    EXPECT_LT(title->mapTo(form, QPoint(title->width(), 0)).x(), fields);
    EXPECT_EQ(title->buddy(), child<QWidget>(form, "machineSsh"));
}

TEST_F(MachinesPaneTest, SwitchingOffAndRemovingAreStoredAtOnce) {
    // Both machines are written to the defaults before the pane exists, so the pane builds one row
    // for each as it starts.
    RemoteMachineList::write(*fixture.defaults,
                             {{.name = "lab", .destination = "lab"}, {.name = "pi", .destination = "pi"}});
    auto view = pane();
    // Unchecking row 1's switch writes at once, without the form's Save.
    child<QCheckBox>(child<QWidget>(view.get(), "machine-1"), "machineEnabled")->click();
    ASSERT_EQ(stored().size(), 2u);
    EXPECT_FALSE(stored()[1].enabled);
    EXPECT_EQ(child<QLabel>(child<QWidget>(view.get(), "machine-1"), "machineState")->text(), "Off");
    // Removing row 0 leaves only "pi", now at index 0. The switch-off and the removal each told
    // the tray once, giving 2.
    child<QPushButton>(child<QWidget>(view.get(), "machine-0"), "removeMachine")->click();
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].name, "pi");
    EXPECT_EQ(told, 2);
}

TEST_F(MachinesPaneTest, EachRowFollowsTheTraysStateAndARefusedEntryIsListedWithWhy) {
    // A raw array under the list's key goes around write, so an entry whose destination is
    // option-like is stored. The pane still lists it and shows why it is not used.
    fixture.defaults->set(
        std::string(RemoteMachineList::key),
        DefaultsValue::Array{
            DefaultsValue::Dictionary{{"name", std::string("lab")}, {"destination", std::string("lab")}},
            DefaultsValue::Dictionary{{"name", std::string("bad")}, {"destination", std::string("-oX=y")}}});
    auto view = pane();
    auto* labState = child<QLabel>(child<QWidget>(view.get(), "machine-0"), "machineState");
    // Before any snapshot has arrived, an enabled machine shows that it is connecting.
    EXPECT_EQ(labState->text(), "Connecting\u2026");
    EXPECT_EQ(child<QLabel>(child<QWidget>(view.get(), "machine-1"), "machineState")->text(),
              "Not used \u2014 the destination begins with \"-\"");

    // A snapshot named "lab" whose link state is unreadable, with a detail text. The pane matches
    // it to the row of the machine with that name.
    auto lab = ProviderSnapshot::make("lab", AgentRunState::unknown, std::nullopt, {}, 0, 100, {});
    lab.machineLink = MachineLinkStatus{MachineLinkStatus::State::unreadable, std::nullopt, "invalid JSON"};
    fixture.model->setSnapshot(AgentStatusSnapshot::make({lab}, 100));
    // The label taken before the snapshot is updated in place, so the same pointer reads the new
    // state and its detail.
    drain();
    EXPECT_EQ(labState->text(), "Unreadable \u2014 invalid JSON");
}
