/*
 * Reads and writes the list of remote machines kept in a UserDefaults suite under key. read()
 * hands the stored value to decode(), which turns each array entry into a RemoteMachine through
 * machineOf() and refusal(). Accepted machines stay in order, and each refused entry is recorded
 * with its reason and one-based position and logged once per process. listed() gives refused
 * entries labels that cannot clash with other names. encode() and write() store machines, leaving
 * out fields that hold their defaults.
 */
#include "services/RemoteMachineList.hpp"

#include "core/ProviderCatalog.hpp"
#include "platform/Logger.hpp"
#include "providers/remote/SessionStreamFormat.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <variant>

namespace brindleaf::RemoteMachineList {

namespace {

const Logger& logger() {
    static const Logger instance("Remote");
    return instance;
}

std::string folded(std::string_view text) {
    std::string lower(text);
    // Lower-cases byte by byte; the unsigned char cast keeps negative char values away from
    // std::tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

// Each refused entry is said once per process, not at every reading of the settings.
void journalRefusal(const std::string& name, const std::string& reason) {
    // The mutex guards the set of lines already said, and the logging runs outside the lock. The
    // whole line is the key, so the same machine refused for a different reason is logged again.
    static std::mutex lock;
    static std::set<std::string> said;
    const std::string line =
        "remote.refused machine=" + SessionStreamFormat::plainText(name) + " reason=" + reason + " source=settings";
    {
        std::lock_guard guard(lock);
        if (!said.insert(line).second) return;
    }
    logger().notice(line);
}

std::optional<std::string> text(const DefaultsValue::Dictionary& entry, const std::string& field) {
    // Absent both for a missing field and for one that is not a text; machineOf tells the two
    // apart with contains().
    auto found = entry.find(field);
    if (found == entry.end()) return std::nullopt;
    if (const auto* value = found->second.asString()) return *value;
    return std::nullopt;
}

// The machine an entry describes, or why it does not describe one.
std::variant<RemoteMachine, std::string> machineOf(const DefaultsValue& value, RemoteMachine& partial) {
    // partial is filled field by field as each one checks out, so a refused entry still carries
    // the name and the fields read before the failure.
    const auto* entry = value.asDictionary();
    if (!entry) return std::string("the entry is not an object");
    if (auto name = text(*entry, "name")) partial.name = *name;
    if (entry->contains("name") && !text(*entry, "name")) return std::string("the name is not a text");
    if (auto destination = text(*entry, "destination")) partial.destination = *destination;
    if (entry->contains("destination") && !partial.destination) return std::string("the destination is not a text");
    if (auto found = entry->find("command"); found != entry->end()) {
        auto words = found->second.asStringArray();
        if (!words || words->empty()) return std::string("the command is not a list of words");
        partial.command = *words;
    }
    if (auto found = entry->find("program"); found != entry->end()) {
        if (!found->second.asString()) return std::string("the program is not a text");
        partial.program = *found->second.asString();
    }
    if (auto found = entry->find("enabled"); found != entry->end()) {
        if (!found->second.asBool()) return std::string("\"enabled\" is not true or false");
        partial.enabled = *found->second.asBool();
    }
    return partial;
}

} // namespace

std::optional<std::string> refusal(const RemoteMachine& machine, const std::vector<RemoteMachine>& others) {
    // The machine's own checks come first, then the name rules, so the first problem found is the
    // reason reported.
    if (auto refused = machine.refusal()) return refused;
    return nameTaken(machine.name, others);
}

std::optional<std::string> nameTaken(std::string_view machineName, const std::vector<RemoteMachine>& others) {
    // Names match ignoring ASCII case: with a machine "Build" already accepted, "build" is
    // refused, and so is any spelling of an agent's display name.
    if (machineName.empty()) return std::string("the name is empty");
    const std::string name = folded(machineName);
    for (const auto& agent : ProviderCatalog::all())
        if (folded(agent.displayName) == name) return "the name is an agent's (" + agent.displayName + ")";
    for (const auto& other : others)
        if (folded(other.name) == name) return std::string("another machine has that name");
    return std::nullopt;
}

Loaded decode(const std::optional<DefaultsValue>& stored) {
    Loaded loaded;
    // A missing value gives an empty Loaded with nothing refused. A value that is not an array is
    // refused as a whole, without an entry number.
    if (!stored) return loaded;
    const auto* entries = stored->asArray();
    if (!entries) {
        loaded.refused.push_back({RemoteMachine{}, "the list of machines is not a list"});
        journalRefusal("", loaded.refused.back().reason);
        return loaded;
    }
    for (std::size_t index = 0; index < entries->size(); ++index) {
        const DefaultsValue& value = (*entries)[index];
        RemoteMachine partial;
        auto machine = machineOf(value, partial);
        std::string reason;
        // Names are checked only against machines accepted so far, so of two entries named alike
        // the first is kept and the later one refused.
        if (auto* problem = std::get_if<std::string>(&machine))
            reason = *problem;
        else if (auto refused = refusal(std::get<RemoteMachine>(machine), loaded.machines))
            reason = *refused;
        else {
            loaded.machines.push_back(std::get<RemoteMachine>(std::move(machine)));
            continue;
        }
        journalRefusal(partial.name, reason);
        // index + 1 makes positions one-based, matching the "entry N" labels built in listed().
        loaded.refused.push_back({std::move(partial), std::move(reason), index + 1});
    }
    return loaded;
}

// Works on copies. A refused entry whose name holds a byte at or below space or DEL, is empty, or
// clashes with an agent, an accepted machine or an earlier listed entry is relabelled. Example:
// refused entries both named "pi" at positions 2 and 4 become "pi" and "entry 4".
std::vector<RemoteMachineSet::Refused> listed(const Loaded& loaded) {
    std::vector<RemoteMachineSet::Refused> entries = loaded.refused;
    std::vector<RemoteMachine> named = loaded.machines;
    for (auto& entry : entries) {
        const std::string& name = entry.machine.name;
        const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        });
        if (!plain || nameTaken(name, named)) {
            // A label no machine can have: names hold no white space.
            entry.machine.name = entry.entry == 0 ? std::string(key) : "entry " + std::to_string(entry.entry);
        }
        named.push_back(entry.machine);
    }
    return entries;
}

DefaultsValue encode(const std::vector<RemoteMachine>& machines) {
    DefaultsValue::Array entries;
    // The name is always written. The other fields are written only when they differ from no
    // destination, an empty command, defaultProgram and enabled.
    for (const auto& machine : machines) {
        DefaultsValue::Dictionary entry;
        entry["name"] = machine.name;
        if (machine.destination) entry["destination"] = *machine.destination;
        if (!machine.command.empty()) entry["command"] = DefaultsValue::strings(machine.command);
        if (machine.program != RemoteMachine::defaultProgram) entry["program"] = machine.program;
        if (!machine.enabled) entry["enabled"] = false;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Loaded read(const UserDefaults& defaults) { return decode(defaults.object(std::string(key))); }

// Replaces the whole list under key with exactly the machines given and returns what the suite's
// set reports.
bool write(UserDefaults& defaults, const std::vector<RemoteMachine>& machines) {
    return defaults.set(std::string(key), encode(machines));
}

} // namespace brindleaf::RemoteMachineList
