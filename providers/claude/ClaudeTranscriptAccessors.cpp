// The record and content accessors of ClaudeTranscriptAnalyzer.
#include "core/TextUtils.hpp"
#include "providers/claude/ClaudeJSON.hpp"
#include "providers/claude/ClaudeTextScan.hpp"
#include "providers/claude/ClaudeTranscriptAnalyzer.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace brindleaf {

using namespace claudejson;
using claudetext::contains;

namespace {

// Matched only as a prefix of the text, with no closing bracket, so any wording after it still
// counts; leading whitespace is not skipped.
constexpr std::string_view interruptMarker = "[Request interrupted by user";

// Calls `visit` once for a single-object content, ignoring its return value. For an array, it
// calls `visit` on each object in order until `visit` returns false. Strings, numbers and absent
// content yield no blocks.
template <typename Visit>
void forEachBlock(ClaudeTranscriptAnalyzer::Content content, Visit&& visit) {
    if (!content) return;
    object single;
    if (content->get_object().get(single) == simdjson::SUCCESS) {
        visit(single);
        return;
    }
    simdjson::dom::array list;
    if (content->get_array().get(list) != simdjson::SUCCESS) return;
    for (element item : list) {
        if (!item.is_object()) return; // a list holding any non-object has no blocks
    }
    // Runs only after the first pass has confirmed that every item is an object, so a mixed list
    // never has some of its blocks visited.
    for (element item : list) {
        object block;
        if (item.get_object().get(block) == simdjson::SUCCESS && !visit(block)) return;
    }
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Depth counts the nested "content" levels already entered, starting at 0, so recursion stops past
// maxInterruptMarkerDepth however deep the JSON nests. String content is checked directly.
// Otherwise each block is checked by its "text", then by its own nested "content".
bool interruptMarkerIn(ClaudeTranscriptAnalyzer::Content content, int depth) {
    if (!content || depth > ClaudeTranscriptAnalyzer::maxInterruptMarkerDepth) return false;
    std::string_view text;
    if (content->get_string().get(text) == simdjson::SUCCESS) return startsWith(text, interruptMarker);
    bool found = false;
    forEachBlock(content, [&](object block) {
        if (auto blockText = nonEmptyText(block, "text"); blockText && startsWith(*blockText, interruptMarker)) {
            found = true;
        } else if (auto nested = field(block, "content"); nested && interruptMarkerIn(nested, depth + 1)) {
            found = true;
        }
        // Returning false ends the walk at the first block that holds the marker.
        return !found;
    });
    return found;
}

// Uses the first occurrence only. The remainder may be empty, e.g. text ending exactly in the
// marker yields "".
std::optional<std::string_view> textAfterMarker(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    return text.substr(at + marker.size());
}

// Turns an empty run into absent, so callers never return an empty id.
std::optional<std::string> idOrNothing(std::string_view run) {
    if (run.empty()) return std::nullopt;
    return std::string(run);
}

// The delay after "(in " in a wakeup confirmation: the run of numeric
// characters right after it, read as a decimal number. Absent when the run is
// empty, is not plain digits, or is not a believable delay.
std::optional<double> delayAfterMarker(std::string_view text) {
    auto rest = textAfterMarker(text, "(in ");
    if (!rest) return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(rest->data());
    // U8_NEXT takes int32 offsets, so very long text is clamped to INT32_MAX bytes; a delay only
    // needs the first few.
    const int32_t length = static_cast<int32_t>(std::min<size_t>(rest->size(), INT32_MAX));
    int32_t end = 0;
    bool plainDigits = true;
    while (end < length) {
        int32_t next = end;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // Malformed UTF-8 gives a negative code point and ends the run. Any code point with a
        // numeric type extends it, so non-ASCII digits make the whole run rejected rather than cut
        // short. E.g. "(in 270s)" gives the run "270" and 270; "(in ٣٠s)" gives absent.
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) break;
        if (c < '0' || c > '9') plainDigits = false;
        end = next;
    }
    if (end == 0 || !plainDigits) return std::nullopt;
    const std::string digits(rest->substr(0, static_cast<size_t>(end)));
    const double value = std::strtod(digits.c_str(), nullptr); // digits only: no locale dependence
    // A long digit run can overflow to infinity or exceed the cap; either way no delay is
    // reported.
    if (!std::isfinite(value) || value > ClaudeTranscriptAnalyzer::maxWakeupDelaySeconds) return std::nullopt;
    return value;
}

} // namespace

// Absent when there is no "message" object or its "role" is missing or empty.
std::optional<std::string_view> ClaudeTranscriptAnalyzer::messageRole(Object record) {
    auto message = objectField(record, "message");
    if (!message) return std::nullopt;
    return nonEmptyText(*message, "role");
}

// Prefers the message role and falls back to the record's own "type", e.g. a record with no
// message but type "system" reads as "system".
std::optional<std::string_view> ClaudeTranscriptAnalyzer::eventRole(Object record) {
    if (auto role = messageRole(record)) return role;
    return nonEmptyText(record, "type");
}

ClaudeTranscriptAnalyzer::Content ClaudeTranscriptAnalyzer::messageContent(Object record) {
    if (auto message = objectField(record, "message")) {
        // An empty "message" object yields no content; it does not fall back to the record's
        // top-level "content".
        if (isEmpty(*message)) return std::nullopt;
        return field(*message, "content");
    }
    return field(record, "content");
}

std::vector<ClaudeTranscriptAnalyzer::Object> ClaudeTranscriptAnalyzer::contentBlocks(Content content) {
    std::vector<Object> blocks;
    forEachBlock(content, [&](Object block) {
        blocks.push_back(block);
        return true;
    });
    return blocks;
}

// Whole-string content wins if non-empty. Otherwise the first block with a non-empty "text" is
// used; later blocks are not looked at.
std::optional<std::string_view> ClaudeTranscriptAnalyzer::firstText(Content content) {
    if (auto text = nonEmptyText(content)) return text;
    std::optional<std::string_view> found;
    forEachBlock(content, [&](Object block) {
        found = nonEmptyText(block, "text");
        return !found;
    });
    return found;
}

std::string ClaudeTranscriptAnalyzer::joinedText(Content content) {
    // Whole-string content is returned as is. Block texts are joined with one space, skipping
    // empty ones, e.g. blocks "a", "", "b" give "a b".
    if (auto text = asText(content)) return std::string(*text);
    std::string joined;
    forEachBlock(content, [&](Object block) {
        if (auto text = nonEmptyText(block, "text")) {
            if (!joined.empty()) joined += ' ';
            joined += *text;
        }
        return true;
    });
    return joined;
}

// True as soon as any block has type "tool_result"; false for string or absent content.
bool ClaudeTranscriptAnalyzer::hasToolResult(Content content) {
    bool found = false;
    forEachBlock(content, [&](Object block) {
        found = textField(block, "type") == std::optional<std::string_view>("tool_result");
        return !found;
    });
    return found;
}

ClaudeTranscriptAnalyzer::UserTextKind ClaudeTranscriptAnalyzer::userTextKind(Content content) {
    auto text = firstText(content);
    if (!text) return UserTextKind::plainText;
    // Only spaces, newlines and tabs are skipped before the tag test; text that is all whitespace
    // becomes empty and reads as plain text.
    const auto start = text->find_first_not_of(" \n\t");
    const std::string_view rest = start == std::string_view::npos ? std::string_view() : text->substr(start);
    // The caveat tag is tested before the output tags, and absent text also reads as plain text.
    if (startsWith(rest, "<local-command-caveat>")) return UserTextKind::localCommandCaveat;
    if (startsWith(rest, "<local-command-stdout>") || startsWith(rest, "<local-command-stderr>"))
        return UserTextKind::localCommandOutput;
    if (startsWith(rest, "<command-name>")) return UserTextKind::commandName;
    return UserTextKind::plainText;
}

bool ClaudeTranscriptAnalyzer::containsInterruptMarker(Content content) { return interruptMarkerIn(content, 0); }

std::optional<double> ClaudeTranscriptAnalyzer::scheduledWakeupDelay(Content content) {
    std::optional<double> delay;
    forEachBlock(content, [&](Object block) {
        // Only tool results are read; a wakeup confirmation in assistant text is ignored.
        if (textField(block, "type") != std::optional<std::string_view>("tool_result")) return true;
        const std::string text = joinedText(field(block, "content"));
        // "(in " is needed anyway and is cheaper to look for first.
        if (!contains(text, "(in ") || !claudetext::containsIgnoringCase(text, "wakeup scheduled")) return true;
        // A block whose delay does not parse lets the search go on to the next tool result; the
        // first parsed delay ends it.
        delay = delayAfterMarker(text);
        return !delay;
    });
    return delay;
}

std::vector<std::string> ClaudeTranscriptAnalyzer::settledTaskNotificationIDs(Content content) {
    std::string text;
    if (auto whole = asText(content)) {
        text = *whole;
    } else {
        bool first = true;
        forEachBlock(content, [&](Object block) {
            // Every block adds a separating newline, even one with neither text nor a tool result,
            // so tags in adjacent blocks never run together.
            if (!first) text += '\n';
            first = false;
            if (auto blockText = textField(block, "text")) {
                text += *blockText;
            } else if (textField(block, "type") == std::optional<std::string_view>("tool_result")) {
                text += joinedText(field(block, "content"));
            }
            return true;
        });
    }
    std::vector<std::string> settled;
    // Without a notification wrapper anywhere in the text, stray task-id tags are not read.
    if (!contains(text, "<task-notification>")) return settled;
    const std::string_view all(text);
    size_t cursor = 0;
    // Each id's section runs from its closing tag to the next opening "<task-id>", or to the end.
    // So a status or event is judged only by the id it follows.
    while (true) {
        const size_t open = all.find("<task-id>", cursor);
        if (open == std::string_view::npos) break;
        const size_t idStart = open + std::string_view("<task-id>").size();
        const size_t close = all.find("</task-id>", idStart);
        if (close == std::string_view::npos) break;
        const std::string_view id = trimmedWhitespaceAndNewlines(all.substr(idStart, close - idStart));
        const size_t sectionStart = close + std::string_view("</task-id>").size();
        const size_t nextOpen = all.find("<task-id>", sectionStart);
        const std::string_view section = all.substr(
            sectionStart, nextOpen == std::string_view::npos ? std::string_view::npos : nextOpen - sectionStart);
        bool isSettled;
        // A section carrying an event is a progress update, not a final status, so the task stays
        // unsettled whatever its status says.
        if (contains(section, "<event>")) {
            isSettled = false;
        } else {
            const size_t statusOpen = section.find("<status>");
            // 8 is the length of "<status>".
            const size_t statusStart = statusOpen == std::string_view::npos ? statusOpen : statusOpen + 8;
            const size_t statusClose =
                statusOpen == std::string_view::npos ? std::string_view::npos : section.find("</status>", statusStart);
            // No status, or an unclosed one, counts as settled.
            if (statusClose == std::string_view::npos) {
                isSettled = true;
            } else {
                const std::string status = claudetext::asciiLowercased(
                    trimmedWhitespaceAndNewlines(section.substr(statusStart, statusClose - statusStart)));
                isSettled = false;
                // Matched as substrings after lowercasing, so e.g. " Completed " or
                // "exited_with_error" settle the task and "running" does not.
                for (std::string_view word :
                     {"completed", "failed", "stopped", "cancelled", "killed", "error", "exited"}) {
                    if (contains(status, word)) isSettled = true;
                }
            }
        }
        // Empty ids are dropped. Repeated ids are kept once per section.
        if (isSettled && !id.empty()) settled.emplace_back(id);
        // Resuming at the section start lets the next search find the following id's opening tag.
        cursor = sectionStart;
    }
    return settled;
}

namespace {

// The known models and their windows: the names as the API takes them, which
// the engine may write with a date, a region prefix ("us.anthropic.") or a
// version after "@" or "-v1".
struct KnownModel {
    std::string_view name;
    int64_t windowTokens;
};
// Every listed family maps to 200000 tokens. contextWindow takes the first entry whose name
// matches.
constexpr KnownModel knownModels[] = {
    {"claude-opus-4", 200000},     {"claude-sonnet-4", 200000},   {"claude-haiku-4", 200000},
    {"claude-3-7-sonnet", 200000}, {"claude-3-5-sonnet", 200000}, {"claude-3-5-haiku", 200000},
    {"claude-3-opus", 200000},     {"claude-3-sonnet", 200000},   {"claude-3-haiku", 200000},
};

bool namesModel(std::string_view model, std::string_view name) {
    // Every occurrence is tried, because an early one may be badly bounded while a later one fits.
    for (size_t at = model.find(name); at != std::string_view::npos; at = model.find(name, at + 1)) {
        const size_t end = at + name.size();
        // The name must start the string or follow '.' or '/', and must end it or be followed by
        // '-', '@', '[' or ':'. So "us.anthropic.claude-opus-4-v1:0" and "claude-opus-4@x" match,
        // while "claude-opus-45" does not.
        const bool startsWell = at == 0 || model[at - 1] == '.' || model[at - 1] == '/';
        const bool endsWell =
            end == model.size() || model[end] == '-' || model[end] == '@' || model[end] == '[' || model[end] == ':';
        if (startsWell && endsWell) return true;
    }
    return false;
}

// A JSON number as an integer (a whole double too); absent for anything else.
std::optional<int64_t> wholeNumber(std::optional<element> value) {
    if (!value) return std::nullopt;
    int64_t integer;
    if (value->get_int64().get(integer) == simdjson::SUCCESS) return integer;
    double real;
    // Doubles above 9e15 in size are refused so the cast stays in range. Fractions are cut toward
    // zero, e.g. 429.0 and 429.7 both give 429.
    if (value->get_double().get(real) != simdjson::SUCCESS || !std::isfinite(real) || std::abs(real) > 9e15)
        return std::nullopt;
    return static_cast<int64_t>(real);
}

bool mentions(std::optional<std::string_view> text, std::string_view needle) {
    return text && text->find(needle) != std::string_view::npos;
}

} // namespace

// The "[1m]" marker is checked first, so a long-context name gets longContextWindow even if it
// also names a known model. Unknown models give absent.
std::optional<int64_t> ClaudeTranscriptAnalyzer::contextWindow(std::string_view model) {
    if (model.find("[1m]") != std::string_view::npos) return longContextWindow;
    for (const KnownModel& known : knownModels)
        if (namesModel(model, known.name)) return known.windowTokens;
    return std::nullopt;
}

std::optional<SessionStop> ClaudeTranscriptAnalyzer::apiErrorStop(Object record) {
    // Only records flagged as API error messages produce a stop.
    if (!isTrue(record, "isApiErrorMessage")) return std::nullopt;
    const std::optional<int64_t> status = wholeNumber(field(record, "apiErrorStatus"));
    const auto error = textField(record, "error");            // "server_error", "rate_limit", "invalid_request"
    const auto errorType = textField(record, "apiErrorType"); // the API's own: "overloaded_error", ...
    const auto apiError = textField(record, "apiError");      // "prompt_too_long"
    const std::string text = joinedText(messageContent(record));
    SessionStop stop;
    // Context overflow is checked first, from the error fields or the message text, so e.g. a 400
    // saying "Prompt is too long" reads as a context limit rather than a request error.
    if (mentions(apiError, "too_long") || mentions(apiError, "context") || mentions(error, "context") ||
        contains(text, "Prompt is too long") || contains(text, "prompt is too long")) {
        stop.kind = SessionStopKind::contextLimit;
    } else if (status == 529 || errorType == std::optional<std::string_view>("overloaded_error")) {
        stop.kind = SessionStopKind::overloaded;
    } else if (status == 429 || error == std::optional<std::string_view>("rate_limit") ||
               errorType == std::optional<std::string_view>("rate_limit_error")) {
        stop.kind = SessionStopKind::rateLimit;
    } else if ((status && *status >= 400 && *status < 500) ||
               error == std::optional<std::string_view>("invalid_request") ||
               errorType == std::optional<std::string_view>("invalid_request_error")) {
        stop.kind = SessionStopKind::requestError;
    } else {
        // Everything else falls here, including 5xx codes other than 529 and records with no
        // status or error fields at all.
        stop.kind = SessionStopKind::serverError;
    }
    // The shown message is the first line of the trimmed error text, cut to stopMessageLimit.
    stop.message = firstLineTruncated(stopMessageLimit, trimmedWhitespaceAndNewlines(text));
    return stop;
}

std::optional<std::string> ClaudeTranscriptAnalyzer::backgroundTaskID(std::string_view text) {
    auto rest = textAfterMarker(text, "running in background with ID:");
    if (!rest) return std::nullopt;
    // Spaces after the marker are skipped. Text with nothing but spaces after it yields no id.
    const auto start = rest->find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    return idOrNothing(claudetext::leadingIDRun(rest->substr(start)));
}

std::optional<std::string> ClaudeTranscriptAnalyzer::asyncAgentID(std::string_view text) {
    auto rest = textAfterMarker(text, "agentId:");
    if (!rest) return std::nullopt;
    const auto start = rest->find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    return idOrNothing(claudetext::leadingIDRun(rest->substr(start)));
}

std::optional<std::string> ClaudeTranscriptAnalyzer::monitorTaskID(std::string_view text) {
    // The id must follow the marker directly; no spaces are skipped here.
    auto rest = textAfterMarker(text, "Monitor started (task ");
    if (!rest) return std::nullopt;
    return idOrNothing(claudetext::leadingIDRun(*rest));
}

std::optional<std::string> ClaudeTranscriptAnalyzer::backgroundLaunchDescription(Object input) {
    // A launch is either an explicit background flag or a command mentioning nohup in any case.
    const bool launch = isTrue(input, "run_in_background") ||
                        claudetext::containsIgnoringCase(nonEmptyText(input, "command").value_or(""), "nohup");
    if (!launch) return std::nullopt;
    auto description = nonEmptyText(input, "description");
    // Launches without a description give absent, even when they run in background.
    if (!description) return std::nullopt;
    // Keeps the first line of the description, cut to 80.
    return firstLineTruncated(80, *description);
}

std::optional<SessionRuntimeProfile> ClaudeTranscriptAnalyzer::runtimeProfile(Object input) {
    // The snake_case key is preferred, then camelCase, then plain "effort"; the first non-empty
    // one is used.
    std::optional<std::string_view> effort = nonEmptyText(input, "reasoning_effort");
    if (!effort) effort = nonEmptyText(input, "reasoningEffort");
    if (!effort) effort = nonEmptyText(input, "effort");
    return makeRuntimeProfile(nonEmptyText(input, "model"), effort, SessionRuntimeProfileSource::claudeTaskRequest);
}

std::optional<SessionRuntimeProfile> makeRuntimeProfile(std::optional<std::string_view> model,
                                                        std::optional<std::string_view> effort,
                                                        SessionRuntimeProfileSource source) {
    // Empty strings count as absent, so a profile exists only when at least one of model and
    // effort has text.
    if (model && model->empty()) model.reset();
    if (effort && effort->empty()) effort.reset();
    if (!model && !effort) return std::nullopt;
    return SessionRuntimeProfile(model ? std::optional<std::string>(*model) : std::nullopt,
                                 effort ? std::optional<std::string>(*effort) : std::nullopt, source);
}

} // namespace brindleaf
