/*
 * Keeps a unit of run state per provider and per session, built from the run evidence of
 * successive provider snapshots, and turns those units into a committed AgentStatusSnapshot.
 * apply() records each provider's evidence in precedence order: strong evidence opens or closes a
 * unit, weak evidence sets a lease, and a provider-wide scan closes every unit it outdates. Active
 * units turn stale once their lease ends. buildSnapshot() reads only what earlier apply() calls
 * recorded, and shows active, unexpired units newest first.
 */
#include "core/RunStateLedger.hpp"

#include "core/ActivityAge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace brindleaf {

namespace {

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Newest last activity first; a session without one counts as the earliest
// possible time. Equal times fall back to the session id so the order shown
// does not change from one refresh to the next.
Date activityKey(const AgentSession& session) {
    // A missing or NaN activity time sorts as minus infinity, so such sessions fall to the end of
    // the newest-first order.
    constexpr Date earliest = -std::numeric_limits<Date>::infinity();
    const Date at = session.lastActivityAt.value_or(earliest);
    return std::isnan(at) ? earliest : at;
}

bool newerFirst(const RunStateLedger::Unit* a, const RunStateLedger::Unit* b) {
    const Date ta = activityKey(*a->session);
    const Date tb = activityKey(*b->session);
    if (ta != tb) return ta > tb;
    // Ties, including two sessions that both lack a time, are ordered by id ascending.
    return a->session->id < b->session->id;
}

// The unit of a session is its id on its machine: a session of a far machine
// (its evidence's session names one) never shares a unit with a local one.
std::string unitSessionKey(const RunEvidence& evidence) {
    // A far session's key is its machine name, the 0x1F control character, then its id.
    if (!evidence.session || !evidence.session->machine) return evidence.sessionID;
    return *evidence.session->machine + '\x1f' + evidence.sessionID;
}

} // namespace

RunStateLedger::RunStateLedger(double strongActiveLeaseInterval)
    : strongActiveLeaseInterval_(strongActiveLeaseInterval) {}

void RunStateLedger::apply(const std::vector<ProviderSnapshot>& providerSnapshots, Date now) {
    // When clockWentBack finds now behind latestNow_, units and scans dated after now are dropped
    // first so they cannot outrank new evidence; a non-finite now skips this check.
    if (std::isfinite(now) && clockWentBack(latestNow_, now)) forgetFutureEntries(now);
    // Expiring before recording lets record() see leases that have already ended as stale rather
    // than active.
    expireUnits(now);
    std::vector<const RunEvidence*> order;
    for (const auto& snapshot : providerSnapshots) {
        const auto& evidence = snapshot.runEvidence;
        order.clear();
        order.reserve(evidence.size());
        for (const auto& item : evidence) order.push_back(&item);
        // Sorting is skipped when the input is already in order; stable_sort keeps equal items in
        // the provider's own order.
        const auto precedes = [](const RunEvidence* a, const RunEvidence* b) { return RunEvidence::precedes(*a, *b); };
        if (!std::is_sorted(order.begin(), order.end(), precedes))
            std::stable_sort(order.begin(), order.end(), precedes);
        for (const RunEvidence* item : order) record(*item, now);
    }
    // Expiring again catches leases recorded in this pass that already end by now, such as
    // strongActive evidence whose own expiresAt lies in the past.
    expireUnits(now);
}

void RunStateLedger::expireUnits(Date now) {
    for (auto& [provider, sessions] : units_) {
        for (auto& [sessionID, unit] : sessions) {
            // Only active units whose lease ends at or before now turn stale; units without
            // expiresAt stay active.
            if (unit.state == UnitState::active && unit.expiresAt && *unit.expiresAt <= now)
                unit.state = UnitState::stale;
        }
    }
}

void RunStateLedger::forgetFutureEntries(Date now) {
    for (auto provider = units_.begin(); provider != units_.end();) {
        // A unit is dropped when either its observed or its recorded time lies after now, and a
        // provider left with no units is removed.
        std::erase_if(provider->second, [&](const auto& entry) {
            const Unit& unit = entry.second;
            return isDatedInFuture(unit.observedAt, now) || isDatedInFuture(unit.recordedAt, now);
        });
        provider = provider->second.empty() ? units_.erase(provider) : std::next(provider);
    }
    std::erase_if(providerScans_, [&](const auto& entry) { return isDatedInFuture(entry.second.scannedAt, now); });
}

void RunStateLedger::record(const RunEvidence& evidence, Date now) {
    switch (evidence.strength) {
    // healthOnly evidence never touches the ledger.
    case RunEvidenceStrength::healthOnly:
        return;

    case RunEvidenceStrength::strongComplete:
        if (evidence.sessionID == RunEvidence::providerScanSessionID) {
            // A provider-wide scan that found nothing running: its time and reason are kept, with
            // ledgerCompleteReason standing in for an empty reason, and every unit the scan
            // outdates is closed.
            ProviderScan& scan = providerScans_[evidence.provider];
            scan.scannedAt = evidence.observedAt;
            scan.reason = evidence.reason.empty() ? std::string(ledgerCompleteReason) : evidence.reason;
            completeProviderUnits(evidence.provider, evidence.observedAt, evidence.reason);
            return;
        }
        [[fallthrough]];
    case RunEvidenceStrength::strongActive: {
        SessionUnits& sessions = units_[evidence.provider];
        const std::string key = unitSessionKey(evidence);
        auto it = sessions.find(key);
        Date observedAt = evidence.observedAt;
        if (it != sessions.end() && it->second.observedAt > evidence.observedAt) {
            const Unit& held = it->second;
            if (evidence.strength == RunEvidenceStrength::strongActive && held.state != UnitState::complete) {
                // Still running on proof that dates it less recently than a
                // signal did before (a runtime-log row that has left its
                // window): the session runs on, and the unit keeps the later
                // time.
                observedAt = held.observedAt;
            } else {
                // A scan that found nothing running closed the unit at its own
                // time. A later scan that reports the session running again is
                // newer news than that, however old the session's last activity.
                const bool reportedAgain = evidence.strength == RunEvidenceStrength::strongActive &&
                                           held.completedByProviderScan && now > held.observedAt;
                // Example: a unit closed by a scan at 100, then strongActive evidence observed at
                // 90 with now at 105, reopens the unit at 90; older strongComplete evidence is
                // always dropped here.
                if (!reportedAgain) return;
            }
        }
        // A new key creates a default unit; every field below is overwritten either way, and the
        // scan flag is cleared because the unit now rests on its own evidence.
        Unit& unit = it != sessions.end() ? it->second : sessions[key];
        unit.session = evidence.session;
        unit.strength = evidence.strength;
        unit.observedAt = observedAt;
        unit.reason = evidence.reason;
        unit.completedByProviderScan = false;
        unit.recordedAt = now;
        if (evidence.strength == RunEvidenceStrength::strongActive) {
            unit.state = UnitState::active;
            // Without its own expiry, the lease runs strongActiveLeaseInterval seconds from now:
            // for example, now 100 and interval 5 give expiresAt 105.
            unit.expiresAt = evidence.expiresAt ? *evidence.expiresAt : now + strongActiveLeaseInterval_;
        } else {
            unit.state = UnitState::complete;
            unit.expiresAt.reset();
        }
        return;
    }

    case RunEvidenceStrength::weakRecent: {
        SessionUnits& sessions = units_[evidence.provider];
        const std::string key = unitSessionKey(evidence);
        auto it = sessions.find(key);
        // A lease counts only when its end lies strictly after now; a running lease does not
        // reopen a complete unit observed at or after this evidence.
        const bool leaseRunning = evidence.expiresAt && *evidence.expiresAt > now;
        if (leaseRunning && it != sessions.end() && it->second.state == UnitState::complete &&
            it->second.observedAt >= evidence.observedAt)
            return;
        Unit& unit = it != sessions.end() ? it->second : sessions[key];
        // With no running lease the unit is written as stale, whatever state it held before.
        unit.state = leaseRunning ? UnitState::active : UnitState::stale;
        unit.session = evidence.session;
        unit.strength = RunEvidenceStrength::weakRecent;
        unit.observedAt = evidence.observedAt;
        unit.expiresAt = evidence.expiresAt;
        unit.reason = evidence.reason;
        unit.completedByProviderScan = false;
        unit.recordedAt = now;
        return;
    }
    }
}

void RunStateLedger::completeProviderUnits(const std::string& provider, Date scanTime, const std::string& reason) {
    auto found = units_.find(provider);
    if (found == units_.end()) return;
    for (auto& [sessionID, unit] : found->second) {
        // Units observed after the scan's time hold news the scan did not see, so they are left
        // alone.
        if (unit.observedAt > scanTime) continue;
        // A session that had completed on its own evidence stays ordered by
        // that: a later scan's report of older activity does not reopen it.
        unit.completedByProviderScan = unit.state != UnitState::complete || unit.completedByProviderScan;
        // Each closed unit takes the scan's time and reason, and recordedAt becomes the scan time
        // rather than now.
        unit.state = UnitState::complete;
        unit.strength = RunEvidenceStrength::strongComplete;
        unit.observedAt = scanTime;
        unit.expiresAt.reset();
        unit.reason = reason;
        unit.recordedAt = scanTime;
    }
}

std::optional<std::string> RunStateLedger::completeReason(const std::string& provider) const {
    // A provider scan's reason wins; otherwise the reason of the complete unit observed last is
    // used.
    if (auto scan = providerScans_.find(provider); scan != providerScans_.end() && !scan->second.reason.empty())
        return scan->second.reason;
    auto found = units_.find(provider);
    if (found == units_.end()) return std::nullopt;
    const Unit* latest = nullptr;
    for (const auto& [sessionID, unit] : found->second) {
        if (unit.state != UnitState::complete) continue;
        if (!latest || unit.observedAt > latest->observedAt) latest = &unit;
    }
    if (latest && !latest->reason.empty()) return latest->reason;
    return std::nullopt;
}

std::optional<std::string> RunStateLedger::latestCompleteReason() const {
    const std::string* bestProvider = nullptr;
    const ProviderScan* best = nullptr;
    for (const auto& [provider, scan] : providerScans_) {
        if (scan.reason.empty()) continue;
        // The newest scan with a reason wins; scans at equal times go to the provider name that
        // sorts first, so the result does not depend on iteration order.
        if (!best || scan.scannedAt > best->scannedAt ||
            (scan.scannedAt == best->scannedAt && provider < *bestProvider)) {
            best = &scan;
            bestProvider = &provider;
        }
    }
    if (best) return best->reason;
    return std::nullopt;
}

std::optional<std::string> RunStateLedger::statusEvidence(
    AgentRunState state, const std::vector<ProviderSnapshot>& committedSnapshots) const {
    // Only the first snapshot in the requested state is consulted: its evidence is used if
    // present, and the loop stops either way.
    for (const auto& snapshot : committedSnapshots) {
        if (snapshot.state != state) continue;
        if (nonEmpty(snapshot.statusEvidence)) return snapshot.statusEvidence;
        break;
    }
    const auto firstAny = [&]() -> std::optional<std::string> {
        for (const auto& snapshot : committedSnapshots)
            if (nonEmpty(snapshot.statusEvidence)) return snapshot.statusEvidence;
        return std::nullopt;
    };
    // A non-complete state takes the first evidence in any snapshot; a complete one prefers the
    // newest scan reason, then any snapshot's evidence, then ledgerCompleteReason.
    if (state != AgentRunState::complete) return firstAny();
    if (auto latest = latestCompleteReason()) return latest;
    if (auto any = firstAny()) return any;
    return std::string(ledgerCompleteReason);
}

void RunStateLedger::commitProvider(ProviderSnapshot& committed, const std::string& providerName, Date now,
                                    std::vector<AgentSession>* reported) const {
    std::vector<const Unit*> shown;
    if (auto found = units_.find(providerName); found != units_.end()) {
        shown.reserve(found->second.size());
        for (const auto& [sessionID, unit] : found->second) {
            // A unit is shown only when it is active, holds a session and has a lease that ends
            // strictly after now, so an active unit without expiresAt is hidden.
            if (unit.state == UnitState::active && unit.expiresAt && *unit.expiresAt > now && unit.session)
                shown.push_back(&unit);
        }
    }
    std::sort(shown.begin(), shown.end(), newerFirst);
    committed.activeSessions.reserve(shown.size());

    // A unit's session is most often the very session the provider just
    // reported. When the reported sessions are ours to take, such a session is
    // moved into the committed snapshot instead of copying the unit's: the two
    // are equal, so the result is the same. All matches are found before the
    // first move, while every reported session is still intact.
    constexpr uint32_t none = UINT32_MAX;
    std::vector<uint32_t> matches;
    // Requiring a size below the sentinel guarantees that no real index can equal none.
    if (reported && !reported->empty() && !shown.empty() && reported->size() < none) {
        std::vector<uint32_t> byID(reported->size());
        for (uint32_t i = 0; i < byID.size(); ++i) byID[i] = i;
        const auto idOf = [&](uint32_t index) -> const std::string& { return (*reported)[index].id; };
        // Indexes sorted by id allow one binary search per shown unit; a match must equal the
        // unit's session in full, not just by id.
        std::sort(byID.begin(), byID.end(), [&](uint32_t a, uint32_t b) { return idOf(a) < idOf(b); });
        matches.assign(shown.size(), none);
        // Two units may hold sessions with one id (a provider's evidence names
        // its units): a reported session is handed over once at most.
        std::vector<bool> taken(reported->size(), false);
        for (size_t i = 0; i < shown.size(); ++i) {
            const AgentSession& wanted = *shown[i]->session;
            auto it = std::lower_bound(byID.begin(), byID.end(), wanted.id,
                                       [&](uint32_t index, const std::string& id) { return idOf(index) < id; });
            for (; it != byID.end() && idOf(*it) == wanted.id; ++it) {
                if (taken[*it] || (*reported)[*it] != wanted) continue;
                taken[*it] = true;
                matches[i] = *it;
                break;
            }
        }
    }

    bool running = false;
    for (size_t i = 0; i < shown.size(); ++i) {
        const Unit* unit = shown[i];
        if (!matches.empty() && matches[i] != none) {
            AgentSession& session = committed.activeSessions.emplace_back(std::move((*reported)[matches[i]]));
            session.evidenceStrength = unit->strength;
            session.evidenceLeaseExpiresAt = unit->expiresAt;
            // The moved session takes the unit's strength and lease, and a runtime profile that is
            // present but empty is dropped.
            if (session.runtimeProfile && session.runtimeProfile->isEmpty()) session.runtimeProfile.reset();
        } else {
            committed.activeSessions.push_back(unit->session->withEvidence(unit->strength, unit->expiresAt));
        }
        running = running || unit->session->isRunning();
    }
    // The state is inProgress when any shown session runs and complete otherwise; errors alone
    // never make it unknown here.
    committed.state = running ? AgentRunState::inProgress : AgentRunState::complete;
}

template <typename Snapshots>
AgentStatusSnapshot RunStateLedger::build(Snapshots&& providerSnapshots, Date now) const {
    // Moving is allowed only for a non-const rvalue, which the second buildSnapshot overload
    // passes; sessions, errors, evidence, limits and finished ids are then moved out of the input.
    constexpr bool movable =
        !std::is_const_v<std::remove_reference_t<Snapshots>> && std::is_rvalue_reference_v<Snapshots&&>;
    AgentStatusSnapshot result;
    result.providerSnapshots.reserve(providerSnapshots.size());
    size_t sessionCount = 0;
    for (auto& input : providerSnapshots) {
        ProviderSnapshot& committed = result.providerSnapshots.emplace_back();
        committed.providerName = input.providerName;
        if constexpr (movable)
            commitProvider(committed, input.providerName, now, &input.activeSessions);
        else
            commitProvider(committed, input.providerName, now, nullptr);
        // A far machine that is not connected shows none of its sessions,
        // whatever the ledger held of them: they are neither working nor
        // waiting while nobody can tell.
        committed.machineLink = input.machineLink;
        if (committed.machineLink && !committed.machineLink->isConnected()) {
            committed.activeSessions.clear();
            committed.state = AgentRunState::unknown;
        }
        sessionCount += committed.activeSessions.size();

        // The newest shown session's evidence comes first. Otherwise an inProgress provider uses
        // its input evidence, while other states try the ledger's reason, then the input, then
        // ledgerCompleteReason. An empty choice falls back to the first error.
        if (!committed.activeSessions.empty() && !committed.activeSessions.front().evidence.empty()) {
            committed.statusEvidence = committed.activeSessions.front().evidence;
        } else {
            std::optional<std::string> candidate;
            if (committed.state == AgentRunState::inProgress) {
                candidate = input.statusEvidence;
            } else {
                candidate = completeReason(input.providerName);
                if (!candidate) candidate = input.statusEvidence;
                if (!candidate) candidate = std::string(ledgerCompleteReason);
            }
            if (nonEmpty(candidate))
                committed.statusEvidence = std::move(candidate);
            else if (!input.errors.empty() && !input.errors.front().empty())
                committed.statusEvidence = input.errors.front();
        }

        committed.ignoredStaleSessions = input.ignoredStaleSessions;
        committed.checkedAt = input.checkedAt;
        committed.readNothing = input.readNothing;
        committed.timedOut = input.timedOut;
        if constexpr (movable) {
            committed.errors = std::move(input.errors);
            committed.runEvidence = std::move(input.runEvidence);
            committed.limits = std::move(input.limits);
            committed.finishedSessionIDs = std::move(input.finishedSessionIDs);
        } else {
            committed.errors = input.errors;
            committed.runEvidence = input.runEvidence;
            committed.limits = input.limits;
            committed.finishedSessionIDs = input.finishedSessionIDs;
        }
    }

    result.activeSessions.reserve(sessionCount);
    bool running = false;
    // Sessions are concatenated in provider order, and the overall state is inProgress when any of
    // them runs.
    for (const auto& committed : result.providerSnapshots) {
        for (const auto& session : committed.activeSessions) {
            result.activeSessions.push_back(session);
            running = running || session.isRunning();
        }
    }
    result.state = running ? AgentRunState::inProgress : AgentRunState::complete;
    result.statusEvidence = statusEvidence(result.state, result.providerSnapshots);
    // When the ledger's choice yields no text, summaryEvidence derives one from the state, the
    // sessions and the snapshots.
    if (!nonEmpty(result.statusEvidence))
        result.statusEvidence =
            AgentStatusSnapshot::summaryEvidence(result.state, result.activeSessions, result.providerSnapshots);
    result.checkedAt = now;
    return result;
}

AgentStatusSnapshot RunStateLedger::buildSnapshot(const std::vector<ProviderSnapshot>& providerSnapshots,
                                                  Date now) const {
    return build(providerSnapshots, now);
}

AgentStatusSnapshot RunStateLedger::buildSnapshot(std::vector<ProviderSnapshot>&& providerSnapshots, Date now) const {
    return build(std::move(providerSnapshots), now);
}

const RunStateLedger::Unit* RunStateLedger::unit(const std::string& provider, const std::string& sessionID) const {
    auto found = units_.find(provider);
    if (found == units_.end()) return nullptr;
    // The key is used exactly as given, so a far machine's session must be looked up by its
    // machine-qualified key.
    auto it = found->second.find(sessionID);
    return it == found->second.end() ? nullptr : &it->second;
}

size_t RunStateLedger::unitCount() const {
    size_t count = 0;
    for (const auto& [provider, sessions] : units_) count += sessions.size();
    return count;
}

// The time of the provider's last provider-wide scan; it remains until a clock going back drops
// it.
std::optional<Date> RunStateLedger::providerSuccessfulScan(const std::string& provider) const {
    auto found = providerScans_.find(provider);
    if (found == providerScans_.end()) return std::nullopt;
    return found->second.scannedAt;
}

std::optional<std::string> RunStateLedger::providerCompleteReason(const std::string& provider) const {
    auto found = providerScans_.find(provider);
    if (found == providerScans_.end()) return std::nullopt;
    return found->second.reason;
}

} // namespace brindleaf
