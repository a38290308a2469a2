/*
 * Converts StatusPayload and StatusPayloadPrivacy to and from compact JSON with nlohmann::json.
 * Encoding builds each nested record with toJSON up to the payload: text fields are repaired to
 * valid UTF-8, dates are written as whole-second UTC strings, and absent optionals and empty limit
 * or machine lists are left out, before dumpCompact writes a single line. Decoding parses with
 * exceptions off. payloadAt, providerFromJSON and sessionFromJSON then read each key through typed
 * readers that throw StatusPayloadCodecError naming the key and its path. Because formatDate and
 * dateValue share one date range, a decoded payload can be encoded again without a date error.
 */
#include "sync/StatusPayloadCodec.hpp"

#include "core/TextUtils.hpp"
#include "core/TimestampParsing.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace brindleaf::StatusPayloadCodec {

namespace {

using nlohmann::json;

// Whole-second dates from 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z: those
// with a four-digit year in UTC. The encoder writes exactly these and the
// decoder accepts exactly these, so every decoded payload can be written again.
constexpr double earliestDate = -62167219200.0;
constexpr double latestDate = 253402300799.0;

// The fraction is dropped before comparing, so 253402300799.9 still counts as in range, as
// formatDate floors too; NaN and infinities are out.
bool isInDateRange(Date date) {
    if (!std::isfinite(date)) return false;
    const double seconds = std::floor(date);
    return seconds >= earliestDate && seconds <= latestDate;
}

// Valid text is copied; invalid UTF-8 is repaired, not refused, so bad bytes do not stop encoding
// here.
std::string cleanText(const std::string& text) { return isValidUTF8(text) ? text : repairUTF8(text); }

void putOptionalText(json& object, const char* key, const std::optional<std::string>& value) {
    // An absent optional writes no key, not null; the decoder treats a missing key and null alike.
    if (value) object[key] = cleanText(*value);
}

void putOptionalDate(json& object, const char* key, const std::optional<Date>& value) {
    if (value) object[key] = formatDate(*value);
}

std::string dumpCompact(const json& document) {
    try {
        // Indent -1 gives a single line, and error_handler_t::replace swaps invalid UTF-8 for
        // U+FFFD instead of throwing, a second guard after cleanText.
        return document.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception& error) {
        // Any library error that remains is rethrown as the codec's own error type, so callers
        // catch one kind.
        throw StatusPayloadCodecError(std::string("cannot write JSON: ") + error.what());
    }
}

// Decoding helpers. `where` is the path of the object being read, for messages.
const json& required(const json& object, const char* key, const std::string& where) {
    // A key present with null is found here and then fails the type check of the reader it is
    // handed to.
    auto it = object.find(key);
    if (it == object.end()) throw StatusPayloadCodecError("missing key \"" + std::string(key) + "\" at " + where);
    return *it;
}

[[noreturn]] void wrongType(const char* key, const std::string& where, const char* expected) {
    throw StatusPayloadCodecError("wrong type for \"" + std::string(key) + "\" at " + where + ": expected " + expected);
}

void requireObject(const json& value, const std::string& where) {
    if (!value.is_object()) throw StatusPayloadCodecError("expected an object at " + where);
}

std::string textValue(const json& value, const char* key, const std::string& where) {
    if (!value.is_string()) wrongType(key, where, "a string");
    return value.get<std::string>();
}

int64_t integerValue(const json& value, const char* key, const std::string& where) {
    // Integers that fit int64 are taken as they are; an unsigned value above INT64_MAX, such as
    // 9223372036854775808, is refused as out of range.
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            wrongType(key, where, "an integer in range");
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // A float passes only when it is whole and within ±9.2e18, just inside the int64 range:
        // 3.0 reads as 3, while 3.5, NaN or 1e19 fail.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18)
            return static_cast<int64_t>(number);
    }
    // Strings, Booleans, arrays and objects end here; wrongType does not return.
    wrongType(key, where, "an integer");
}

double doubleValue(const json& value, const char* key, const std::string& where) {
    // Integers pass too and are converted to double, with no range check.
    if (!value.is_number()) wrongType(key, where, "a number");
    return value.get<double>();
}

bool boolValue(const json& value, const char* key, const std::string& where) {
    if (!value.is_boolean()) wrongType(key, where, "a Boolean");
    return value.get<bool>();
}

Date dateValue(const json& value, const char* key, const std::string& where) {
    if (!value.is_string()) wrongType(key, where, "an ISO 8601 date string");
    auto date = parseISO8601Date(value.get<std::string>());
    // A string that does not parse and a date outside the range give the same error, which quotes
    // the raw text.
    if (!date || !isInDateRange(*date))
        throw StatusPayloadCodecError("invalid date \"" + value.get<std::string>() + "\" for \"" + key + "\" at " +
                                      where);
    return *date;
}

StatusPayloadState stateValue(const json& value, const char* key, const std::string& where) {
    std::string raw = textValue(value, key, where);
    auto state = statusPayloadStateFromString(raw);
    if (!state) throw StatusPayloadCodecError("invalid state \"" + raw + "\" for \"" + key + "\" at " + where);
    return *state;
}

// Optional readers: absent (or null) keys give absent values; present ones must have the right type.
const json* optionalKey(const json& object, const char* key) {
    auto it = object.find(key);
    // Null counts as missing, so {"model": null} decodes like an object without "model".
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> optionalText(const json& object, const char* key, const std::string& where) {
    const json* value = optionalKey(object, key);
    if (!value) return std::nullopt;
    return textValue(*value, key, where);
}

std::optional<Date> optionalDate(const json& object, const char* key, const std::string& where) {
    const json* value = optionalKey(object, key);
    if (!value) return std::nullopt;
    return dateValue(*value, key, where);
}

json parseDocument(std::string_view text) {
    // With exceptions off, a syntax error comes back as a discarded value, checked next, so every
    // malformed input gives the same message.
    json document = json::parse(text.begin(), text.end(), nullptr, false);
    if (document.is_discarded()) throw StatusPayloadCodecError("the data is not valid JSON");
    return document;
}

StatusPayload payloadAt(const json& object, const std::string& where) {
    requireObject(object, where);
    StatusPayload payload;
    // Required keys are read in this order, so the first missing or mistyped one decides the
    // error.
    payload.schemaVersion = integerValue(required(object, "schemaVersion", where), "schemaVersion", where);
    payload.deviceID = textValue(required(object, "deviceID", where), "deviceID", where);
    payload.checkedAt = dateValue(required(object, "checkedAt", where), "checkedAt", where);
    payload.state = stateValue(required(object, "state", where), "state", where);
    payload.activeCount = integerValue(required(object, "activeCount", where), "activeCount", where);
    payload.staleCount = integerValue(required(object, "staleCount", where), "staleCount", where);
    const json& providers = required(object, "providers", where);
    if (!providers.is_array()) wrongType("providers", where, "an array");
    // Nested readers use their own paths ("provider", "session"), so their messages do not include
    // the payload's path.
    for (size_t i = 0; i < providers.size(); ++i) payload.providers.push_back(providerFromJSON(providers[i]));
    const json& sessions = required(object, "sessions", where);
    if (!sessions.is_array()) wrongType("sessions", where, "an array");
    for (size_t i = 0; i < sessions.size(); ++i) payload.sessions.push_back(sessionFromJSON(sessions[i]));
    // A missing or null key leaves the list empty, matching the encoder, which omits an empty
    // list. A machine's state is read as any string, with no fixed set of names checked.
    if (const json* machines = optionalKey(object, "machines")) {
        const std::string at = where + ".machines";
        if (!machines->is_array()) wrongType("machines", where, "an array");
        for (const auto& entry : *machines) {
            requireObject(entry, at);
            MachineStatusPayload machine;
            machine.name = textValue(required(entry, "name", at), "name", at);
            machine.state = textValue(required(entry, "state", at), "state", at);
            machine.since = optionalDate(entry, "since", at);
            machine.reason = optionalText(entry, "reason", at);
            payload.machines.push_back(std::move(machine));
        }
    }
    return payload;
}

} // namespace

std::string formatDate(Date date) {
    // toJSON calls this for every date, so a NaN or out-of-range checkedAt makes encode throw
    // rather than write a bad string.
    if (!std::isfinite(date)) throw StatusPayloadCodecError("cannot write a date that is not a finite number");
    if (!isInDateRange(date)) throw StatusPayloadCodecError("cannot write a date outside the years 0000 to 9999");
    // Fractions are floored, not rounded: 1.9 gives 1970-01-01T00:00:01Z and -0.5 gives
    // 1969-12-31T23:59:59Z.
    const double seconds = std::floor(date);
    time_t whole = static_cast<time_t>(seconds);
    tm parts{};
    // gmtime_r splits the seconds in UTC, so the local time zone never changes the text.
    gmtime_r(&whole, &parts);
    // The range check keeps the year to four digits, so the written text is 20 characters, well
    // inside the buffer.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

json toJSON(const SessionResourceUsagePayload& usage) {
    json object = json::object();
    object["pid"] = usage.pid;
    // Non-finite CPU is left out, as JSON has no NaN; processCount is held at 1 or more on write,
    // as the decoder does on read.
    if (usage.cpuPercent && std::isfinite(*usage.cpuPercent)) object["cpuPercent"] = *usage.cpuPercent;
    if (usage.residentMemoryBytes) object["residentMemoryBytes"] = *usage.residentMemoryBytes;
    object["processCount"] = std::max<int64_t>(1, usage.processCount);
    return object;
}

json toJSON(const SessionStatusPayload& s) {
    json object = json::object();
    object["id"] = cleanText(s.id);
    object["shortID"] = cleanText(s.shortID);
    object["provider"] = cleanText(s.provider);
    object["title"] = cleanText(s.title);
    putOptionalText(object, "agentNickname", s.agentNickname);
    putOptionalText(object, "agentRole", s.agentRole);
    putOptionalText(object, "parentShortID", s.parentShortID);
    putOptionalText(object, "parentTitle", s.parentTitle);
    putOptionalText(object, "parentAgentNickname", s.parentAgentNickname);
    putOptionalText(object, "parentAgentRole", s.parentAgentRole);
    putOptionalText(object, "threadSource", s.threadSource);
    putOptionalDate(object, "lastActivityAt", s.lastActivityAt);
    object["evidence"] = cleanText(s.evidence);
    putOptionalText(object, "workspaceLabel", s.workspaceLabel);
    object["needsUserAttention"] = s.needsUserAttention;
    if (s.resourceUsage) object["resourceUsage"] = toJSON(*s.resourceUsage);
    putOptionalText(object, "model", s.model);
    putOptionalText(object, "reasoningEffort", s.reasoningEffort);
    // evidenceStrength is always written, while the decoder treats it as optional and defaults it
    // to confirmed.
    object["evidenceStrength"] = std::string(toString(s.evidenceStrength));
    putOptionalDate(object, "evidenceExpiresAt", s.evidenceExpiresAt);
    putOptionalText(object, "backgroundTaskSummary", s.backgroundTaskSummary);
    if (s.stop) {
        json stop = json::object();
        // The stop message is written even when empty; the decoder reads it as optional.
        stop["kind"] = std::string(toString(s.stop->kind));
        stop["message"] = cleanText(s.stop->message);
        putOptionalDate(stop, "resetsAt", s.stop->resetsAt);
        object["stop"] = std::move(stop);
    }
    if (s.context) {
        json context = json::object();
        context["usedTokens"] = s.context->usedTokens;
        if (s.context->windowTokens) context["windowTokens"] = *s.context->windowTokens;
        object["context"] = std::move(context);
    }
    putOptionalText(object, "machine", s.machine);
    return object;
}

json toJSON(const ProviderStatusPayload& p) {
    // errors is always an array, empty when privacy withheld the texts, while errorCount still
    // gives their number.
    json errors = json::array();
    for (const auto& error : p.errors) errors.push_back(cleanText(error));
    json object{{"providerID", cleanText(p.providerID)},
                {"name", cleanText(p.name)},
                {"state", std::string(toString(p.state))},
                {"activeCount", p.activeCount},
                {"ignoredStaleSessions", p.ignoredStaleSessions},
                {"checkedAt", formatDate(p.checkedAt)},
                {"errorCount", p.errorCount},
                {"errors", errors}};
    // Only an agent that writes its limits has the key: none is not "none used".
    if (!p.limits.empty()) {
        json limits = json::array();
        for (const auto& limit : p.limits) {
            json window{{"window", cleanText(limit.window)}, {"windowMinutes", limit.windowMinutes}};
            // A non-finite usedPercent leaves the key out, and the decoder then keeps its default
            // of 0.
            if (std::isfinite(limit.usedPercent)) window["usedPercent"] = limit.usedPercent;
            putOptionalDate(window, "resetsAt", limit.resetsAt);
            limits.push_back(std::move(window));
        }
        object["limits"] = std::move(limits);
    }
    return object;
}

json toJSON(const MachineStatusPayload& machine) {
    json object{{"name", cleanText(machine.name)}, {"state", cleanText(machine.state)}};
    putOptionalDate(object, "since", machine.since);
    putOptionalText(object, "reason", machine.reason);
    return object;
}

json toJSON(const StatusPayload& payload) {
    json providers = json::array();
    for (const auto& provider : payload.providers) providers.push_back(toJSON(provider));
    json sessions = json::array();
    for (const auto& session : payload.sessions) sessions.push_back(toJSON(session));
    json object{{"schemaVersion", payload.schemaVersion},
                {"deviceID", cleanText(payload.deviceID)},
                {"checkedAt", formatDate(payload.checkedAt)},
                {"state", std::string(toString(payload.state))},
                {"activeCount", payload.activeCount},
                {"staleCount", payload.staleCount},
                {"providers", providers},
                {"sessions", sessions}};
    // A payload without far machines carries no "machines" key at all.
    if (!payload.machines.empty()) {
        json machines = json::array();
        for (const auto& machine : payload.machines) machines.push_back(toJSON(machine));
        object["machines"] = std::move(machines);
    }
    return object;
}

std::string encode(const StatusPayload& payload) { return dumpCompact(toJSON(payload)); }

// Negative limits are written as 0, the same clamp buildStatusPayload applies when using them.
std::string encode(const StatusPayloadPrivacy& privacy) {
    return dumpCompact(json{{"includeSessionDetails", privacy.includeSessionDetails},
                            {"includeProviderErrors", privacy.includeProviderErrors},
                            {"maxSessions", std::max<int64_t>(0, privacy.maxSessions)},
                            {"maxErrorLength", std::max<int64_t>(0, privacy.maxErrorLength)}});
}

SessionResourceUsagePayload resourceUsageFromJSON(const json& object) {
    const std::string where = "resourceUsage";
    requireObject(object, where);
    SessionResourceUsagePayload usage;
    usage.pid = integerValue(required(object, "pid", where), "pid", where);
    // Missing cpuPercent and residentMemoryBytes stay absent, with no range check on either.
    if (const json* cpu = optionalKey(object, "cpuPercent")) usage.cpuPercent = doubleValue(*cpu, "cpuPercent", where);
    if (const json* memory = optionalKey(object, "residentMemoryBytes"))
        usage.residentMemoryBytes = integerValue(*memory, "residentMemoryBytes", where);
    usage.processCount = 1;
    if (const json* count = optionalKey(object, "processCount"))
        usage.processCount = std::max<int64_t>(1, integerValue(*count, "processCount", where));
    return usage;
}

SessionStatusPayload sessionFromJSON(const json& object) {
    const std::string where = "session";
    requireObject(object, where);
    SessionStatusPayload s;
    s.id = textValue(required(object, "id", where), "id", where);
    s.shortID = textValue(required(object, "shortID", where), "shortID", where);
    s.provider = textValue(required(object, "provider", where), "provider", where);
    s.title = textValue(required(object, "title", where), "title", where);
    s.agentNickname = optionalText(object, "agentNickname", where);
    s.agentRole = optionalText(object, "agentRole", where);
    s.parentShortID = optionalText(object, "parentShortID", where);
    s.parentTitle = optionalText(object, "parentTitle", where);
    s.parentAgentNickname = optionalText(object, "parentAgentNickname", where);
    s.parentAgentRole = optionalText(object, "parentAgentRole", where);
    s.threadSource = optionalText(object, "threadSource", where);
    s.lastActivityAt = optionalDate(object, "lastActivityAt", where);
    s.evidence = textValue(required(object, "evidence", where), "evidence", where);
    s.workspaceLabel = optionalText(object, "workspaceLabel", where);
    // A missing needsUserAttention reads as false.
    if (const json* needs = optionalKey(object, "needsUserAttention"))
        s.needsUserAttention = boolValue(*needs, "needsUserAttention", where);
    if (const json* usage = optionalKey(object, "resourceUsage")) s.resourceUsage = resourceUsageFromJSON(*usage);
    s.model = optionalText(object, "model", where);
    s.reasoningEffort = optionalText(object, "reasoningEffort", where);
    // A missing strength reads as confirmed, but an unknown string is an error, not a fallback.
    if (const json* strength = optionalKey(object, "evidenceStrength")) {
        std::string raw = textValue(*strength, "evidenceStrength", where);
        auto parsed = statusPayloadEvidenceStrengthFromString(raw);
        if (!parsed) throw StatusPayloadCodecError("invalid evidence strength \"" + raw + "\" at " + where);
        s.evidenceStrength = *parsed;
    }
    s.evidenceExpiresAt = optionalDate(object, "evidenceExpiresAt", where);
    s.backgroundTaskSummary = optionalText(object, "backgroundTaskSummary", where);
    if (const json* stop = optionalKey(object, "stop")) {
        const std::string at = where + ".stop";
        requireObject(*stop, at);
        const std::string raw = textValue(required(*stop, "kind", at), "kind", at);
        const auto kind = sessionStopKindFromString(raw);
        if (!kind) throw StatusPayloadCodecError("invalid stop kind \"" + raw + "\" at " + at);
        SessionStopPayload record;
        record.kind = *kind;
        // A missing message reads as the empty string; kind is the only required key of a stop.
        if (const json* message = optionalKey(*stop, "message")) record.message = textValue(*message, "message", at);
        record.resetsAt = optionalDate(*stop, "resetsAt", at);
        s.stop = std::move(record);
    }
    if (const json* context = optionalKey(object, "context")) {
        const std::string at = where + ".context";
        requireObject(*context, at);
        SessionContextPayload record;
        // usedTokens is required, while windowTokens may be absent; neither is checked for sign.
        record.usedTokens = integerValue(required(*context, "usedTokens", at), "usedTokens", at);
        if (const json* window = optionalKey(*context, "windowTokens"))
            record.windowTokens = integerValue(*window, "windowTokens", at);
        s.context = record;
    }
    s.machine = optionalText(object, "machine", where);
    return s;
}

ProviderStatusPayload providerFromJSON(const json& object) {
    const std::string where = "provider";
    requireObject(object, where);
    ProviderStatusPayload p;
    p.providerID = textValue(required(object, "providerID", where), "providerID", where);
    p.name = textValue(required(object, "name", where), "name", where);
    p.state = stateValue(required(object, "state", where), "state", where);
    p.activeCount = integerValue(required(object, "activeCount", where), "activeCount", where);
    p.ignoredStaleSessions =
        integerValue(required(object, "ignoredStaleSessions", where), "ignoredStaleSessions", where);
    p.checkedAt = dateValue(required(object, "checkedAt", where), "checkedAt", where);
    p.errorCount = integerValue(required(object, "errorCount", where), "errorCount", where);
    const json& errors = required(object, "errors", where);
    if (!errors.is_array()) wrongType("errors", where, "an array");
    // The whole array fails on the first element that is not a string. errorCount is kept as
    // given, not compared with the array's length.
    for (const auto& error : errors) {
        if (!error.is_string()) wrongType("errors", where, "an array of strings");
        p.errors.push_back(error.get<std::string>());
    }
    if (const json* limits = optionalKey(object, "limits")) {
        const std::string at = where + ".limits";
        if (!limits->is_array()) wrongType("limits", where, "an array");
        for (const auto& window : *limits) {
            requireObject(window, at);
            ProviderLimitPayload limit;
            limit.window = textValue(required(window, "window", at), "window", at);
            limit.windowMinutes = integerValue(required(window, "windowMinutes", at), "windowMinutes", at);
            // A missing usedPercent reads as 0, which is also what a non-finite value dropped by
            // the encoder comes back as.
            if (const json* used = optionalKey(window, "usedPercent"))
                limit.usedPercent = doubleValue(*used, "usedPercent", at);
            limit.resetsAt = optionalDate(window, "resetsAt", at);
            p.limits.push_back(std::move(limit));
        }
    }
    return p;
}

// The root path used in messages is "payload".
StatusPayload payloadFromJSON(const json& object) { return payloadAt(object, "payload"); }

StatusPayload decodePayload(std::string_view text) { return payloadFromJSON(parseDocument(text)); }

StatusPayloadPrivacy decodePrivacy(std::string_view text) {
    json object = parseDocument(text);
    const std::string where = "privacy";
    requireObject(object, where);
    bool details = boolValue(required(object, "includeSessionDetails", where), "includeSessionDetails", where);
    bool errors = boolValue(required(object, "includeProviderErrors", where), "includeProviderErrors", where);
    int64_t sessions = integerValue(required(object, "maxSessions", where), "maxSessions", where);
    int64_t length = integerValue(required(object, "maxErrorLength", where), "maxErrorLength", where);
    // All four keys are required. The limits are kept as given, negatives included; encode and
    // buildStatusPayload clamp them to 0 only when they use them.
    return StatusPayloadPrivacy(details, errors, sessions, length);
}

} // namespace brindleaf::StatusPayloadCodec
