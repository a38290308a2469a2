/*
 * Turns a committed AgentStatusSnapshot into the StatusPayload that leaves the machine, applying
 * the privacy settings on the way. buildStatusPayload walks the snapshot once. Sessions, up to
 * maxSessions and only when details are allowed, go through makeSessionStatusPayload, which cuts
 * each text to its first line at a fixed length, repairs bad UTF-8 and shortens IDs. Provider
 * snapshots that carry a machine link become MachineStatusPayload entries, and the rest become
 * ProviderStatusPayload records. Stale counts come from a caller-chosen StaleSessionSource, either
 * the raw count or one filtered through the user's cleared baselines, and the anonymous-namespace
 * helpers count text in grapheme clusters through ICU so short IDs never split a character.
 */
#include "sync/StatusPayloadBuilder.hpp"

#include "core/ProviderCatalog.hpp"
#include "core/TextUtils.hpp"
#include "platform/DeviceName.hpp"
#include "services/StaleSessionBaselines.hpp"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>

namespace brindleaf {

namespace {

// A title starting with this prefix, compared case-sensitively, is shown as codexReviewTitle
// instead, so the long preamble does not reach the payload.
constexpr std::string_view codexReviewPreamble = "The following is the Codex agent history";
constexpr std::string_view codexReviewTitle = "Codex internal review session";

// Bytes below 0x80 are whole UTF-8 code points, so ASCII text can be split and counted per byte
// without ICU.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// User-perceived characters (grapheme clusters) of well-formed or repaired UTF-8.
std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    // In ASCII every byte is its own cluster, so "ab" gives {"a","b"} without building a break
    // iterator.
    if (isASCII(text)) {
        for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
        return out;
    }
    // ICU's fromUTF8 replaces ill-formed sequences with U+FFFD, which is why the round trip below
    // can differ from the input.
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU cannot build the iterator, each byte becomes one piece, as on the ASCII path.
    if (U_FAILURE(status) || !iterator) {
        for (size_t i = 0; i < text.size(); ++i) out.push_back(text.substr(i, 1));
        return out;
    }
    // Map UTF-16 boundaries back to byte offsets of the (possibly repaired) text.
    std::string utf8;
    unicode.toUTF8String(utf8);
    // The returned views point into `text`, so byte offsets taken from the UTF-16 copy are only
    // meaningful when the round trip gives back the same bytes; otherwise the result is empty and
    // characterCount gives 0.
    if (utf8 != text) return {}; // the caller passes repaired text
    iterator->setText(unicode);
    std::vector<int32_t> boundaries;
    // first() yields 0 and each next() the end of one cluster, so n clusters give n+1 boundaries,
    // and the loop below pairs neighbours.
    for (int32_t b = iterator->first(); b != icu::BreakIterator::DONE; b = iterator->next()) boundaries.push_back(b);
    size_t byteStart = 0;
    for (size_t i = 1; i < boundaries.size(); ++i) {
        std::string segment;
        // Each cluster is turned back into UTF-8 only to learn its byte length: "é" (U+00E9) is
        // one UTF-16 unit but two bytes, so byteStart advances by 2.
        unicode.tempSubStringBetween(boundaries[i - 1], boundaries[i]).toUTF8String(segment);
        out.push_back(text.substr(byteStart, segment.size()));
        byteStart += segment.size();
    }
    return out;
}

// Valid text is copied unchanged; only invalid UTF-8 goes through repairUTF8.
std::string cleaned(std::string_view text) { return isValidUTF8(text) ? std::string(text) : repairUTF8(text); }

// Counts grapheme clusters, so a flag made of two regional-indicator code points counts as 1,
// while ASCII counts bytes.
size_t characterCount(std::string_view text) { return isASCII(text) ? text.size() : characters(text).size(); }

// Takes at most `count` clusters: a count past the end returns the whole text, and 0 returns an
// empty string.
std::string firstCharacters(std::string_view text, size_t count) {
    if (isASCII(text)) return std::string(text.substr(0, std::min(count, text.size())));
    auto segments = characters(text);
    std::string out;
    for (size_t i = 0; i < segments.size() && i < count; ++i) out += segments[i];
    return out;
}

// Text that truncatedFirstLine turns into an empty string also becomes absent, so the encoder
// writes no empty optional key for it.
std::optional<std::string> cutOptional(const std::optional<std::string>& text, int64_t limit) {
    if (!text) return std::nullopt;
    std::string cut = truncatedFirstLine(*text, limit);
    if (cut.empty()) return std::nullopt;
    return cut;
}

// rfind at position 0 only tests for the prefix; any title that has it becomes the fixed title,
// whatever follows.
std::string replacingCodexReview(std::string title) {
    if (title.rfind(codexReviewPreamble, 0) == 0) return std::string(codexReviewTitle);
    return title;
}

std::string errorLine(const std::string& error, int64_t maxLength) {
    return truncatedFirstLine(error, std::max<int64_t>(0, maxLength));
}

// The sum held at the ends of the 64-bit range instead of wrapping around.
int64_t saturatingSum(int64_t a, int64_t b) {
    int64_t sum = 0;
    // Overflow needs a and b of the same sign, so b's sign tells the direction: INT64_MAX + 1
    // stays INT64_MAX, and INT64_MIN + -1 stays INT64_MIN.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}

} // namespace

// Reports each provider's stale sessions exactly as its snapshot counted them.
StaleSessionSource rawStaleSessionSource() {
    return [](const ProviderSnapshot& provider) { return provider.ignoredStaleSessions; };
}

// loadClearedStaleBaselines runs on every call of the returned function, and buildStatusPayload
// calls the source up to twice per provider, so the baselines are loaded that many times per
// build.
StaleSessionSource clearedStaleSessionSource() {
    return [](const ProviderSnapshot& provider) {
        return hiddenStaleCountForProvider(provider.providerName, provider.ignoredStaleSessions,
                                           loadClearedStaleBaselines());
    };
}

// A negative limit becomes 0 before the cast, where it would otherwise wrap to a huge size_t, and
// the text is repaired before firstLineTruncated sees it.
std::string truncatedFirstLine(std::string_view text, int64_t limit) {
    return firstLineTruncated(static_cast<size_t>(std::max<int64_t>(0, limit)), cleaned(text));
}

// Examples: "abc_0123456789" gives "01234567"; "session_abc" has a last part under 6 characters
// and is 11 long, so it gives "session_"; "a1b2c3d4" is under 11 and stays whole.
std::string shortSessionID(std::string_view rawID) {
    std::string id = cleaned(rawID);
    std::vector<std::string_view> segments;
    std::string_view view(id);
    size_t start = 0;
    // `start <= size` lets the loop reach the part after a trailing underscore; empty parts from
    // "__" or the edges are skipped, so "_x_" gives just "x".
    while (start <= view.size()) {
        size_t end = view.find('_', start);
        if (end == std::string_view::npos) end = view.size();
        if (end > start) segments.push_back(view.substr(start, end - start));
        start = end + 1;
    }
    // Needs at least two non-empty parts and a last part of 6 or more clusters; that part is cut
    // to 8, so "run_abcdef" gives "abcdef".
    if (segments.size() >= 2 && characterCount(segments.back()) >= 6) return firstCharacters(segments.back(), 8);
    // A single-part ID under 11 clusters is kept whole; longer ones keep their first 8.
    if (characterCount(id) < 11) return id;
    return firstCharacters(id, 8);
}

// A relative path is joined to the process's current directory when that can be read and stays
// relative otherwise; lexically_normal folds "." and ".." without touching the disk.
std::optional<std::string> standardizedPath(std::string_view raw) {
    if (raw.empty()) return std::nullopt;
    std::filesystem::path path{std::string(raw)};
    if (path.is_relative()) {
        std::error_code ec;
        auto base = std::filesystem::current_path(ec);
        if (!ec) path = base / path;
    }
    // Trailing slashes are then dropped except for a lone root, so "/tmp/x/" becomes "/tmp/x" and
    // "/" stays "/".
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

std::string deviceDisplayName() {
    std::string name = DeviceName::current();
    return name.empty() ? "mac" : name;
}

// Catalog display names are compared with ICU case folding, so a name differing only in case finds
// its descriptor's id. A name that matches none is lowercased in the root locale with spaces
// turned into hyphens: "My Agent" gives "my-agent", and other characters are kept.
std::string providerIDForName(const std::string& providerName) {
    icu::UnicodeString name = icu::UnicodeString::fromUTF8(providerName);
    for (const auto& descriptor : ProviderCatalog::all()) {
        if (name.caseCompare(icu::UnicodeString::fromUTF8(descriptor.displayName), U_FOLD_CASE_DEFAULT) == 0)
            return descriptor.id;
    }
    std::string lowered;
    icu::UnicodeString(name).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
    std::replace(lowered.begin(), lowered.end(), ' ', '-');
    return lowered;
}

// Each text field is cut to its first line at a fixed length: 80 for names, titles and the
// machine, 120 for evidence, 240 for a stop message and 40 for reasoning effort.
SessionStatusPayload makeSessionStatusPayload(const AgentSession& session) {
    SessionStatusPayload s;
    s.id = session.id;
    s.shortID = shortSessionID(session.id);
    s.provider = session.provider;
    // An untitled session shows its id. The cut comes before the preamble check, so the prefix
    // test sees at most the first 80 characters of the first line.
    s.title = replacingCodexReview(truncatedFirstLine(session.title.empty() ? session.id : session.title, 80));
    s.agentNickname = cutOptional(session.agentNickname, 80);
    s.agentRole = cutOptional(session.agentRole, 80);
    // Only the short form of the parent's id is carried, never the full id.
    if (session.parentID) s.parentShortID = shortSessionID(*session.parentID);
    if (auto parentTitle = cutOptional(session.parentTitle, 80)) s.parentTitle = replacingCodexReview(*parentTitle);
    s.parentAgentNickname = cutOptional(session.parentAgentNickname, 80);
    s.parentAgentRole = cutOptional(session.parentAgentRole, 80);
    s.threadSource = cutOptional(session.threadSource, 80);
    s.lastActivityAt = session.lastActivityAt;
    s.evidence = truncatedFirstLine(session.evidence, 120);
    // The working directory becomes an absolute, normalized label; an empty cwd gives none.
    s.workspaceLabel = standardizedPath(session.cwd);
    s.needsUserAttention = session.needsUserAttention;
    if (const auto& usage = session.resourceUsage) {
        SessionResourceUsagePayload payload;
        payload.pid = usage->pid;
        // NaN or infinite CPU readings are dropped, since JSON cannot hold them; the process count
        // is held at 1 or more.
        if (usage->cpuPercent && std::isfinite(*usage->cpuPercent)) payload.cpuPercent = usage->cpuPercent;
        payload.residentMemoryBytes = usage->residentMemoryBytes;
        payload.processCount = std::max<int64_t>(1, usage->processCount);
        s.resourceUsage = payload;
    }
    if (const auto& profile = session.runtimeProfile) {
        s.model = cutOptional(profile->model, 80);
        s.reasoningEffort = cutOptional(profile->reasoningEffort, 40);
    }
    // Only weakRecent maps to recent; every other strength is reported as confirmed.
    s.evidenceStrength = session.evidenceStrength == RunEvidenceStrength::weakRecent
                             ? StatusPayloadEvidenceStrength::recent
                             : StatusPayloadEvidenceStrength::confirmed;
    s.evidenceExpiresAt = session.evidenceLeaseExpiresAt;
    s.backgroundTaskSummary = cutOptional(session.backgroundTaskSummary, 80);
    if (const auto& stop = session.stop) {
        // The agent's own words, on one line and as long as an error may be.
        s.stop = SessionStopPayload{stop->kind, truncatedFirstLine(stop->message, 240), stop->resetsAt};
    }
    if (const auto& context = session.context)
        s.context = SessionContextPayload{context->usedTokens, context->windowTokens};
    s.machine = cutOptional(session.machine, 80);
    return s;
}

// One case for each AgentRunState; a value outside the enum reads as unknown.
static StatusPayloadState payloadState(AgentRunState state) {
    switch (state) {
    case AgentRunState::inProgress:
        return StatusPayloadState::inProgress;
    case AgentRunState::complete:
        return StatusPayloadState::complete;
    case AgentRunState::unknown:
        return StatusPayloadState::unknown;
    }
    return StatusPayloadState::unknown;
}

StatusPayload buildStatusPayload(const AgentStatusSnapshot& snapshot, const std::string& deviceID,
                                 const StatusPayloadPrivacy& privacy, const StaleSessionSource& staleSource) {
    // Negative limits count as 0: maxSessions -5 sends no sessions, and maxErrorLength -1 cuts
    // every error to an empty string.
    const int64_t maxSessions = std::max<int64_t>(0, privacy.maxSessions);
    const int64_t maxErrorLength = std::max<int64_t>(0, privacy.maxErrorLength);
    StatusPayload payload;
    if (privacy.includeSessionDetails) {
        // Sessions are taken in snapshot order, so with 12 active and maxSessions 10 the first 10
        // are sent, while activeCount below still reports 12.
        size_t count = std::min<size_t>(snapshot.activeSessions.size(), static_cast<size_t>(maxSessions));
        payload.sessions.reserve(count);
        for (size_t i = 0; i < count; ++i)
            payload.sessions.push_back(makeSessionStatusPayload(snapshot.activeSessions[i]));
    }
    payload.providers.reserve(snapshot.providerSnapshots.size());
    for (const auto& provider : snapshot.providerSnapshots) {
        // A snapshot with a machine link stands for a far machine: it goes only to `machines`,
        // keeping its configured name and link state, and gets no provider record.
        if (provider.machineLink) {
            MachineStatusPayload machine;
            machine.name = provider.providerName;
            machine.state = std::string(toString(provider.machineLink->state));
            machine.since = provider.machineLink->since;
            // The reason is withheld or cut under the same switch and length cap as provider
            // errors, and an empty reason leaves the field absent.
            if (privacy.includeProviderErrors && !provider.machineLink->reason.empty())
                machine.reason = errorLine(provider.machineLink->reason, maxErrorLength);
            payload.machines.push_back(std::move(machine));
            continue;
        }
        ProviderStatusPayload record;
        // The id is derived from the display name, so two snapshots with the same name get the
        // same id.
        record.providerID = providerIDForName(provider.providerName);
        record.name = provider.providerName;
        record.state = payloadState(provider.state);
        record.activeCount = static_cast<int64_t>(provider.activeSessions.size());
        record.ignoredStaleSessions = staleSource(provider);
        record.checkedAt = provider.checkedAt;
        // errorCount counts every error even when privacy withholds their texts.
        record.errorCount = static_cast<int64_t>(provider.errors.size());
        if (privacy.includeProviderErrors) {
            record.errors.reserve(provider.errors.size());
            for (const auto& error : provider.errors) record.errors.push_back(errorLine(error, maxErrorLength));
        }
        if (provider.limits) {
            // Past its reset a window counts nothing any more, whatever the agent last wrote.
            for (const auto& window : provider.limits->windows) {
                // asOf uses the snapshot's checkedAt, not the wall clock, so the windows agree
                // with the payload's own time.
                const ProviderLimitWindow now = window.asOf(snapshot.checkedAt);
                record.limits.push_back({now.window, now.windowMinutes, now.usedPercent, now.resetsAt});
            }
        }
        payload.providers.push_back(std::move(record));
    }
    payload.schemaVersion = 1;
    payload.deviceID = deviceID;
    payload.checkedAt = snapshot.checkedAt;
    // An unknown overall state is sent as complete; only inProgress is kept.
    payload.state =
        snapshot.state == AgentRunState::inProgress ? StatusPayloadState::inProgress : StatusPayloadState::complete;
    payload.activeCount = static_cast<int64_t>(snapshot.activeSessions.size());
    int64_t stale = 0;
    // This loop does not skip machine-linked snapshots, so their counts are part of the total,
    // which stays at the int64 ends instead of wrapping.
    for (const auto& provider : snapshot.providerSnapshots) stale = saturatingSum(stale, staleSource(provider));
    payload.staleCount = stale;
    return payload;
}

} // namespace brindleaf
