/*
 * Collects values the agents reported that the program does not recognise, for Diagnostics and the
 * journal. The process shares one list from shared(). note() cleans the version and value, skips a
 * repeat of the same agent, kind and value, and logs each new entry once. setAgentVersion() keeps
 * a version per agent that fills in later notes arriving without one. describe() turns an entry
 * into a sentence for display.
 */
#include "core/UnknownAgentValues.hpp"

#include "core/TextUtils.hpp"
#include "platform/Logger.hpp"

#include <algorithm>

namespace brindleaf {

namespace {

// Valid UTF-8 on one line, cut (at a character's start) to the limit.
std::string plainValue(std::string_view value) {
    // Reading a few bytes past the limit keeps an over-long value over the limit after repair, so
    // the cut below still adds the ellipsis.
    std::string text = repairUTF8(value.substr(0, UnknownAgentValues::maximumValueBytes + 4));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    if (text.size() > UnknownAgentValues::maximumValueBytes) {
        std::size_t end = UnknownAgentValues::maximumValueBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        text += "…";
    }
    return text;
}

const char* kindWords(UnknownAgentValues::Kind kind) {
    switch (kind) {
    case UnknownAgentValues::Kind::status:
        return "a status";
    case UnknownAgentValues::Kind::waitingFor:
        return "a reason for a wait";
    case UnknownAgentValues::Kind::daemonFlag:
        return "a daemon flag";
    case UnknownAgentValues::Kind::recordType:
        return "a record type";
    }
    return "a value";
}

const char* kindKey(UnknownAgentValues::Kind kind) {
    switch (kind) {
    case UnknownAgentValues::Kind::status:
        return "status";
    case UnknownAgentValues::Kind::waitingFor:
        return "waitingFor";
    case UnknownAgentValues::Kind::daemonFlag:
        return "daemonFlag";
    case UnknownAgentValues::Kind::recordType:
        return "recordType";
    }
    return "value";
}

} // namespace

UnknownAgentValues& UnknownAgentValues::shared() {
    static UnknownAgentValues values;
    return values;
}

void UnknownAgentValues::note(std::string_view agent, std::string_view version, Kind kind, std::string_view value) {
    Entry entry{std::string(agent), plainValue(version), kind, plainValue(value)};
    {
        std::lock_guard lock(mutex_);
        // Once the list is full, later values are dropped before any dedup or logging.
        if (entries_.size() >= maximumEntries) return;
        // A version from setAgentVersion is used only when this note brought none.
        if (const auto known = versions_.find(agent); entry.version.empty() && known != versions_.end())
            entry.version = known->second;
        // The version takes no part in the match, so the same value from a newer version is not
        // noted again.
        const auto same = [&](const Entry& known) {
            return known.agent == entry.agent && known.kind == entry.kind && known.value == entry.value;
        };
        if (std::any_of(entries_.begin(), entries_.end(), same)) return;
        entries_.push_back(entry);
    }
    // Logging happens outside the lock and is reached only for a newly stored entry.
    Logger("Agents").notice("agent.value.unknown agent=\"" + entry.agent + "\" version=\"" + entry.version +
                            "\" kind=" + kindKey(kind) + " value=\"" + entry.value + "\"");
}

void UnknownAgentValues::setAgentVersion(std::string_view agent, std::string_view version) {
    std::string text = plainValue(version);
    std::lock_guard lock(mutex_);
    // An empty or all-control version never replaces one already known.
    if (!text.empty()) versions_[std::string(agent)] = std::move(text);
}

std::vector<UnknownAgentValues::Entry> UnknownAgentValues::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::string UnknownAgentValues::describe(const Entry& entry) {
    const std::string writer = entry.version.empty() ? entry.agent : entry.agent + " " + entry.version;
    // Daemon flags arrive over a channel, so they read as sent rather than written.
    const char* verb = entry.kind == Kind::daemonFlag ? " sent " : " wrote ";
    return writer + verb + kindWords(entry.kind) + " Brindleaf does not know: '" + entry.value + "'";
}

} // namespace brindleaf
