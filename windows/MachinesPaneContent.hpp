#pragma once

#include "core/MachineLinkStatus.hpp"
#include "providers/remote/RemoteMachine.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindleaf {

// What the Machines settings pane says and decides: the machines' rows, the
// form that adds or edits one and the words for its state. The rules of what
// a machine may be are RemoteMachine's and RemoteMachineList's.
namespace MachinesPaneContent {

inline constexpr std::string_view header = "Machines";
inline constexpr std::string_view intro =
    "Brindleaf shows the agents of other machines beside this computer's: over your own ssh (hosts, keys and jumps "
    "come from ~/.ssh/config) or through a container's command. Brindleaf must be installed on each of them.";
inline constexpr std::string_view pathNote =
    "Brindleaf is started there by a non-interactive shell, and for most shells its PATH does not hold "
    "~/.local/bin. If Brindleaf is installed there, give its path: ~/.local/bin/brindleaf.";
inline constexpr std::string_view emptyText = "No machines. Add one to see its agents here.";
inline constexpr std::string_view addTitle = "Add Machine\u2026";
inline constexpr std::string_view editTitle = "Edit\u2026";
inline constexpr std::string_view removeTitle = "Remove";
inline constexpr std::string_view formAddTitle = "Add Machine";
inline constexpr std::string_view formEditTitle = "Edit Machine";
inline constexpr std::string_view nameLabel = "Name:";
inline constexpr std::string_view reachLabel = "Connect through:";
inline constexpr std::string_view sshChoice = "SSH destination";
inline constexpr std::string_view containerChoice = "Container command";
inline constexpr std::string_view destinationPlaceholder = "lab or user@host";
inline constexpr std::string_view commandPlaceholder = "podman exec -i box";
inline constexpr std::string_view programLabel = "Program there:";
inline constexpr std::string_view offText = "Off";
inline constexpr std::string_view notSavedText = "The machines could not be saved.";

enum class Reach { ssh, container };

// The form's fields as typed.
struct Draft {
    std::string name{};
    Reach reach = Reach::ssh;
    std::string destination{};
    // The container command's words separated by white space.
    std::string command{};
    // Empty for the default, "brindleaf".
    std::string program{};
    bool enabled = true;
    bool operator==(const Draft&) const = default;
};

Draft draftOf(const RemoteMachine& machine);

// The command's words: split on white space.
std::vector<std::string> commandWords(std::string_view text);

// The machine the draft describes, or why it cannot be one, in words shown
// under the form ("The name begins with "-"."). `machines` are those listed,
// `editing` the place of the one the form edits (its own name is not taken).
std::variant<RemoteMachine, std::string> check(const Draft& draft, const std::vector<RemoteMachine>& machines,
                                               std::optional<std::size_t> editing);

// How the machine is reached: "ssh lab", "podman exec -i box", with its
// program where that is not the default ("ssh lab · ~/.local/bin/brindleaf").
std::string reachText(const RemoteMachine& machine);

// A row's state: "Off" for a machine switched off; for one that cannot be
// used, "Not used — " and why; else the state the tray sees (see
// SessionMachineGroups::stateText), "Connecting…" before it has one.
std::string stateText(const RemoteMachine& machine, const std::optional<MachineLinkStatus>& status,
                      const std::optional<std::string>& refusal);

// The list with the machine at `index` replaced, removed or switched; the
// index beyond the list adds it at the end.
std::vector<RemoteMachine> replaced(std::vector<RemoteMachine> machines, std::size_t index, RemoteMachine machine);
std::vector<RemoteMachine> removed(std::vector<RemoteMachine> machines, std::size_t index);
std::vector<RemoteMachine> switched(std::vector<RemoteMachine> machines, std::size_t index, bool enabled);

} // namespace MachinesPaneContent

} // namespace brindleaf
