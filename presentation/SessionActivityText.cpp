/*
 * Turns a session's evidence sentence into a short activity phrase by lower-casing it and testing
 * substrings in a fixed order. of() sends stopped sessions to their stop evidence instead of these
 * rules.
 */
#include "presentation/SessionActivityText.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <initializer_list>

namespace brindleaf::SessionActivityText {

namespace {

// Pure ASCII is lower-cased byte by byte. Any byte at or above 0x80 sends the whole text through
// ICU's root-locale lower-casing, so non-ASCII letters fold as well.
std::string lowered(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    std::string out(text);
    if (ascii) {
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string result;
    // The length is narrowed to int32_t for StringPiece.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(result);
    return result;
}

// A plain substring search; the needles must already be lower case, because the text has been
// lowered.
bool containsAny(const std::string& text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles)
        if (text.find(needle) != std::string::npos) return true;
    return false;
}

} // namespace

// Order decides ties. For example, "subagent tool call" matches the subagent rule before the tool
// rule and gives "Running a subagent".
std::string text(std::string_view activity, bool needsAttention) {
    if (needsAttention) return "Waiting for your choice";
    const std::string a = lowered(activity);
    if (containsAny(a, {"waiting for your choice", "awaiting user authorization"})) return "Waiting for your choice";
    if (containsAny(a, {"scheduled wakeup", "sleeping"})) return "Waiting to resume";
    if (containsAny(a, {"background task"})) return "Running a background task";
    if (containsAny(a, {"sub-agent", "subagent", "delegation", "handoff", "active child"})) return "Running a subagent";
    if (containsAny(a, {"context compression"})) return "Compacting context";
    // "tool" matches any mention of the word, so it comes after the more specific rules; "rollout
    // has pending tool call" gives "Running a tool".
    if (containsAny(a, {"tool"})) return "Running a tool";
    if (containsAny(a, {"retrying the api"})) return "Retrying the API";
    if (containsAny(a, {"awaiting assistant response", "open turn", "backend response", "user turn"}))
        return "Thinking\u2026";
    return "Working";
}

std::string of(const AgentSession& session) {
    if (session.stop) {
        // Stored evidence wins. Otherwise the phrase is built from the stop, timed at the last
        // activity, or at 0 when none is known.
        if (!session.evidence.empty()) return session.evidence;
        const Date at = session.lastActivityAt.value_or(0);
        return stopEvidence(session.provider, *session.stop, at);
    }
    return text(session.evidence, session.needsUserAttention);
}

} // namespace brindleaf::SessionActivityText
