// The Machines pane's form refuses, where it is typed, what could become an
// option of ssh or of the container's command, and names each machine's state.
#include "windows/MachinesPaneContent.hpp"

#include <gtest/gtest.h>

#include <variant>

using namespace brindleaf;
using MachinesPaneContent::Draft;
using MachinesPaneContent::Reach;

namespace {

// Runs check and returns its problem text, or an empty string when check produced a machine
// instead.
std::string problemOf(const Draft& draft, const std::vector<RemoteMachine>& machines = {},
                      std::optional<std::size_t> editing = std::nullopt) {
    const auto checked = MachinesPaneContent::check(draft, machines, editing);
    if (const auto* problem = std::get_if<std::string>(&checked)) return *problem;
    return {};
}

// Builds a draft left at the default reach, with a name, a destination and an optional program.
Draft ssh(std::string name, std::string destination, std::string program = {}) {
    return {.name = std::move(name), .destination = std::move(destination), .program = std::move(program)};
}

// Builds a draft that reaches a container through the given command.
Draft container(std::string name, std::string command) {
    return {.name = std::move(name), .reach = Reach::container, .command = std::move(command)};
}

} // namespace

TEST(MachinesPaneContent, TheFormRefusesWhatCouldBecomeAnOption) {
    // A leading "-" is refused in name, destination and command; white space and control
    // characters are refused in name and destination; a program with ";" or a leading "-" is
    // refused; and a name matching an agent's is refused whatever its case. Spaces and tabs inside
    // a container command are allowed.
    const struct {
        Draft draft;
        const char* problem; // empty: accepted
    } rows[] = {
        {ssh("lab", "lab"), ""},
        {ssh("lab", "ana@lab.example.net"), ""},
        {ssh("lab", "-oProxyCommand=sh"), "The destination begins with \"-\"."},
        {ssh("-lab", "lab"), "The name begins with \"-\"."},
        {ssh("my lab", "lab"), "The name holds white space."},
        {ssh(" lab", "lab"), "The name holds white space."},
        {ssh("lab", "lab host"), "The destination holds white space."},
        {ssh("lab\x01", "lab"), "The name holds control characters."},
        {ssh("lab", "la\x7f"), "The destination holds control characters."},
        {ssh("", "lab"), "The name is empty."},
        {ssh("lab", ""), "Give the machine's ssh destination."},
        {ssh("lab", "lab", "~/.local/bin/brindleaf"), ""},
        {ssh("lab", "lab", "brindleaf;reboot"),
         "The program must be a name or a path without white space or shell characters."},
        {ssh("lab", "lab", "-x"), "The program must be a name or a path without white space or shell characters."},
        {container("box", "podman exec -i box"), ""},
        {container("box", "  podman\texec -i   box "), ""},
        {container("box", "-podman exec"), "The command begins with \"-\"."},
        {container("box", "   "), "Give the command that reaches the container."},
        {ssh("codex", "lab"), "The name is an agent's (Codex)."},
    };
    // The name and destination are streamed on failure so the row can be told apart.
    for (const auto& row : rows)
        EXPECT_EQ(problemOf(row.draft), row.problem) << row.draft.name << " " << row.draft.destination;
}

// Names are compared ignoring case, so "LAB" clashes with "lab"; the edited index skips only that
// machine, so "pi" still clashes when index 0 is edited.
TEST(MachinesPaneContent, ANameIsTakenByAnotherMachineButNotByTheOneEdited) {
    const std::vector<RemoteMachine> machines{{.name = "lab", .destination = "lab"},
                                              {.name = "pi", .destination = "pi"}};
    EXPECT_EQ(problemOf(ssh("LAB", "other"), machines), "Another machine has that name.");
    EXPECT_EQ(problemOf(ssh("lab", "lab2"), machines, 0), "");
    EXPECT_EQ(problemOf(ssh("pi", "lab"), machines, 0), "Another machine has that name.");
}

// check and draftOf undo each other for both reaches and both enabled states.
TEST(MachinesPaneContent, AMachineComesBackAsTheDraftItWasMadeOf) {
    const std::vector<Draft> drafts{ssh("lab", "ana@lab", "~/.local/bin/brindleaf"),
                                    container("box", "distrobox enter box --")};
    for (auto draft : drafts) {
        for (bool enabled : {true, false}) {
            draft.enabled = enabled;
            const auto machine = std::get<RemoteMachine>(MachinesPaneContent::check(draft, {}, std::nullopt));
            EXPECT_EQ(machine.enabled, enabled);
            EXPECT_EQ(MachinesPaneContent::draftOf(machine), draft);
        }
    }
    // A container command is split on white space, dropping leading spaces; the machine has no
    // destination, and its program falls back to "brindleaf" when the draft gives none.
    const auto box =
        std::get<RemoteMachine>(MachinesPaneContent::check(container("box", " podman exec -i box"), {}, {}));
    EXPECT_EQ(box.command, (std::vector<std::string>{"podman", "exec", "-i", "box"}));
    EXPECT_FALSE(box.destination);
    EXPECT_EQ(box.program, "brindleaf");
}

TEST(MachinesPaneContent, RowsSayHowEachMachineIsReachedAndItsState) {
    RemoteMachine lab{.name = "lab", .destination = "lab"};
    RemoteMachine box{.name = "box", .command = {"podman", "exec", "-i", "box"}};
    box.program = "~/bin/brindleaf";
    // reachText shows the ssh destination, or the command and the program joined by a middle dot.
    EXPECT_EQ(MachinesPaneContent::reachText(lab), "ssh lab");
    EXPECT_EQ(MachinesPaneContent::reachText(box), "podman exec -i box \u00B7 ~/bin/brindleaf");

    using State = MachineLinkStatus::State;
    // A disabled machine reads "Off" whatever its link status; a problem reads "Not used" with the
    // problem; no status yet reads "Connecting…"; and an unreadable status carries its detail.
    const MachineLinkStatus unreadable{State::unreadable, std::nullopt, "invalid JSON"};
    EXPECT_EQ(MachinesPaneContent::stateText(lab, unreadable, std::nullopt), "Unreadable \u2014 invalid JSON");
    EXPECT_EQ(MachinesPaneContent::stateText(lab, std::nullopt, std::nullopt), "Connecting\u2026");
    EXPECT_EQ(MachinesPaneContent::stateText(lab, std::nullopt, "the destination begins with \"-\""),
              "Not used \u2014 the destination begins with \"-\"");
    lab.enabled = false;
    EXPECT_EQ(MachinesPaneContent::stateText(lab, unreadable, std::nullopt), "Off");
}

// Each helper returns a changed copy: replacing at the end index appends, removing an out-of-range
// index returns the list unchanged, and switching changes only the named machine's enabled flag.
TEST(MachinesPaneContent, ListEditsKeepTheOthersInPlace) {
    const std::vector<RemoteMachine> machines{{.name = "a", .destination = "a"}, {.name = "b", .destination = "b"}};
    const RemoteMachine c{.name = "c", .destination = "c"};
    EXPECT_EQ(MachinesPaneContent::replaced(machines, 0, c)[0].name, "c");
    EXPECT_EQ(MachinesPaneContent::replaced(machines, 2, c).size(), 3u);
    EXPECT_EQ(MachinesPaneContent::removed(machines, 0).front().name, "b");
    EXPECT_EQ(MachinesPaneContent::removed(machines, 5).size(), 2u);
    EXPECT_FALSE(MachinesPaneContent::switched(machines, 1, false)[1].enabled);
    EXPECT_TRUE(MachinesPaneContent::switched(machines, 1, false)[0].enabled);
}
