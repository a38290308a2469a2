/*
 * Parses one engine registry file into a ClaudeSessionRegistryEntry, accepting it only when it
 * holds a usable pid and a non-empty session id. The other fields are optional: each helper turns
 * a JSON value into its typed form or into absence. A status or wait reason outside the known set
 * is reported to the shared UnknownAgentValues log rather than failing the parse.
 */
#include "providers/claude/ClaudeSessionRegistryEntry.hpp"

#include "core/TolerantJSON.hpp"
#include "core/UnknownAgentValues.hpp"
#include "providers/claude/ClaudeJSON.hpp"

#include <charconv>
#include <climits>
#include <cmath>

namespace brindleaf {

namespace {

using namespace claudejson;

// The integer value of a JSON number that can be a process id; anything else is absent.
std::optional<int64_t> processID(simdjson::dom::element value) {
    int64_t integer;
    if (value.get_int64().get(integer) == simdjson::SUCCESS) {
        // Pids outside 1 through INT32_MAX are rejected, so zero, negative and oversized values
        // never become an entry.
        if (integer < 1 || integer > INT32_MAX) return std::nullopt;
        return integer;
    }
    double real;
    if (value.get_double().get(real) != simdjson::SUCCESS || !std::isfinite(real)) return std::nullopt;
    // A fractional value such as 4321.9 is truncated to 4321 before the range check.
    real = std::trunc(real);
    if (real < 1 || real > INT32_MAX) return std::nullopt;
    return static_cast<int64_t>(real);
}

// A text of decimal digits only (as the engine writes it), or a whole non-negative number.
std::optional<uint64_t> startTicks(std::optional<element> value) {
    if (!value) return std::nullopt;
    if (auto text = asText(value)) {
        uint64_t ticks = 0;
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ticks);
        // The whole text must be digits: "12a", "-1", an empty text or a value overflowing 64 bits
        // give absence.
        if (text->empty() || error != std::errc() || end != text->data() + text->size()) return std::nullopt;
        return ticks;
    }
    uint64_t ticks;
    if (value->get_uint64().get(ticks) == simdjson::SUCCESS) return ticks;
    return std::nullopt;
}

// Milliseconds since 1970 as a date.
std::optional<Date> milliseconds(std::optional<element> value) {
    if (!value) return std::nullopt;
    double number;
    if (value->get_double().get(number) != simdjson::SUCCESS || !std::isfinite(number)) return std::nullopt;
    // 2500 milliseconds become 2.5 as a Date.
    return number / 1000;
}

std::optional<ClaudeSessionRegistryEntry::Status> statusOf(std::optional<std::string_view> text) {
    using Status = ClaudeSessionRegistryEntry::Status;
    // Any other text, or none, gives no status; an absent optional compared with a string is
    // simply unequal.
    if (text == "busy") return Status::busy;
    if (text == "idle") return Status::idle;
    if (text == "waiting") return Status::waiting;
    return std::nullopt;
}

// A status or a reason for a wait this version does not know, with the
// engine's version when its file gives one.
void noteUnknown(object root, std::optional<std::string_view> status, const std::optional<std::string>& waitingFor) {
    // An absent reason counts as known, so only a present, unfamiliar reason is noted.
    const bool knownWait = !waitingFor || *waitingFor == "permission prompt" || *waitingFor == "input needed" ||
                           *waitingFor == "dialog open";
    // Nothing is noted unless the status or the reason is unfamiliar.
    if (!status && knownWait) return;
    const auto version = textField(root, "version").value_or("");
    auto& unknown = UnknownAgentValues::shared();
    if (status) unknown.note("Claude Code", version, UnknownAgentValues::Kind::status, *status);
    if (!knownWait) unknown.note("Claude Code", version, UnknownAgentValues::Kind::waitingFor, *waitingFor);
}

std::optional<std::string> ownText(object root, std::string_view key) {
    auto text = nonEmptyText(root, key);
    // The text is copied so the entry owns it after the local parser and its buffer are gone.
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

} // namespace

std::optional<ClaudeSessionRegistryEntry> ClaudeSessionRegistryEntry::parse(std::string_view contents) {
    simdjson::dom::parser parser;
    object root;
    // Anything that is not a JSON object, such as a half-rewritten file, yields no entry, and
    // readRegistryFile may try again.
    if (TolerantJSON::parse(parser, contents).get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
    auto pidValue = field(root, "pid");
    auto sessionID = nonEmptyText(root, "sessionId");
    if (!pidValue || !sessionID) return std::nullopt;
    auto pid = processID(*pidValue);
    if (!pid) return std::nullopt;
    ClaudeSessionRegistryEntry entry;
    entry.pid = *pid;
    entry.sessionID = std::string(*sessionID);
    entry.cwd = ownText(root, "cwd");
    entry.procStart = startTicks(field(root, "procStart"));
    const auto status = textField(root, "status");
    entry.status = statusOf(status);
    entry.waitingFor = ownText(root, "waitingFor");
    // The raw status is passed only when it failed to map, so a known status is never logged.
    noteUnknown(root, status && !entry.status ? status : std::nullopt, entry.waitingFor);
    entry.statusUpdatedAt = milliseconds(field(root, "statusUpdatedAt"));
    entry.updatedAt = milliseconds(field(root, "updatedAt"));
    entry.entrypoint = ownText(root, "entrypoint");
    entry.name = ownText(root, "name");
    return entry;
}

} // namespace brindleaf
