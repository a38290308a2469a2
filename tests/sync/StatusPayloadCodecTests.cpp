/*
 * Checks that StatusPayloadCodec writes status payloads, privacy settings and their nested
 * session, provider, machine and limit records as compact JSON with keys sorted at every level,
 * and reads them back to equal values. Encoding is tested for byte-exact output, for leaving out
 * absent optional fields, for repairing ill-formed UTF-8, for dropping non-finite CPU values and
 * for refusing dates it cannot write. Decoding is strict about required keys, JSON types and
 * enumeration values, while a few session and resource fields fall back to defaults. The fixtures'
 * fullPayload and referenceDate supply the shared inputs that most tests start from.
 */
#include "sync/StatusPayloadCodec.hpp"
#include "tests/sync/PayloadFixtures.hpp"

#include "core/TextUtils.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace brindleaf;
using namespace brindleaf::testing;
using nlohmann::json;

// A default payload with only deviceID and checkedAt set gives this exact text: the empty
// providers and sessions arrays are written rather than left out, both counts are zero,
// schemaVersion is 1 and state is complete.
TEST(StatusPayloadCodec, EmptyPayloadIsCompactSortedWithEmptyArrays) {
    StatusPayload payload;
    payload.deviceID = "Desk";
    payload.checkedAt = referenceDate + 0.75; // fractions are cut off
    // Comparing the whole string pins down both the sorted key order and the lack of any
    // whitespace, so any change to the writer's formatting shows up here.
    EXPECT_EQ(StatusPayloadCodec::encode(payload),
              R"({"activeCount":0,"checkedAt":"2026-01-31T09:05:00Z","deviceID":"Desk","providers":[],)"
              R"("schemaVersion":1,"sessions":[],"staleCount":0,"state":"complete"})");
}

TEST(StatusPayloadCodec, FullPayloadRoundTripsAndEncodesIdentically) {
    StatusPayload payload = fullPayload();
    // Encoding twice gives the same bytes, and decoding gives back a payload equal to the input,
    // so encode keeps every field that the equality compares.
    std::string first = StatusPayloadCodec::encode(payload);
    EXPECT_EQ(first, StatusPayloadCodec::encode(payload));
    EXPECT_EQ(StatusPayloadCodec::decodePayload(first), payload);
    // Keys sorted at every level, dates whole-second UTC, enumerations as raw values.
    EXPECT_NE(first.find(
                  R"("resourceUsage":{"cpuPercent":12.5,"pid":4242,"processCount":3,"residentMemoryBytes":315621376})"),
              std::string::npos);
    EXPECT_NE(first.find(R"("evidenceExpiresAt":"2026-01-31T09:05:20Z","evidenceStrength":"recent")"),
              std::string::npos);
    EXPECT_NE(first.find(R"("state":"unknown")"), std::string::npos);
}

// Optional fields that are nullopt are left out as keys rather than written as null, and the
// payload still decodes equal, so the decoder reads a missing key back as nullopt.
TEST(StatusPayloadCodec, AbsentOptionalsAreOmittedAndDecodeBack) {
    StatusPayload payload = fullPayload();
    SessionStatusPayload& s = payload.sessions[0];
    s.agentNickname = s.agentRole = s.parentShortID = s.parentTitle = s.parentAgentNickname = s.parentAgentRole =
        s.threadSource = s.workspaceLabel = s.model = s.reasoningEffort = s.backgroundTaskSummary = std::nullopt;
    s.lastActivityAt = s.evidenceExpiresAt = std::nullopt;
    s.resourceUsage = SessionResourceUsagePayload{7, std::nullopt, std::nullopt, 1};
    std::string text = StatusPayloadCodec::encode(payload);
    json session = json::parse(text)["sessions"][0];
    // The dump is streamed on failure so any unexpected extra keys can be seen.
    EXPECT_EQ(session.size(), 8u) << session.dump();
    // Inside resourceUsage the unset cpuPercent and residentMemoryBytes are dropped too, leaving
    // only pid and processCount.
    EXPECT_EQ(session["resourceUsage"], json::parse(R"({"pid":7,"processCount":1})"));
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(StatusPayloadCodec::decodePayload(text), payload);
}

// sessionFromJSON accepts a session holding only its five required strings: needsUserAttention
// then defaults to false and evidenceStrength to confirmed.
TEST(StatusPayloadCodec, LenientSessionAndResourceUsageDefaults) {
    auto session = StatusPayloadCodec::sessionFromJSON(
        json::parse(R"({"id":"a","shortID":"a","provider":"Codex","title":"t","evidence":"e"})"));
    EXPECT_FALSE(session.needsUserAttention);
    EXPECT_EQ(session.evidenceStrength, StatusPayloadEvidenceStrength::confirmed);
    EXPECT_EQ(StatusPayloadCodec::resourceUsageFromJSON(json::parse(R"({"pid":1})")).processCount, 1);
    // processCount is raised to 1 when it is missing, zero or negative, so -4 reads as 1 while 5
    // is kept; pid has no default, so leaving it out throws.
    EXPECT_EQ(StatusPayloadCodec::resourceUsageFromJSON(json::parse(R"({"pid":1,"processCount":0})")).processCount, 1);
    EXPECT_EQ(StatusPayloadCodec::resourceUsageFromJSON(json::parse(R"({"pid":1,"processCount":-4})")).processCount, 1);
    EXPECT_EQ(StatusPayloadCodec::resourceUsageFromJSON(json::parse(R"({"pid":1,"processCount":5})")).processCount, 5);
    EXPECT_THROW(StatusPayloadCodec::resourceUsageFromJSON(json::parse(R"({"processCount":5})")),
                 StatusPayloadCodecError);
    // Dates written by other encoders: fractions and offsets are read.
    auto dated = StatusPayloadCodec::sessionFromJSON(json::parse(
        R"({"id":"a","shortID":"a","provider":"Codex","title":"t","evidence":"e","lastActivityAt":"2026-01-31T10:05:00.500+01:00"})"));
    // Trace: subtracting the one-hour offset from the stored time gives referenceDate plus half a
    // second, so the decoder applies the offset and keeps the fraction that the encoder would
    // drop.
    EXPECT_DOUBLE_EQ(*dated.lastActivityAt, referenceDate + 0.5);
}

// The same fields in reversed key order decode to equal payloads, so decoding looks keys up by
// name and does not rely on the sorted order that encode writes.
TEST(StatusPayloadCodec, KeyOrderDoesNotMatter) {
    std::string a = R"({"schemaVersion":1,"deviceID":"D","checkedAt":"2026-01-31T09:05:00Z","state":"inProgress",)"
                    R"("activeCount":2,"staleCount":0,"providers":[],"sessions":[]})";
    std::string b = R"({"sessions":[],"providers":[],"staleCount":0,"activeCount":2,"state":"inProgress",)"
                    R"("checkedAt":"2026-01-31T09:05:00Z","deviceID":"D","schemaVersion":1})";
    EXPECT_EQ(StatusPayloadCodec::decodePayload(a), StatusPayloadCodec::decodePayload(b));
}

// Starts from a valid encoded full payload and breaks one thing at a time, so each
// StatusPayloadCodecError can only come from that one change.
TEST(StatusPayloadCodec, StrictRecordsFailOnMissingKeysWrongTypesAndUnknownValues) {
    json valid = json::parse(StatusPayloadCodec::encode(fullPayload()));
    // Every top-level key is required: removing any one of these eight makes decodePayload throw.
    for (const char* key :
         {"schemaVersion", "deviceID", "checkedAt", "state", "activeCount", "staleCount", "providers", "sessions"}) {
        json broken = valid;
        broken.erase(key);
        EXPECT_THROW(StatusPayloadCodec::decodePayload(broken.dump()), StatusPayloadCodecError) << key;
    }
    // The first provider's keys are all required too, including both errorCount and the errors
    // list.
    for (const char* key :
         {"providerID", "name", "state", "activeCount", "ignoredStaleSessions", "checkedAt", "errorCount", "errors"}) {
        json broken = valid;
        broken["providers"][0].erase(key);
        EXPECT_THROW(StatusPayloadCodec::decodePayload(broken.dump()), StatusPayloadCodecError) << key;
    }
    // For a session only these five strings are required; the other session keys are optional or
    // defaulted, as the lenient test shows.
    for (const char* key : {"id", "shortID", "provider", "title", "evidence"}) {
        json broken = valid;
        broken["sessions"][0].erase(key);
        EXPECT_THROW(StatusPayloadCodec::decodePayload(broken.dump()), StatusPayloadCodecError) << key;
    }
    // Works on a fresh copy of the valid document on each call, so one change never leaks into the
    // next check.
    auto failsWith = [&](const std::function<void(json&)>& change) {
        json broken = valid;
        change(broken);
        EXPECT_THROW(StatusPayloadCodec::decodePayload(broken.dump()), StatusPayloadCodecError) << broken.dump();
    };
    // Counts must be JSON integers: the string "3" and the fraction 1.5 are refused rather than
    // converted.
    failsWith([](json& j) { j["activeCount"] = "3"; });
    failsWith([](json& j) { j["activeCount"] = 1.5; });
    // Enumeration values are matched exactly, case included, so "InProgress" fails where
    // "inProgress" decodes.
    failsWith([](json& j) { j["state"] = "busy"; });
    failsWith([](json& j) { j["providers"][0]["state"] = "InProgress"; });
    failsWith([](json& j) { j["sessions"][0]["evidenceStrength"] = "weak"; });
    // A boolean is not taken from the number 1, checkedAt must parse as a date, and an errors list
    // holding a number is refused.
    failsWith([](json& j) { j["sessions"][0]["needsUserAttention"] = 1; });
    failsWith([](json& j) { j["checkedAt"] = "yesterday"; });
    failsWith([](json& j) { j["providers"][0]["errors"] = json::array({1}); });
    // Text that is not JSON, and JSON that is not an object, both surface as
    // StatusPayloadCodecError; EXPECT_THROW would fail if a parser exception of another type
    // escaped.
    EXPECT_THROW(StatusPayloadCodec::decodePayload("not json"), StatusPayloadCodecError);
    EXPECT_THROW(StatusPayloadCodec::decodePayload("[]"), StatusPayloadCodecError);
}

// Privacy settings round-trip, all four keys are required (dropping maxErrorLength throws), and
// negative limits are clamped to 0 both when decoded and when given to the constructor.
TEST(StatusPayloadCodec, PrivacyRoundTripsRequiresEveryKeyAndClampsNegativeLimits) {
    StatusPayloadPrivacy privacy(false, true, 3, 100);
    EXPECT_EQ(StatusPayloadCodec::decodePrivacy(StatusPayloadCodec::encode(privacy)), privacy);
    EXPECT_THROW(StatusPayloadCodec::decodePrivacy(
                     R"({"includeSessionDetails":true,"includeProviderErrors":true,"maxSessions":8})"),
                 StatusPayloadCodecError);
    auto decoded = StatusPayloadCodec::decodePrivacy(
        R"({"includeSessionDetails":true,"includeProviderErrors":true,"maxSessions":-2,"maxErrorLength":-240})");
    EXPECT_EQ(decoded.maxSessions, 0);
    EXPECT_EQ(decoded.maxErrorLength, 0);
    EXPECT_EQ(StatusPayloadPrivacy(true, true, -1, -1).maxSessions, 0);
}

// A NaN CPU percentage is left out and decodes as absent, and ill-formed UTF-8 in strings is
// replaced before writing, so the output is valid UTF-8 even when the input is not.
TEST(StatusPayloadCodec, NonFiniteCPUIsDroppedAndBrokenTextRepaired) {
    StatusPayload payload = fullPayload();
    payload.sessions[0].resourceUsage->cpuPercent = std::nan("");
    payload.sessions[0].title = std::string("bad \xC3\x28 byte");
    payload.deviceID = "\xFF";
    std::string text = StatusPayloadCodec::encode(payload);
    EXPECT_TRUE(isValidUTF8(text));
    StatusPayload decoded = StatusPayloadCodec::decodePayload(text);
    EXPECT_FALSE(decoded.sessions[0].resourceUsage->cpuPercent.has_value());
    // The title is compared with repairUTF8 of the same bytes, so encode repairs text the same way
    // that helper does.
    EXPECT_EQ(decoded.sessions[0].title, repairUTF8("bad \xC3\x28 byte"));
    // A lone invalid byte in deviceID comes back as the three bytes of the Unicode replacement
    // character.
    EXPECT_EQ(decoded.deviceID, "\xEF\xBF\xBD");
}

// An infinite checkedAt cannot be formatted as a date, so encode throws instead of writing a
// value.
TEST(StatusPayloadCodec, UnwritableDatesFailTheEncode) {
    StatusPayload payload = fullPayload();
    payload.checkedAt = std::numeric_limits<double>::infinity();
    EXPECT_THROW(StatusPayloadCodec::encode(payload), StatusPayloadCodecError);
}

// Each stored string is put in checkedAt, decoded and encoded again; the decoder must reject any
// instant the encoder could not write, so nothing it accepts fails to encode later.
TEST(StatusPayloadCodec, EveryDateTheDecoderAcceptsEncodesAgain) {
    struct Case {
        const char* stored;
        const char* written; // nullptr: the decode fails
    };
    // Trace: offsets are applied before the range check, so 00:59:59 at +01:00 ends one second
    // before the first writable instant and fails while 01:00:00 at +01:00 lands on it; at the
    // top, 23:59:59 at -01:00 passes the last writable second, 22:59:59 at -01:00 lands on it, and
    // .999 is cut to the whole second.
    const Case cases[] = {
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
        {"0000-01-01T00:59:59+01:00", nullptr},
        {"0000-01-01T01:00:00+01:00", "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59.999Z", "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59-01:00", nullptr},
        {"9999-12-31T22:59:59-01:00", "9999-12-31T23:59:59Z"},
    };
    json document = json::parse(StatusPayloadCodec::encode(fullPayload()));
    for (const auto& c : cases) {
        document["checkedAt"] = c.stored;
        if (!c.written) {
            EXPECT_THROW(StatusPayloadCodec::decodePayload(document.dump()), StatusPayloadCodecError) << c.stored;
            continue;
        }
        StatusPayload decoded = StatusPayloadCodec::decodePayload(document.dump());
        EXPECT_EQ(json::parse(StatusPayloadCodec::encode(decoded))["checkedAt"], c.written) << c.stored;
    }
    // formatDate on its own also throws for second counts just outside that writable range.
    EXPECT_THROW(StatusPayloadCodec::formatDate(-62167219201.0), StatusPayloadCodecError);
    EXPECT_THROW(StatusPayloadCodec::formatDate(253402300800.0), StatusPayloadCodecError);
}

// Two copies of the first session are appended and one of them is set to confirmed; the count
// comes out as 2, so only sessions whose strength is recent are counted, and an empty list gives
// 0.
TEST(StatusPayload, RecentEvidenceCountCountsOnlyCarriedRecentSessions) {
    StatusPayload payload = fullPayload();
    payload.sessions.push_back(payload.sessions[0]);
    payload.sessions.back().evidenceStrength = StatusPayloadEvidenceStrength::confirmed;
    payload.sessions.push_back(payload.sessions[0]);
    EXPECT_EQ(payload.recentEvidenceSessionCount(), 2);
    payload.sessions.clear();
    EXPECT_EQ(payload.recentEvidenceSessionCount(), 0);
}

// A stop, a context, a far machine and an agent's limits are written only
// when there is something to say, and records without them (older ones)
// still decode.
TEST(StatusPayloadCodec, StopContextMachineAndLimitsRoundTripAndMayBeMissing) {
    // fullPayload sets none of these four fields, so its text holds none of their keys.
    const StatusPayload older = fullPayload();
    const std::string olderText = StatusPayloadCodec::encode(older);
    for (const char* key : {"\"stop\"", "\"context\"", "\"machine\"", "\"limits\""})
        EXPECT_EQ(olderText.find(key), std::string::npos) << key;

    StatusPayload payload = older;
    payload.sessions[0].stop =
        SessionStopPayload{SessionStopKind::usageLimit, "You've hit your usage limit.", referenceDate + 3600};
    payload.sessions[0].context = SessionContextPayload{63000, 100000};
    // machine is a plain string on the session, while limits is a list on the provider; the second
    // limit has no reset date.
    payload.sessions[0].machine = "build-box";
    payload.providers[0].limits = {{"5h", 300, 72.5, referenceDate + 3600}, {"week", 10080, 41, std::nullopt}};
    const std::string text = StatusPayloadCodec::encode(payload);
    // The stop object's keys are sorted, and its resetsAt uses the same whole-second UTC form as
    // the other dates.
    EXPECT_NE(text.find(R"("stop":{"kind":"usageLimit","message":"You've hit your usage limit.",)"
                        R"("resetsAt":"2026-01-31T10:05:00Z"})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("context":{"usedTokens":63000,"windowTokens":100000})"), std::string::npos);
    EXPECT_NE(text.find(R"("machine":"build-box")"), std::string::npos);
    // usedPercent 41 is written as 41.0, so it stays a floating-point number, and the limit
    // without a reset has no resetsAt key at all.
    EXPECT_NE(text.find(R"("limits":[{"resetsAt":"2026-01-31T10:05:00Z","usedPercent":72.5,"window":"5h",)"
                        R"("windowMinutes":300},{"usedPercent":41.0,"window":"week","windowMinutes":10080}])"),
              std::string::npos)
        << text;
    EXPECT_EQ(StatusPayloadCodec::decodePayload(text), payload);

    // Unknown reset and window: left out, and read back as unknown.
    payload.sessions[0].stop->resetsAt.reset();
    payload.sessions[0].context->windowTokens.reset();
    const std::string bare = StatusPayloadCodec::encode(payload);
    EXPECT_NE(bare.find(R"("context":{"usedTokens":63000})"), std::string::npos);
    EXPECT_EQ(StatusPayloadCodec::decodePayload(bare), payload);

    // Builds a session from the five required strings followed by the given extra JSON members.
    const auto session = [](const char* extra) {
        return StatusPayloadCodec::sessionFromJSON(json::parse(
            std::string(R"({"id":"a","shortID":"a","provider":"Codex","title":"t","evidence":"e",)") + extra + "}"));
    };
    // A stop needs a kind from the known set and a context needs usedTokens, but a stop's message
    // may be left out.
    EXPECT_THROW(session(R"("stop":{"kind":"tired","message":"m"})"), StatusPayloadCodecError);
    EXPECT_THROW(session(R"("stop":{"message":"m"})"), StatusPayloadCodecError);
    EXPECT_THROW(session(R"("context":{"windowTokens":5})"), StatusPayloadCodecError);
    EXPECT_EQ(session(R"("stop":{"kind":"overloaded"})").stop->kind, SessionStopKind::overloaded);
}

// machines is left out while the list is empty; each entry is written with sorted keys, and with
// reason only when one is set.
TEST(StatusPayloadCodec, FarMachinesAreListedOnlyWhenThereAreSomeAndDecodeBack) {
    StatusPayload payload;
    payload.deviceID = "Desk";
    payload.checkedAt = referenceDate;
    EXPECT_EQ(StatusPayloadCodec::encode(payload).find("machines"), std::string::npos);
    payload.machines = {{"lab", "connected", referenceDate, std::nullopt},
                        {"box", "notReachable", referenceDate, "Permission denied (publickey)"}};
    const std::string encoded = StatusPayloadCodec::encode(payload);
    EXPECT_NE(encoded.find(R"x("machines":[{"name":"lab","since":"2026-01-31T09:05:00Z","state":"connected"},)x"
                           R"x({"name":"box","reason":"Permission denied (publickey)",)x"),
              std::string::npos)
        << encoded;
    EXPECT_EQ(StatusPayloadCodec::decodePayload(encoded), payload);
    // A machine entry holding only a name is refused, so its other fields are required.
    EXPECT_THROW(StatusPayloadCodec::decodePayload(R"({"activeCount":0,"checkedAt":"2026-01-31T09:05:00Z",)"
                                                   R"("deviceID":"D","providers":[],"schemaVersion":1,"sessions":[],)"
                                                   R"("staleCount":0,"state":"complete","machines":[{"name":"x"}]})"),
                 StatusPayloadCodecError);
}
