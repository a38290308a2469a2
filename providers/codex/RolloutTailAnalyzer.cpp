/*
 * Reads the end of a Codex rollout log, which holds one JSON record per line, and folds it into a
 * RolloutTailState. The state says whether a turn is still open, whether the last turn ended
 * normally or with an error stop, which function calls still lack an output and whether any of
 * them wait on the user, and the latest context usage and rate limits. state() asks cache_ for a
 * value and passes readState as the way to compute it. readState takes the file's modification
 * date as lastEventAt, reads at most maxBytes_ from the end of the file, and hands the bytes to
 * foldTail. foldTail applies the records in file order, so later records override earlier ones.
 * The small helpers read optional members from simdjson elements and return nullopt, without
 * throwing, on a missing key or a wrong type.
 */
#include "providers/codex/RolloutTailAnalyzer.hpp"

#include "core/FileStat.hpp"
#include "core/SafeFileReader.hpp"
#include "core/TextUtils.hpp"
#include "core/TimestampParsing.hpp"
#include "core/TolerantJSON.hpp"
#include "core/UnknownAgentValues.hpp"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace brindleaf {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Gives nullopt for a non-object, a failed lookup or a missing key. The element points into the
// parser's document, so it stays valid only until that parser parses the next line.
std::optional<element> member(const element& object, std::string_view key) {
    if (object.type() != element_type::OBJECT) return std::nullopt;
    element value;
    simdjson::dom::object fields;
    if (object.get_object().get(fields) != simdjson::SUCCESS) return std::nullopt;
    if (fields[key].get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

// Gives nullopt unless the member exists and is a JSON string. The view borrows the parser's
// memory, so any caller that keeps the text must copy it into a std::string.
std::optional<std::string_view> textMember(const element& object, std::string_view key) {
    auto value = member(object, key);
    if (!value || value->type() != element_type::STRING) return std::nullopt;
    return value->get_string().value_unsafe();
}

// An absent type is never an end. Dotted names and the underscored "turn_aborted" are both
// accepted.
bool isTurnEndType(std::optional<std::string_view> type) {
    return type && (*type == "turn.completed" || *type == "turn.failed" || *type == "turn.interrupted" ||
                    *type == "turn_aborted");
}

// The value itself when it is a text; its "status" when it is an object holding a text there.
std::optional<std::string_view> statusText(const std::optional<element>& value) {
    if (!value) return std::nullopt;
    if (value->type() == element_type::STRING) return value->get_string().value_unsafe();
    return textMember(*value, "status");
}

// One parsed line of the log. type is the top-level "type". foldTail fills payload and payloadType
// only when rawPayload is an object.
struct Record {
    element object;
    std::optional<std::string_view> type;
    std::optional<element> payload; // only when it is an object
    std::optional<std::string_view> payloadType;
    std::optional<element> rawPayload; // whatever "payload" holds
};

// A start is either a top-level "turn.started" or a payload type of "turn.started" or
// "task_started".
bool isTurnStart(const Record& r) {
    if (r.type && *r.type == "turn.started") return true;
    return r.payloadType && (*r.payloadType == "turn.started" || *r.payloadType == "task_started");
}

// Checks run in this order: a top-level end type; a "thread/status" record whose payload is "idle"
// or has status "idle"; a payload type that is an end type; and a payload "status" or
// "threadStatus" resolving to "idle". For example, {"payload":{"threadStatus":{"status":"idle"}}}
// counts as an end.
bool isTurnEnd(const Record& r) {
    if (isTurnEndType(r.type)) return true;
    if (r.type && *r.type == "thread/status") {
        auto status = statusText(r.rawPayload);
        if (status && *status == "idle") return true;
    }
    if (r.payload) {
        if (isTurnEndType(r.payloadType)) return true;
        auto status = statusText(member(*r.payload, "status"));
        if (status && *status == "idle") return true;
        auto threadStatus = statusText(member(*r.payload, "threadStatus"));
        if (threadStatus && *threadStatus == "idle") return true;
    }
    return false;
}

bool isItemCompleted(const Record& r) {
    return (r.type && *r.type == "item.completed") || (r.payloadType && *r.payloadType == "item.completed");
}

// Looks for the id in a fixed order and the first text found wins: payload.call_id,
// payload.item.call_id, item.call_id, then the top-level call_id.
std::optional<std::string_view> callID(const Record& r) {
    if (r.payload) {
        if (auto id = textMember(*r.payload, "call_id")) return id;
        if (auto item = member(*r.payload, "item"))
            if (auto id = textMember(*item, "call_id")) return id;
    }
    if (auto item = member(r.object, "item"))
        if (auto id = textMember(*item, "call_id")) return id;
    return textMember(r.object, "call_id");
}

// Missing texts become empty strings. foldTail sets writtenAt afterwards.
PendingFunctionCall pendingFunctionCall(const element& payload) {
    PendingFunctionCall call;
    call.namespaceName = std::string(textMember(payload, "namespace").value_or(""));
    call.name = std::string(textMember(payload, "name").value_or(""));
    call.arguments = std::string(textMember(payload, "arguments").value_or(""));
    return call;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Matches the bare name or any namespaced name ending in ".request_user_input", for example
// "tools.request_user_input".
bool asksQuestion(const PendingFunctionCall& call) {
    return call.name == "request_user_input" || endsWith(call.name, ".request_user_input");
}

// A call needs the user when it asks a question, when it requests a plugin install (bare or dotted
// name), or when its arguments ask for escalated sandbox permissions.
bool needsUser(const PendingFunctionCall& call) {
    if (asksQuestion(call) || call.name == "request_plugin_install") return true;
    if (endsWith(call.name, ".request_plugin_install")) return true;
    return RolloutTailAnalyzer::requestsEscalation(call.arguments);
}

// Accepts JSON int64, uint64 and double values and converts them to double. Any other type gives
// nullopt.
std::optional<double> numberMember(const element& object, std::string_view key) {
    auto value = member(object, key);
    if (!value) return std::nullopt;
    double number = 0;
    switch (value->type()) {
    case element_type::INT64:
        number = static_cast<double>(value->get_int64().value_unsafe());
        break;
    case element_type::UINT64:
        number = static_cast<double>(value->get_uint64().value_unsafe());
        break;
    case element_type::DOUBLE:
        number = value->get_double().value_unsafe();
        break;
    default:
        return std::nullopt;
    }
    // Non-finite values are rejected, so later range checks and llround calls only see finite
    // numbers.
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// A reset time as Codex writes it: seconds since 1970, or an ISO 8601 text.
std::optional<Date> resetDate(const element& object, std::string_view key) {
    if (auto seconds = numberMember(object, key)) return dateFromNumericTimestamp(*seconds);
    if (auto text = textMember(object, key)) return parseISO8601Date(*text);
    return std::nullopt;
}

// One window of a token count's "rate_limits" ("primary" or "secondary"):
// none without a length or a used share.
std::optional<ProviderLimitWindow> limitWindow(const element& rateLimits, std::string_view key) {
    auto window = member(rateLimits, key);
    if (!window || window->type() != element_type::OBJECT) return std::nullopt;
    auto minutes = numberMember(*window, "window_minutes");
    auto used = numberMember(*window, "used_percent");
    // A window shorter than one minute or longer than 1e9 minutes is dropped, which keeps llround
    // in range. For example, 300.4 minutes rounds to 300.
    if (!minutes || *minutes < 1 || *minutes > 1e9 || !used) return std::nullopt;
    ProviderLimitWindow limit;
    limit.windowMinutes = std::llround(*minutes);
    limit.window = ProviderLimitWindow::nameForMinutes(limit.windowMinutes);
    limit.usedPercent = *used;
    limit.resetsAt = resetDate(*window, "resets_at");
    return limit;
}

// A token count's "rate_limits"; none when it holds no window, plan or reached limit.
std::optional<ProviderLimits> rateLimits(const element& payload, std::optional<Date> observedAt) {
    auto limits = member(payload, "rate_limits");
    if (!limits || limits->type() != element_type::OBJECT) return std::nullopt;
    ProviderLimits result;
    // The order is kept in windows: primary first, then secondary.
    for (std::string_view key : {"primary", "secondary"})
        if (auto window = limitWindow(*limits, key)) result.windows.push_back(std::move(*window));
    // An empty plan text counts as absent, and so does an empty reached type.
    if (auto plan = textMember(*limits, "plan_type"); plan && !plan->empty()) result.plan = std::string(*plan);
    if (auto reached = textMember(*limits, "rate_limit_reached_type"); reached && !reached->empty())
        result.reachedType = std::string(*reached);
    if (result.windows.empty() && !result.plan && !result.reachedType) return std::nullopt;
    // observedAt is the date passed in by foldTail, which is the file's modification date, or 0
    // when that date is unknown.
    result.observedAt = observedAt.value_or(0);
    return result;
}

// A token count's context: what the last request and its reply hold of the
// window (Codex counts their total as in the window), and the window.
std::optional<SessionContextUsage> contextUsage(const element& payload) {
    auto info = member(payload, "info");
    if (!info || info->type() != element_type::OBJECT) return std::nullopt;
    auto last = member(*info, "last_token_usage");
    if (!last || last->type() != element_type::OBJECT) return std::nullopt;
    // total_tokens is preferred. Without it, input_tokens plus output_tokens is used, with output
    // counting 0 when missing: 1200 input and 300 output give 1500.
    std::optional<double> used = numberMember(*last, "total_tokens");
    if (!used) {
        auto input = numberMember(*last, "input_tokens");
        if (!input) return std::nullopt;
        used = *input + numberMember(*last, "output_tokens").value_or(0);
    }
    // A negative total, or one above 1e15, discards the whole usage.
    if (*used < 0 || *used > 1e15) return std::nullopt;
    SessionContextUsage usage;
    usage.usedTokens = std::llround(*used);
    // A window outside 1 to 1e15 leaves windowTokens unset, but the usage is still returned.
    if (auto window = numberMember(*info, "model_context_window"); window && *window >= 1 && *window <= 1e15)
        usage.windowTokens = std::llround(*window);
    return usage;
}

// No status counts as a server error, 429 as a rate limit, and any other 4xx as a request error.
// Everything else, such as 503 or 302, counts as a server error.
SessionStopKind stopKindForStatus(std::optional<double> status) {
    if (!status) return SessionStopKind::serverError;
    if (*status == 429) return SessionStopKind::rateLimit;
    if (*status >= 400 && *status < 500) return SessionStopKind::requestError;
    return SessionStopKind::serverError;
}

// The kind of a task_complete error's "codex_error_info": a name, or an
// object named by its one key ({"response_too_many_failed_attempts":
// {"http_status_code":429}}). Unknown values are server errors.
SessionStopKind stopKind(const std::optional<element>& info) {
    if (!info) return SessionStopKind::serverError;
    if (info->type() == element_type::STRING) {
        const std::string_view name = info->get_string().value_unsafe();
        if (name == "usage_limit_exceeded") return SessionStopKind::usageLimit;
        if (name == "context_window_exceeded") return SessionStopKind::contextLimit;
        if (name == "server_overloaded") return SessionStopKind::overloaded;
        // A status Codex does not retry ends as "other": the request was refused.
        if (name == "bad_request" || name == "unauthorized" || name == "other") return SessionStopKind::requestError;
        return SessionStopKind::serverError;
    }
    if (info->type() != element_type::OBJECT) return SessionStopKind::serverError;
    // The keys are tried in order, and the first one present decides the kind. Its value must be
    // an object, so {"http_connection_failed":{"http_status_code":401}} gives requestError.
    for (std::string_view key : {"response_too_many_failed_attempts", "http_connection_failed",
                                 "response_stream_connection_failed", "response_stream_disconnected"})
        if (auto detail = member(*info, key)) {
            if (detail->type() != element_type::OBJECT) return SessionStopKind::serverError;
            return stopKindForStatus(numberMember(*detail, "http_status_code"));
        }
    return SessionStopKind::serverError;
}

// A task_complete error as a stop. A limit resets when the newest token
// count's window at 100 % does (the later of two), else when the error says.
SessionStop sessionStop(const element& error, const std::optional<ProviderLimits>& limits) {
    SessionStop stop;
    stop.kind = stopKind(member(error, "codex_error_info"));
    if (auto message = textMember(error, "message"))
        stop.message =
            firstLineTruncated(RolloutTailAnalyzer::stopMessageLimit, trimmedWhitespaceAndNewlines(*message));
    // Only usage and rate limits carry a reset time. Other kinds keep just their message, which is
    // trimmed and cut to its first line within stopMessageLimit.
    if (stop.kind != SessionStopKind::usageLimit && stop.kind != SessionStopKind::rateLimit) return stop;
    // For example, windows at 100 % that reset at 10:00 and at 12:00 give 12:00. A window at 99 %
    // is ignored.
    if (limits)
        for (const auto& window : limits->windows)
            if (window.usedPercent >= 100 && window.resetsAt && (!stop.resetsAt || *window.resetsAt > *stop.resetsAt))
                stop.resetsAt = window.resetsAt;
    if (!stop.resetsAt) stop.resetsAt = resetDate(error, "resets_at");
    return stop;
}

// Parses records line by line out of one padded buffer; reused per thread.
simdjson::dom::parser& lineParser() {
    // Each thread has its own parser. Elements from one line become invalid once the next line is
    // parsed, so foldTail copies whatever it keeps into strings or other owned values.
    thread_local simdjson::dom::parser parser;
    return parser;
}

} // namespace

// Only calls in the "codex_app" namespace with one of these eight names match. foldTail never
// records such calls as pending.
bool PendingFunctionCall::isCodexAppThreadTool() const {
    if (namespaceName != "codex_app") return false;
    static constexpr std::array<std::string_view, 8> tools = {
        "list_projects",  "create_thread",       "fork_thread",       "send_message_to_thread",
        "handoff_thread", "set_thread_archived", "set_thread_pinned", "set_thread_title"};
    for (auto tool : tools)
        if (name == tool) return true;
    return false;
}

// maxBytes_ caps how much of each file's end is read, and cacheCapacity goes straight to cache_.
RolloutTailAnalyzer::RolloutTailAnalyzer(uint64_t maxBytes, std::ptrdiff_t cacheCapacity)
    : maxBytes_(maxBytes), cache_(cacheCapacity) {}

// Passes cache_ no file info and gives it readState as the way to compute the state.
RolloutTailState RolloutTailAnalyzer::state(const std::string& path) {
    return cache_.value(path, std::string(), std::nullopt, [&] { return readState(path); });
}

RolloutTailState RolloutTailAnalyzer::state(const std::string& path, const std::optional<FileStat::Info>& info) {
    // Without file info, returns a default state and neither reads the file nor calls cache_.
    if (!info) return RolloutTailState{};
    return cache_.value(path, std::string(), info, [&] { return readState(path); });
}

// Gives nullopt when SafeFileReader fails. The first line may start mid-record, and foldTail skips
// it when it fails to parse.
std::optional<std::string> RolloutTailAnalyzer::readTail(const std::string& path) const {
    auto tail = SafeFileReader::readTail(path, static_cast<std::size_t>(maxBytes_));
    if (!tail) return std::nullopt;
    return std::move(tail->bytes);
}

RolloutTailState RolloutTailAnalyzer::readState(const std::string& path) const {
    // lastEventAt is the file's modification date. It is kept even when the tail is empty or
    // unreadable.
    const std::optional<Date> lastEventAt = FileStat::modificationDate(path);
    auto tail = readTail(path);
    if (!tail || tail->empty()) {
        RolloutTailState state;
        state.lastEventAt = lastEventAt;
        return state;
    }
    return foldTail(*tail, lastEventAt);
}

namespace {

// A rollout record (a type and a payload object) of a type this version does
// not know; a session_meta record gives the Codex version for later ones.
void noteRolloutType(std::string_view type, const element& payload, std::string& cliVersion) {
    // session_meta only updates cliVersion. Each known type returns without noting anything, and
    // any other type is reported along with the version seen so far, which stays empty when no
    // session_meta line is in the tail.
    if (type == "session_meta") {
        if (auto version = textMember(payload, "cli_version")) cliVersion = std::string(*version);
        return;
    }
    if (type == "response_item" || type == "event_msg" || type == "turn_context" || type == "compacted") return;
    UnknownAgentValues::shared().note("Codex", cliVersion, UnknownAgentValues::Kind::recordType, type);
}

} // namespace

// Applies each record to running flags in file order, then derives the pending-call and
// user-attention fields from whatever remains open at the end.
RolloutTailState RolloutTailAnalyzer::foldTail(std::string_view bytes, std::optional<Date> lastEventAt) {
    RolloutTailState state;
    state.lastEventAt = lastEventAt;
    if (bytes.empty()) return state;

    std::string repaired;
    // Invalid UTF-8 is repaired into a copy, and bytes then views that copy. The copy is made
    // before the buffer is filled.
    if (!simdjson::validate_utf8(bytes.data(), bytes.size())) {
        repaired = repairUTF8(bytes);
        bytes = repaired;
    }
    // One padded copy: every line is parsed in place, with the bytes after it as padding.
    std::unique_ptr<char[]> buffer(new char[bytes.size() + simdjson::SIMDJSON_PADDING]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    std::memset(buffer.get() + bytes.size(), 0, simdjson::SIMDJSON_PADDING);
    const char* const text = buffer.get();
    const std::size_t size = bytes.size();

    // These describe the latest turn only. final means the turn ended, whether through an end
    // record, task_complete or a final assistant message.
    bool open = false;
    bool final = false;
    bool normal = false;
    std::optional<SessionStop> stop;
    std::unordered_map<std::string, PendingFunctionCall> pending;
    auto& parser = lineParser();

    // Ending a turn drops its pending calls, so a finished turn never reports waiting on the user.
    const auto endTurn = [&](bool normalEnd, std::optional<SessionStop> endStop = std::nullopt) {
        open = false;
        final = true;
        normal = normalEnd;
        stop = std::move(endStop);
        pending.clear();
    };

    std::string cliVersion; // from a session_meta record in the tail
    std::size_t start = 0;
    // A last line without a newline runs to size. Setting start to end + 1 then passes size and
    // ends the loop, so "a\nb" yields the lines "a" and "b".
    while (start < size) {
        const void* newline = std::memchr(text + start, '\n', size - start);
        const std::size_t end = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text) : size;
        const std::size_t length = end - start;
        const char* line = text + start;
        start = end + 1;
        if (length == 0) continue;

        element root;
        // Lines that fail to parse, and lines that are not objects, are skipped without affecting
        // the state.
        if (TolerantJSON::parse(parser, line, length, true).get(root) != simdjson::SUCCESS) continue;
        if (root.type() != element_type::OBJECT) continue;

        Record record{root, textMember(root, "type"), std::nullopt, std::nullopt, member(root, "payload")};
        if (record.rawPayload && record.rawPayload->type() == element_type::OBJECT) {
            record.payload = record.rawPayload;
            record.payloadType = textMember(*record.payload, "type");
            // Unknown record types are noted only for lines that have both a top-level type and an
            // object payload.
            if (record.type) noteRolloutType(*record.type, *record.payload, cliVersion);
        }

        // A start resets the end flags and any earlier stop. Starts are checked before ends and
        // item completions, and a matching record is not examined further.
        if (isTurnStart(record)) {
            open = true;
            final = false;
            normal = false;
            stop.reset();
            continue;
        }
        if (isTurnEnd(record)) {
            // Only "turn.completed" counts as normal. Failed, interrupted, aborted and idle ends
            // are abnormal and carry no stop.
            endTurn((record.type && *record.type == "turn.completed") ||
                    (record.payloadType && *record.payloadType == "turn.completed"));
            continue;
        }
        if (isItemCompleted(record)) {
            if (auto id = callID(record)) pending.erase(std::string(*id));
            continue;
        }
        if (!record.type) continue;
        if (*record.type == "event_msg") {
            if (!record.payloadType) continue;
            // An object "error" becomes a stop, using the limits from token counts seen earlier in
            // the tail. Without one, the turn ends normally.
            if (*record.payloadType == "task_complete") {
                auto error = member(*record.payload, "error");
                if (error && error->type() == element_type::OBJECT)
                    endTurn(false, sessionStop(*error, state.limits));
                else
                    endTurn(true);
            } else if (*record.payloadType == "token_count") {
                // A later token count replaces the earlier values. A count without usable fields
                // leaves the previous values in place.
                if (auto context = contextUsage(*record.payload)) state.context = context;
                if (auto limits = rateLimits(*record.payload, lastEventAt)) state.limits = std::move(limits);
            }
            continue;
        }
        if (*record.type != "response_item" || !record.payloadType) continue;
        const element& payload = *record.payload;
        const std::string_view payloadType = *record.payloadType;
        // A call without a call_id is ignored. A call reusing an id replaces the earlier call.
        if (payloadType == "function_call") {
            auto id = textMember(payload, "call_id");
            if (!id) continue;
            PendingFunctionCall call = pendingFunctionCall(payload);
            // The call's time comes from the record's top-level "timestamp". An unparsable
            // timestamp leaves writtenAt unset.
            if (auto timestamp = textMember(root, "timestamp")) call.writtenAt = parseISO8601Date(*timestamp);
            if (!call.isCodexAppThreadTool()) pending.insert_or_assign(std::string(*id), std::move(call));
        } else if (payloadType == "function_call_output") {
            if (auto id = textMember(payload, "call_id")) pending.erase(std::string(*id));
        } else if (payloadType == "message") {
            // An assistant message with no phase, or with a non-text phase, ends the turn
            // normally. A text phase ends it only when it is "final" or "final_answer".
            auto role = textMember(payload, "role");
            if (!role || *role != "assistant") continue;
            auto phase = member(payload, "phase");
            if (phase && phase->type() == element_type::STRING) {
                const std::string_view phaseText = phase->get_string().value_unsafe();
                if (phaseText != "final" && phaseText != "final_answer") continue;
            }
            endTurn(true);
        }
    }

    state.hasPendingFunctionCall = !pending.empty();
    state.hasOpenTurn = open;
    state.hasFinalAssistantMessage = final;
    // endedNormally requires that a turn ended, so an open turn never reports a normal end.
    state.endedNormally = final && normal;
    state.stop = std::move(stop);
    bool approval = false;
    // The result is the earliest writtenAt among calls needing the user. Because the minimum is
    // taken, the map's iteration order does not matter.
    for (const auto& [id, call] : pending) {
        if (!needsUser(call)) continue;
        state.hasPendingUserAttention = true;
        if (!asksQuestion(call)) approval = true;
        if (call.writtenAt && (!state.pendingUserAttentionSince || *call.writtenAt < *state.pendingUserAttentionSince))
            state.pendingUserAttentionSince = call.writtenAt;
    }
    // True only when every call needing the user is a question. One question plus one escalation
    // request gives false.
    state.pendingUserAttentionAsksQuestion = state.hasPendingUserAttention && !approval;
    return state;
}

// When the arguments parse as a JSON object, only the "sandbox_permissions" text counts. Otherwise
// the function falls back to a substring search in two spacings, so
// {"cmd":"ls","sandbox_permissions":"require_escalated"} still matches inside broken JSON.
bool RolloutTailAnalyzer::requestsEscalation(std::string_view arguments) {
    thread_local simdjson::dom::parser parser;
    element root;
    // The arguments are copied into a padded_string because simdjson needs padding after the
    // input.
    const simdjson::padded_string padded(arguments.data(), arguments.size());
    if (TolerantJSON::parse(parser, padded).get(root) == simdjson::SUCCESS && root.type() == element_type::OBJECT) {
        auto value = textMember(root, "sandbox_permissions");
        return value && *value == "require_escalated";
    }
    return arguments.find("\"sandbox_permissions\":\"require_escalated\"") != std::string_view::npos ||
           arguments.find("\"sandbox_permissions\": \"require_escalated\"") != std::string_view::npos;
}

} // namespace brindleaf
