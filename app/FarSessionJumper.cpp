/*
 * Finds the local terminal process that holds a connection to a far machine and brings that
 * session into view. links scans the process table for ssh logins to the machine's destination, or
 * runs of its configured command, oldest first. reachableLink asks the local SessionJumper about
 * each candidate in turn and takes the first one it can reach. check reports why a jump would or
 * would not work. goTo first runs the machine's go-to command within farCommandSeconds, then
 * brings the chosen local process forward.
 */
#include "app/FarSessionJumper.hpp"

#include "platform/BoundedCommand.hpp"
#include "platform/Logger.hpp"

#include <unistd.h>

#include <algorithm>

namespace brindleaf {

namespace {

const Logger& logger() {
    static const Logger instance("Remote");
    return instance;
}

std::string_view baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view hostOf(std::string_view destination) {
    if (destination.starts_with("ssh://")) destination.remove_prefix(6);
    const auto at = destination.rfind('@');
    if (at != std::string_view::npos) destination.remove_prefix(at + 1);
    return destination;
}

// Splits the NUL-separated argument area. A trailing NUL ends the loop without adding a word,
// while two NULs in a row give an empty word.
std::vector<std::string> words(const std::string& area) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < area.size()) {
        const auto end = area.find('\0', start);
        result.push_back(area.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

} // namespace

FarSessionJumper::FarSessionJumper(std::shared_ptr<const SessionJumper> jumper, std::shared_ptr<ProcessTable> processes,
                                   MachineNamed machineNamed)
    : jumper_(std::move(jumper)), processes_(std::move(processes)), machineNamed_(std::move(machineNamed)) {}

std::optional<std::string> FarSessionJumper::sshDestination(const std::vector<std::string>& arguments) {
    // The options of OpenSSH's ssh that take a value.
    constexpr std::string_view valued = "BbcDEeFIiJLlmOoPpQRSWw";
    // Starts after the program name and returns the first word that is not an option, skipping the
    // values of valued options; "--" makes the next word the destination, or nothing if none
    // follows.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") return i + 1 < arguments.size() ? std::optional(arguments[i + 1]) : std::nullopt;
        // Any word shorter than two characters, even "-", is taken as the destination.
        if (word.size() < 2 || word[0] != '-') return word;
        // Walks a bundle such as "-vp22": letters that take no value are passed over, and at the
        // first valued letter the rest of the word is its value.
        for (std::size_t at = 1; at < word.size(); ++at) {
            if (valued.find(word[at]) == std::string_view::npos) continue;
            // "-p22" holds its value, "-p 22" has it in the next word.
            if (at + 1 == word.size()) ++i;
            break;
        }
    }
    return std::nullopt;
}

bool FarSessionJumper::isLinkTo(const std::vector<std::string>& arguments, const RemoteMachine& machine) {
    if (arguments.empty()) return false;
    // Processes that are themselves a sessions stream or a go-to run are never links.
    for (const auto& word : arguments)
        if (word.find("--watch=sessions") != std::string::npos || word.find("--go-to=") != std::string::npos)
            return false;
    if (machine.destination) {
        if (baseName(arguments[0]) != "ssh") return false;
        const auto destination = sshDestination(arguments);
        if (!destination) return false;
        if (*destination == *machine.destination) return true;
        // A bare host configured: any user's login to it.
        if (machine.destination->find('@') == std::string::npos) return hostOf(*destination) == *machine.destination;
        return false;
    }
    // Without a destination, the program's base name must equal that of the command's first word.
    if (machine.command.empty() || baseName(arguments[0]) != baseName(machine.command[0])) return false;
    // The container's name: the command's last word that is no option.
    std::string container;
    // Searches from the last word back, stopping before the first, so the program word is never
    // taken: ["cmd","exec","-it","box"] gives "box".
    for (auto word = machine.command.rbegin(); word != machine.command.rend() - 1; ++word)
        if (!word->empty() && word->front() != '-') {
            container = *word;
            break;
        }
    // When every later word is an option, the process must begin with the whole configured command
    // instead.
    if (container.empty())
        return arguments.size() >= machine.command.size() &&
               std::equal(machine.command.begin(), machine.command.end(), arguments.begin());
    // Otherwise the container's name anywhere after the program word is enough.
    return std::find(arguments.begin() + 1, arguments.end(), container) != arguments.end();
}

std::vector<int64_t> FarSessionJumper::links(const RemoteMachine& machine) const {
    std::vector<std::pair<uint64_t, int64_t>> found;
    const int64_t self = getpid();
    for (int64_t pid : processes_->allPIDs()) {
        const auto status = processes_->status(pid);
        // Brindleaf's own children (the machine's stream, a go-to) are no terminal's.
        if (!status || status->parentPID == self || pid == self) continue;
        const auto area = processes_->argumentArea(pid);
        if (!area) continue;
        auto arguments = words(*area);
        // A script (a wrapper named ssh) runs as its interpreter with the script's path first.
        const auto name = processes_->shortName(pid);
        // For example ["/bin/sh","/usr/local/bin/ssh","lab"] with short name "ssh" becomes
        // ["/usr/local/bin/ssh","lab"].
        if (name && arguments.size() > 1 && baseName(arguments[0]) != *name && baseName(arguments[1]) == *name)
            arguments.erase(arguments.begin());
        if (!isLinkTo(arguments, machine)) continue;
        // Unknown start ticks count as 0 and sort first. Pairs sort by ticks, then by PID, so the
        // oldest connection comes first.
        found.emplace_back(processes_->startTicks(pid).value_or(0), pid);
    }
    std::sort(found.begin(), found.end());
    std::vector<int64_t> pids;
    for (const auto& [ticks, pid] : found) pids.push_back(pid);
    return pids;
}

std::optional<int64_t> FarSessionJumper::reachableLink(const RemoteMachine& machine, SessionJumpCheck& why) const {
    // noLink stands when the machine has no connections. Otherwise the first connection's refusal
    // is kept as the reason unless a later one can go.
    why = {false, noLink};
    bool first = true;
    for (int64_t pid : links(machine)) {
        SessionJumpCheck check = jumper_->check(pid);
        if (check.canGo) {
            why = check;
            return pid;
        }
        if (first) why = check;
        first = false;
    }
    return std::nullopt;
}

SessionJumpCheck FarSessionJumper::check(const std::string& name, const std::string& sessionID) const {
    // A null lookup function is treated as an unknown machine.
    const auto machine = machineNamed_ ? machineNamed_(name) : std::nullopt;
    if (!machine) return {false, unknownMachine};
    // The session ID is checked through goToCommand before connections are looked for, so a bad ID
    // reports badSessionID even when no connection exists.
    if (!machine->goToCommand(sessionID)) return {false, badSessionID};
    SessionJumpCheck why;
    // Only the reason is wanted here; the chosen PID is dropped.
    reachableLink(*machine, why);
    return why;
}

bool FarSessionJumper::goTo(const std::string& name, const std::string& sessionID) const {
    const auto machine = machineNamed_ ? machineNamed_(name) : std::nullopt;
    if (!machine) return false;
    const auto command = machine->goToCommand(sessionID);
    if (!command) return false;
    SessionJumpCheck why;
    const auto pid = reachableLink(*machine, why);
    if (!pid) return false;
    // The pane is chosen there first, so the terminal shows it when it comes forward.
    if (!BoundedCommand::run(*command, farCommandSeconds))
        logger().info("remote.goto machine=" + machine->name + " result=failed");
    // A far command that does not succeed is only logged; the local terminal is still brought
    // forward, and its result is returned.
    return jumper_->goTo(*pid);
}

} // namespace brindleaf
