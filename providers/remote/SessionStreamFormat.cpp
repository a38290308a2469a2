/*
 * Turns session stream records into single JSON lines and back. encode builds a JSON object from a
 * record, writes dates as UTC ISO-8601 text with milliseconds, and dumps it on one line. parse
 * screens a line cheaply by size and nesting depth before the JSON parser sees it, then checks
 * format name, major version and kind. It reads fields through small helpers that throw an
 * internal Refused on a wrong type or an overlong text; parse catches that, and any JSON library
 * exception, and returns a Refusal instead. Every text parse keeps passes through plainText.
 */
#include "providers/remote/SessionStreamFormat.hpp"

#include "core/TextUtils.hpp"
#include "core/TimestampParsing.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <ctime>
#include <optional>

namespace brindleaf::SessionStreamFormat {

namespace {

using json = nlohmann::json;

// Objects inside a record nest three deep (line, session, stop); a line
// nesting deeper is not a record, and is refused before it is parsed.
constexpr int maximumDepth = 6;

// Formats seconds since the epoch as UTC with three fraction digits; 1.25 ends in ":01.250Z".
std::string isoDate(Date date) {
    // NaN or infinity would make the floor and the time_t cast meaningless, so such a value is
    // written as the epoch.
    if (!std::isfinite(date)) date = 0;
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date));
    // The fractional second rounded to whole milliseconds; 5.1234 gives 123.
    const int millis = static_cast<int>(std::lround((date - std::floor(date)) * 1000)) % 1000;
    std::tm utc{};
    // gmtime_r fills the caller's tm, so concurrent calls share no static buffer.
    gmtime_r(&seconds, &utc);
    char buffer[40];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string text(buffer, length);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", millis);
    return text + fraction;
}

// Counts open braces and brackets outside strings, so an over-deep line is refused without
// building a JSON tree. Escapes are tracked so an escaped quote does not end a string, and
// brackets inside strings are not counted: {"a":"{{{{{{{"} has depth 1.
bool nestsTooDeep(std::string_view line) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : line) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') {
            // Returns at the first level past the limit, so the seventh opening bracket already
            // refuses the line.
            if (++depth > maximumDepth) return true;
        } else if (c == '}' || c == ']') --depth;
    }
    return false;
}

// Thrown by the reading helpers below and caught in parse, where its reason becomes the Refusal.
struct Refused {
    std::string reason;
};

// A key set to null counts as absent, so an optional field may be left out or written as null.
const json* member(const json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Absent or null gives nullopt; a non-string, or a text over maximumTextBytes, throws Refused and
// so refuses the whole line rather than the field.
std::optional<std::string> text(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw Refused{std::string("\"") + key + "\" is not a text"};
    const auto& raw = value->get_ref<const std::string&>();
    // The limit is checked on the bytes as received, before plainText repairs them.
    if (raw.size() > maximumTextBytes)
        throw Refused{std::string("\"") + key + "\" is longer than " + std::to_string(maximumTextBytes) + " bytes"};
    return plainText(raw);
}

// Reads the date as text first, so it takes the same type and length checks as any text.
std::optional<Date> date(const json& object, const char* key) {
    auto raw = text(object, key);
    if (!raw) return std::nullopt;
    return parseISO8601Date(*raw);
}

// A float such as 12.0 is not an integer to the JSON library and throws Refused here.
std::optional<int64_t> integer(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number_integer()) throw Refused{std::string("\"") + key + "\" is not a whole number"};
    return value->get<int64_t>();
}

// An absent or null flag reads as false.
bool flag(const json& object, const char* key) {
    const json* value = member(object, key);
    if (!value) return false;
    if (!value->is_boolean()) throw Refused{std::string("\"") + key + "\" is not true or false"};
    return value->get<bool>();
}

json toJSON(const SessionStop& stop) {
    json object{{"kind", toString(stop.kind)}, {"message", stop.message}};
    if (stop.resetsAt) object["resetsAt"] = isoDate(*stop.resetsAt);
    return object;
}

// Optional members are left out when empty rather than written as null; status is derived from
// needsUserAttention, not stored.
json toJSON(const SessionStreamEntry& entry) {
    const AgentSession& s = entry.session;
    json object{{"id", s.id},
                {"agent", s.provider},
                {"title", s.title},
                {"activity", entry.activity},
                {"status", entry.status()},
                {"needsUserAttention", s.needsUserAttention},
                {"evidence", s.evidence},
                {"folder", s.cwd}};
    if (s.parentID) object["parentID"] = *s.parentID;
    if (s.waitingFor) object["waitingFor"] = *s.waitingFor;
    if (s.lastActivityAt) object["lastActivityAt"] = isoDate(*s.lastActivityAt);
    if (entry.enginePID) object["pid"] = *entry.enginePID;
    if (entry.tmuxPane) object["tmuxPane"] = *entry.tmuxPane;
    if (s.stop) object["stop"] = toJSON(*s.stop);
    if (s.context) {
        json context{{"usedTokens", s.context->usedTokens}};
        if (s.context->windowTokens) context["windowTokens"] = *s.context->windowTokens;
        object["context"] = context;
    }
    return object;
}

// Maps the stream's keys onto the session's fields (agent to provider, folder to cwd) and throws
// Refused on any malformed member, which refuses the whole line.
SessionStreamEntry entryFrom(const json& object) {
    if (!object.is_object()) throw Refused{"a session is not an object"};
    SessionStreamEntry entry;
    AgentSessionFields fields;
    auto id = text(object, "id");
    // An empty id is refused like a missing one.
    if (!id || id->empty()) throw Refused{"a session has no id"};
    fields.id = *id;
    fields.provider = text(object, "agent").value_or("");
    fields.title = text(object, "title").value_or("");
    fields.evidence = text(object, "evidence").value_or("");
    fields.cwd = text(object, "folder").value_or("");
    fields.parentID = text(object, "parentID");
    fields.lastActivityAt = date(object, "lastActivityAt");
    fields.needsUserAttention = flag(object, "needsUserAttention");
    fields.waitingFor = text(object, "waitingFor");
    if (const json* stop = member(object, "stop")) {
        if (!stop->is_object()) throw Refused{"a session's stop is not an object"};
        // An unknown or missing kind string gives nullopt here, which falls back to serverError
        // below.
        auto kind = sessionStopKindFromString(text(*stop, "kind").value_or(""));
        // A kind a later version adds still stops the session.
        fields.stop = SessionStop{kind.value_or(SessionStopKind::serverError), text(*stop, "message").value_or(""),
                                  date(*stop, "resetsAt")};
        // A present stop marks the session as needing attention whatever the needsUserAttention
        // flag said.
        fields.needsUserAttention = true;
    }
    if (const json* context = member(object, "context")) {
        if (!context->is_object()) throw Refused{"a session's context is not an object"};
        // Context is kept only when usedTokens is present; windowTokens alone is dropped.
        if (auto used = integer(*context, "usedTokens"))
            fields.context = SessionContextUsage{*used, integer(*context, "windowTokens")};
    }
    // activity, pid and pane belong to the entry, not the session, so they are read after the
    // fields are moved in.
    entry.session = AgentSession(std::move(fields));
    entry.activity = text(object, "activity").value_or("");
    entry.enginePID = integer(object, "pid");
    entry.tmuxPane = text(object, "tmuxPane");
    return entry;
}

// "1.0" → 1; absent when the text is not a version.
std::optional<int> majorOf(std::string_view version) {
    // from_chars reads leading digits only: "1" also gives 1, while "", "v1" or "1x" give nullopt
    // because nothing was read or the digits are followed by something other than a dot.
    int major = 0;
    const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), major);
    if (error != std::errc() || end == version.data()) return std::nullopt;
    if (end != version.data() + version.size() && *end != '.') return std::nullopt;
    return major;
}

} // namespace

// Repairs invalid UTF-8 first, so the multi-byte checks below see well-formed sequences; each
// control replaced becomes one space whatever its byte length.
std::string plainText(std::string_view raw) {
    std::string text = isValidUTF8(raw) ? std::string(raw) : repairUTF8(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C0 controls, including tab, CR and LF, and DEL become one space each.
        if (byte < 0x20 || byte == 0x7f) {
            out += ' ';
            continue;
        }
        // C1 controls (U+0080..U+009F, NEL among them) and the line and
        // paragraph separators U+2028, U+2029.
        if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            out += ' ';
            // Skips the second byte so the two-byte sequence yields a single space.
            ++i;
            continue;
        }
        if (byte == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
            out += ' ';
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// The version is written as major.minor, "1.0" here; state, reasons and sessions are added only to
// snapshots, so a keep-alive stays small.
std::string encode(const SessionStreamRecord& record) {
    json object{{"format", formatName},
                {"version", std::to_string(majorVersion) + "." + std::to_string(minorVersion)},
                {"kind", record.kind == SessionStreamRecord::Kind::snapshot ? "snapshot" : "keepAlive"},
                {"host", record.host},
                {"at", isoDate(record.at)}};
    if (record.kind == SessionStreamRecord::Kind::snapshot) {
        object["state"] = toString(record.state);
        object["reasons"] = record.reasons;
        json sessions = json::array();
        for (const auto& entry : record.sessions) sessions.push_back(toJSON(entry));
        object["sessions"] = std::move(sessions);
    }
    // Compact dump; invalid UTF-8 in a text is replaced instead of making dump throw.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Checks run cheapest first: size, nesting depth, the JSON parse, then format, version and kind,
// then the payload; the first failure gives the reason.
std::variant<SessionStreamRecord, Refusal> parse(std::string_view line) {
    if (line.size() > maximumLineBytes)
        return Refusal{"a line is longer than " + std::to_string(maximumLineBytes) + " bytes"};
    if (nestsTooDeep(line)) return Refusal{"a line nests deeper than a record"};
    // With exceptions off, bad JSON yields a discarded value instead of throwing.
    json object = json::parse(line, nullptr, false);
    if (object.is_discarded()) return Refusal{"a line is not JSON"};
    if (!object.is_object()) return Refusal{"a line is not a JSON object"};
    try {
        if (text(object, "format").value_or("") != formatName) return Refusal{"a line is not a sessions record"};
        const std::string version = text(object, "version").value_or("");
        const auto major = majorOf(version);
        if (!major) return Refusal{"a line has no format version"};
        // A newer major version asks for an update on this side, an older one on the far side; the
        // minor version is never compared.
        if (*major > majorVersion)
            return Refusal{"the far side writes format " + std::to_string(*major) + ", this Brindleaf reads " +
                           std::to_string(majorVersion) + " (update Brindleaf here)"};
        if (*major < majorVersion)
            return Refusal{"the far side writes format " + std::to_string(*major) + ", this Brindleaf reads " +
                           std::to_string(majorVersion) + " (update Brindleaf there)"};
        SessionStreamRecord record;
        const std::string kind = text(object, "kind").value_or("");
        // record.kind starts as snapshot, so only keepAlive needs setting; any other kind but
        // "snapshot" is refused.
        if (kind == "keepAlive") record.kind = SessionStreamRecord::Kind::keepAlive;
        else if (kind != "snapshot") return Refusal{"a line is of no known kind"};
        record.host = text(object, "host").value_or("");
        // A missing "at" leaves the record's time at 0.
        record.at = date(object, "at").value_or(0);
        // Keep-alives return before the snapshot fields, which are ignored even if present; their
        // state stays at the record's default.
        if (record.kind == SessionStreamRecord::Kind::keepAlive) return record;
        auto state = agentRunStateFromString(text(object, "state").value_or(""));
        // An unknown state string reads as unknown rather than refusing the line.
        record.state = state.value_or(AgentRunState::unknown);
        if (const json* reasons = member(object, "reasons")) {
            if (!reasons->is_array()) return Refusal{"\"reasons\" is not a list"};
            // Reasons share the maximumSessions bound.
            if (reasons->size() > maximumSessions) return Refusal{"a line lists too many reasons"};
            for (const auto& reason : *reasons) {
                // Wraps each element under a key so text applies its string, null and length
                // rules: a null reason is skipped, a non-string one refuses the line.
                json wrapped{{"reason", reason}};
                if (auto words = text(wrapped, "reason")) record.reasons.push_back(*words);
            }
        }
        const json* sessions = member(object, "sessions");
        if (!sessions || !sessions->is_array()) return Refusal{"a snapshot has no list of sessions"};
        if (sessions->size() > maximumSessions)
            return Refusal{"a snapshot lists more than " + std::to_string(maximumSessions) + " sessions"};
        for (const auto& session : *sessions) {
            SessionStreamEntry entry = entryFrom(session);
            // The session is fully checked before its status is read, so a malformed idle session
            // still refuses the line; well-formed idle ones are left out.
            if (text(session, "status").value_or("") == "idle") continue;
            record.sessions.push_back(std::move(entry));
        }
        return record;
    } catch (const Refused& refused) {
        return Refusal{refused.reason};
    } catch (const nlohmann::json::exception&) {
        // A type mismatch the library itself reports ends as this generic refusal.
        return Refusal{"a line does not have the shape of a record"};
    }
}

} // namespace brindleaf::SessionStreamFormat
