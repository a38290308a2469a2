#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace brindleaf {

// Values an agent wrote that Brindleaf does not know: a session status, a
// reason for a wait, a flag of the Codex daemon, a record type. The agents
// change every week; the rules go on treating such a value as they treat
// anything unknown, and the value is written to the journal once (notice) and
// kept for Settings › Diagnostics with the agent's version. The list holds at
// most `maximumEntries` (later values are neither listed nor logged). Safe
// from any thread.
class UnknownAgentValues {
public:
    enum class Kind { status, waitingFor, daemonFlag, recordType };

    struct Entry {
        std::string agent;   // "Claude Code", "Codex"
        std::string version; // empty when the agent did not say
        Kind kind = Kind::status;
        std::string value; // plain text: no control characters, at most `maximumValueBytes`

        bool operator==(const Entry&) const = default;
    };

    static constexpr std::size_t maximumEntries = 50;
    static constexpr std::size_t maximumValueBytes = 80;

    // The process's list: the providers note into it, Diagnostics shows it.
    static UnknownAgentValues& shared();

    // A value met while reading; only the first meeting per agent, kind and
    // value counts (the version is the one it came with then).
    void note(std::string_view agent, std::string_view version, Kind kind, std::string_view value);
    // The agent's version as another of its channels gives it (the Codex
    // daemon's handshake): listed with its values met without one.
    void setAgentVersion(std::string_view agent, std::string_view version);
    // In the order they were first met.
    std::vector<Entry> entries() const;

    // "Claude Code 2.1.350 wrote a status Brindleaf does not know: 'foo'"
    static std::string describe(const Entry& entry);

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::map<std::string, std::string, std::less<>> versions_;
};

} // namespace brindleaf
