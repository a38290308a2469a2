/*
 * Converts between the Machines form's typed fields and RemoteMachine values, checks a draft
 * against the other listed machines, and produces each row's texts. The list edits take the list
 * by value and return a changed copy, so the caller can store the new list whole. Texts built from
 * what the user typed pass through plain, which turns control characters into spaces.
 */
#include "windows/MachinesPaneContent.hpp"

#include "presentation/SessionMachineGroups.hpp"
#include "services/RemoteMachineList.hpp"

#include <cctype>

namespace brindleaf::MachinesPaneContent {

namespace {

// "the name begins with …" as a sentence.
std::string sentence(std::string reason) {
    // The cast to unsigned char keeps toupper defined for bytes above 127. For example, "name
    // begins with x" becomes "Name begins with x.".
    if (!reason.empty()) reason[0] = char(std::toupper(static_cast<unsigned char>(reason[0])));
    // A period is added only when the reason does not already end in one; an empty reason stays
    // empty.
    if (!reason.empty() && reason.back() != '.') reason += '.';
    return reason;
}

std::string plain(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return text;
}

} // namespace

Draft draftOf(const RemoteMachine& machine) {
    Draft draft;
    draft.name = machine.name;
    // A non-empty command means the machine is reached through a container. Its words are joined
    // with single spaces, which is the form checkWords splits back.
    if (!machine.command.empty()) {
        draft.reach = Reach::container;
        for (const auto& word : machine.command) {
            if (!draft.command.empty()) draft.command += ' ';
            draft.command += word;
        }
    } else {
        // For ssh reach, a missing destination shows as an empty field.
        draft.destination = machine.destination.value_or("");
    }
    // The default program is left empty, so the field shows its placeholder; check keeps the
    // machine's default when the field is empty.
    if (machine.program != RemoteMachine::defaultProgram) draft.program = machine.program;
    draft.enabled = machine.enabled;
    return draft;
}

std::vector<std::string> commandWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        // The split is on the six ASCII white space characters only, with no quoting. Runs of
        // spaces collapse, so "podman  exec -i box" gives 4 words, and "'a b'" gives two.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    // This keeps the last word when the text does not end in white space.
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

std::variant<RemoteMachine, std::string> check(const Draft& draft, const std::vector<RemoteMachine>& machines,
                                               std::optional<std::size_t> editing) {
    RemoteMachine machine;
    // What is typed is kept as it is: a space before or after a name is refused, not trimmed away.
    machine.name = draft.name;
    if (draft.reach == Reach::ssh) {
        // Only the field of the chosen reach is read; what is typed in the other field is dropped.
        if (draft.destination.empty()) return std::string("Give the machine's ssh destination.");
        machine.destination = draft.destination;
    } else {
        machine.command = commandWords(draft.command);
        if (machine.command.empty()) return std::string("Give the command that reaches the container.");
    }
    // With an empty field, program keeps the value a default-constructed RemoteMachine gives it.
    if (!draft.program.empty()) machine.program = draft.program;
    machine.enabled = draft.enabled;
    std::vector<RemoteMachine> others;
    // The machine being edited is left out, so its own name does not count as taken. With no
    // index, every listed machine is compared.
    for (std::size_t i = 0; i < machines.size(); ++i)
        if (!editing || i != *editing) others.push_back(machines[i]);
    // RemoteMachineList's reason is shown as a sentence under the form.
    if (auto refusal = RemoteMachineList::refusal(machine, others)) return sentence(*refusal);
    return machine;
}

std::string reachText(const RemoteMachine& machine) {
    std::string text;
    if (machine.destination) {
        text = "ssh " + *machine.destination;
    } else {
        for (const auto& word : machine.command) {
            if (!text.empty()) text += ' ';
            text += word;
        }
    }
    // A non-default program follows the reach after a middle dot.
    if (machine.program != RemoteMachine::defaultProgram) text += " \u00B7 " + machine.program;
    return plain(text);
}

std::string stateText(const RemoteMachine& machine, const std::optional<MachineLinkStatus>& status,
                      const std::optional<std::string>& refusal) {
    // A refusal is checked first, so a refused machine reads "Not used — …" even when switched
    // off.
    if (refusal) return "Not used \u2014 " + plain(*refusal);
    if (!machine.enabled) return std::string(offText);
    if (!status) return "Connecting\u2026";
    return SessionMachineGroups::stateText(*status);
}

std::vector<RemoteMachine> replaced(std::vector<RemoteMachine> machines, std::size_t index, RemoteMachine machine) {
    // An index at or past the end appends; the pane passes entries_.size() to add a machine.
    if (index < machines.size())
        machines[index] = std::move(machine);
    else
        machines.push_back(std::move(machine));
    return machines;
}

std::vector<RemoteMachine> removed(std::vector<RemoteMachine> machines, std::size_t index) {
    // An index out of range leaves the list unchanged, here and in switched.
    if (index < machines.size()) machines.erase(machines.begin() + std::ptrdiff_t(index));
    return machines;
}

std::vector<RemoteMachine> switched(std::vector<RemoteMachine> machines, std::size_t index, bool enabled) {
    if (index < machines.size()) machines[index].enabled = enabled;
    return machines;
}

} // namespace brindleaf::MachinesPaneContent
