/*
 * Decides, on each refresh, which notices to show and which to close for sessions that start
 * waiting for the user, stop, or finish. Refresh::of flattens a snapshot, and step compares it
 * with the sessions tracked from the previous call, returning a Plan of notices to show and
 * handles to close. Across calls the object keeps tracked_ per session key, openWaits_ mapping
 * each open notice handle to the keys it still covers, lastNotice_ for replacements, the previous
 * unread agents and connections, and the handle counter. The first step only records a baseline
 * and shows nothing, so sessions already waiting at that point are never announced.
 */
#include "presentation/SessionNotificationRules.hpp"

#include "presentation/SessionActivityText.hpp"

#include <algorithm>
#include <utility>

namespace brindleaf {

// Joins provider, id and machine with line breaks. A local key has two parts, so the same id seen
// locally and on a far machine, or on two machines, keeps separate entries.
std::string SessionNotificationRules::keyOf(const AgentSession& session) {
    if (session.machine) return session.provider + '\n' + session.id + '\n' + *session.machine;
    return session.provider + '\n' + session.id;
}

std::string SessionNotificationRules::agentOf(const AgentSession& session) {
    if (!session.machine) return session.provider;
    return session.provider + " on " + *session.machine;
}

namespace {

// Where the session's status comes from: its agent here, or its far machine.
const std::string& sourceOf(const AgentSession& session) {
    // Far machines appear under their provider name, so this matches the names held in
    // unreadAgents, agentsNotRead and finished.
    return session.machine ? *session.machine : session.provider;
}

} // namespace

Date SessionNotificationRules::runStart(const AgentSession& session, Date now) {
    // Clamped to now so that a future timestamp cannot make now - runStartedAt negative; with no
    // activity known, the run starts now.
    return session.lastActivityAt ? std::min(*session.lastActivityAt, now) : now;
}

namespace {

// The same stop, or both none: a new reset time is no new stop.
bool sameStop(const std::optional<SessionStop>& a, const std::optional<SessionStop>& b) {
    // Exactly one present counts as different, and both absent count as equal.
    if (!a || !b) return a.has_value() == b.has_value();
    // Compares kind and message only; the reset time is ignored.
    return a->kind == b->kind && a->message == b->message;
}

} // namespace

SessionNotificationRules::Refresh SessionNotificationRules::Refresh::of(const AgentStatusSnapshot& snapshot) {
    Refresh refresh;
    refresh.sessions = snapshot.activeSessions;
    refresh.agentsNotRead.insert(snapshot.providersNotRead.begin(), snapshot.providersNotRead.end());
    for (const auto& provider : snapshot.providerSnapshots) {
        // Agents that read nothing or timed out are listed so their unseen sessions are held
        // rather than ended.
        if (provider.readNothing || provider.timedOut) refresh.unreadAgents.insert(provider.providerName);
        // Only connected links record a connection value, so a machine that drops out and
        // reconnects later counts as new.
        if (provider.machineLink && provider.machineLink->isConnected())
            refresh.connections[provider.providerName] = provider.machineLink->connection;
        // Finished ids are paired with the provider name, the same value that sourceOf yields.
        for (const auto& id : provider.finishedSessionIDs) refresh.finished.emplace(provider.providerName, id);
    }
    refresh.now = snapshot.checkedAt;
    return refresh;
}

SessionNotificationRules::Plan SessionNotificationRules::step(const Refresh& refresh, const Options& options,
                                                              const InView& inView) {
    Plan plan;
    const Date now = refresh.now;
    std::map<std::string, Tracked> next;
    // Stores this refresh's unread agents and connections and keeps the previous ones for
    // backAgain. This happens before the baseline return, so the first call records them too.
    const std::set<std::string> unreadBefore = std::exchange(unreadBefore_, refresh.unreadAgents);
    const std::map<std::string, unsigned> connectionsBefore = std::exchange(connectionsBefore_, refresh.connections);
    // A machine read again (or for the first time, or on a new connection)
    // shows its waits as they are.
    const auto backAgain = [&](const AgentSession& session) {
        if (!session.machine) return false;
        if (unreadBefore.contains(*session.machine)) return true;
        const auto now = refresh.connections.find(*session.machine);
        if (now == refresh.connections.end()) return false;
        const auto before = connectionsBefore.find(*session.machine);
        return before == connectionsBefore.end() || before->second != now->second;
    };
    auto track = [now](const AgentSession& session) {
        // A new entry is waiting exactly when its session needs attention, has no notice yet, and
        // carries the session's current stop.
        return Tracked{session, session.needsUserAttention, false, runStart(session, now), {}, session.stop};
    };
    // The first call tracks every session as it stands and returns an empty plan.
    if (!baselineTaken_) {
        baselineTaken_ = true;
        for (const auto& session : refresh.sessions) next[keyOf(session)] = track(session);
        tracked_ = std::move(next);
        return plan;
    }

    std::vector<std::string> newWaits;
    std::vector<std::string> newStops;
    std::vector<std::string> finished;
    // Notifications whose sessions all moved on to a stop: replaced by the
    // stop's, or closed when that is not told.
    std::vector<std::uint64_t> leftBehind;
    // Each stopped session gets a notice of its own, while the other new waits are gathered into
    // one shared notice.
    auto startsWaiting = [&](const std::string& key, const AgentSession& session) {
        (session.stop ? newStops : newWaits).push_back(key);
    };
    for (const auto& session : refresh.sessions) {
        const std::string key = keyOf(session);
        auto known = tracked_.find(key);
        // A session not seen last time that already needs attention is announced at once, unless
        // its machine has just come back.
        if (known == tracked_.end()) {
            next[key] = track(session);
            if (session.needsUserAttention && !backAgain(session)) startsWaiting(key, session);
            continue;
        }
        Tracked tracked = std::move(known->second);
        // Erased so that, after the loop, tracked_ holds only the sessions missing from this
        // refresh.
        tracked_.erase(known);
        tracked.session = session;
        if (session.needsUserAttention) {
            // fresh means the session was neither waiting nor in the grace refresh after a wait;
            // changed means it was already waiting and its stop now differs, for example a plain
            // wait turning into a usage-limit stop.
            const bool fresh = !tracked.waiting && !tracked.waitEnding;
            const bool changed = !fresh && !sameStop(tracked.stop, session.stop);
            if (!backAgain(session)) {
                if (changed)
                    if (auto handle = leaveWait(key, tracked)) leftBehind.push_back(*handle);
                if (fresh || changed) startsWaiting(key, session);
            }
            tracked.waiting = true;
            tracked.waitEnding = false;
            tracked.stop = session.stop;
        } else if (tracked.waiting) {
            tracked.waiting = false;
            tracked.waitEnding = true;
            tracked.runStartedAt = now;
        } else if (tracked.waitEnding) {
            tracked.waitEnding = false;
            endWait(key, tracked, plan);
        }
        next[key] = std::move(tracked);
    }
    // What is left was shown before and is not now.
    for (auto& [key, tracked] : tracked_) {
        const std::string& source = sourceOf(tracked.session);
        // An unread source says nothing about its sessions, so they are carried over unchanged.
        if (refresh.unreadAgents.contains(source)) {
            next[key] = std::move(tracked);
        } else if (tracked.waiting && tracked.stop && !refresh.agentsNotRead.contains(source)) {
            // The agent's end undoes no stop: its notice stays for a user who was away.
            if (auto handle = leaveWait(key, tracked)) openWaits_.erase(*handle);
        } else if (tracked.waiting || tracked.waitEnding || refresh.agentsNotRead.contains(source)) {
            // Waits, grace periods and sessions of agents that were not read end here, and their
            // notice closes once it covers no one.
            endWait(key, tracked, plan);
        } else if (refresh.finished.contains({source, tracked.session.id}) &&
                   now - tracked.runStartedAt >= finishedRunMinimum) {
            next[key] = std::move(tracked); // only until its notice is made below
            finished.push_back(key);
        }
    }
    tracked_ = std::move(next);

    auto told = [&](const std::string& key) {
        const auto& session = tracked_.at(key).session;
        // A notice is told only when waiting notices are enabled and the session is not in view;
        // an empty inView counts as nothing in view.
        return options.whenWaiting && !(inView && inView(session));
    };
    std::vector<std::string> announced;
    for (const auto& key : newWaits)
        if (told(key)) announced.push_back(key);
    if (!announced.empty()) {
        std::vector<AgentSession> members;
        for (const auto& key : announced) members.push_back(tracked_.at(key).session);
        Notice notice = makeNotice(Kind::needsYou, announced, std::move(members));
        // The shared notice records every announced key, so it closes only after all of them have
        // moved on.
        openWaits_[notice.handle] = {announced.begin(), announced.end()};
        for (const auto& key : announced) tracked_.at(key).waitNotice = notice.handle;
        plan.show.push_back(std::move(notice));
    }
    for (const auto& key : newStops) {
        if (!told(key)) continue;
        Notice notice = makeNotice(Kind::stopped, {key}, {tracked_.at(key).session});
        openWaits_[notice.handle] = {key};
        tracked_.at(key).waitNotice = notice.handle;
        plan.show.push_back(std::move(notice));
    }
    for (const auto handle : leftBehind) {
        auto open = openWaits_.find(handle);
        // Skipped when a new notice has already replaced the handle and erased it, or when the
        // handle covers a key again.
        if (open == openWaits_.end() || !open->second.empty()) continue;
        plan.close.push_back(handle);
        openWaits_.erase(open);
    }
    for (const auto& key : finished) {
        auto session = tracked_.at(key).session;
        // Removed from tracking before the notice is made, so a finished session gets one notice;
        // if it shows up again it is tracked afresh.
        tracked_.erase(key);
        if (options.whenFinished && !(inView && inView(session)))
            plan.show.push_back(makeNotice(Kind::finished, {key}, {std::move(session)}));
    }
    return plan;
}

// Works like endWait but returns the emptied handle instead of closing it, leaving that choice to
// the caller; openWaits_ still holds the handle.
std::optional<std::uint64_t> SessionNotificationRules::leaveWait(const std::string& key, Tracked& tracked) {
    if (!tracked.waitNotice) return std::nullopt;
    const auto handle = *tracked.waitNotice;
    tracked.waitNotice.reset();
    auto open = openWaits_.find(handle);
    if (open == openWaits_.end()) return std::nullopt;
    open->second.erase(key);
    if (!open->second.empty()) return std::nullopt;
    return handle;
}

// Removes the key from its notice and closes the notice once no key remains; a session without a
// notice, or whose notice is no longer open, changes nothing in the plan.
void SessionNotificationRules::endWait(const std::string& key, Tracked& tracked, Plan& plan) {
    if (!tracked.waitNotice) return;
    auto open = openWaits_.find(*tracked.waitNotice);
    tracked.waitNotice.reset();
    if (open == openWaits_.end()) return;
    open->second.erase(key);
    if (!open->second.empty()) return;
    plan.close.push_back(open->first);
    openWaits_.erase(open);
}

// Replacement needs exactly one candidate: an earlier notice that is the last one for some of
// these keys and covers no other key. For example, keys A and B whose last notice 7 holds only A
// and B give 7, while A in 7 and B in 8 give none.
std::optional<std::uint64_t> SessionNotificationRules::replaceable(const std::vector<std::string>& keys) const {
    std::set<std::uint64_t> candidates;
    for (const auto& key : keys) {
        auto last = lastNotice_.find(key);
        if (last == lastNotice_.end()) continue;
        auto open = openWaits_.find(last->second);
        const bool heldByOthers =
            open != openWaits_.end() && std::any_of(open->second.begin(), open->second.end(), [&](const auto& other) {
                return std::find(keys.begin(), keys.end(), other) == keys.end();
            });
        if (!heldByOthers) candidates.insert(last->second);
    }
    if (candidates.size() != 1) return std::nullopt;
    return *candidates.begin();
}

SessionNotificationRules::Notice SessionNotificationRules::makeNotice(Kind kind, std::vector<std::string> keys,
                                                                      std::vector<AgentSession> sessions) {
    Notice notice;
    // Handles only increase, so none is reused.
    notice.handle = nextHandle_++;
    notice.replaces = replaceable(keys);
    // The replaced notice no longer tracks its keys, so neither leaveWait nor endWait will close
    // it.
    if (notice.replaces) openWaits_.erase(*notice.replaces);
    notice.kind = kind;
    if (kind == Kind::finished) {
        notice.summary = finishedSummary(agentOf(sessions.front()));
        notice.body = finishedBody(sessions.front());
    } else if (kind == Kind::stopped) {
        notice.summary = stoppedSummary(sessions.front());
        notice.body = stoppedBody(sessions.front());
    } else if (sessions.size() == 1) {
        notice.summary = needsYouSummary(agentOf(sessions.front()));
        notice.body = needsYouBody(sessions.front());
    } else {
        notice.summary = groupSummary(sessions.size());
        notice.body = groupBody(sessions);
    }
    notice.sessions = std::move(sessions);
    // Every key's last notice becomes this one, including finished notices.
    for (const auto& key : keys) lastNotice_[key] = notice.handle;
    return notice;
}

std::string SessionNotificationRules::needsYouSummary(const std::string& agent) { return agent + " needs you"; }

std::string SessionNotificationRules::finishedSummary(const std::string& agent) { return agent + " finished"; }

std::string SessionNotificationRules::groupSummary(std::size_t count) {
    return std::to_string(count) + " sessions need you";
}

std::string SessionNotificationRules::folderName(const std::string& cwd) {
    std::string path = cwd;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.find_last_of('/');
    if (path == "/") return path;
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SessionNotificationRules::needsYouBody(const AgentSession& session) {
    std::string where = folderName(session.cwd);
    // A waitingFor that is present replaces the evidence even when it is empty, in which case
    // nothing is appended.
    const std::string& words = session.waitingFor ? *session.waitingFor : session.evidence;
    // Joined with a middle dot when a folder exists; a title, when present, becomes its own first
    // line.
    if (!words.empty()) where += (where.empty() ? "" : " · ") + words;
    if (session.title.empty()) return where;
    return where.empty() ? session.title : session.title + '\n' + where;
}

std::string SessionNotificationRules::stoppedSummary(const AgentSession& session) {
    std::string words = SessionActivityText::of(session);
    // Inserts " on <machine>" right after the provider name, and only when the phrase starts with
    // it: "X stopped: usage limit" on machine M becomes "X on M stopped: usage limit".
    if (session.machine && words.starts_with(session.provider + " "))
        words.insert(session.provider.size(), " on " + *session.machine);
    return words;
}

std::string SessionNotificationRules::stoppedBody(const AgentSession& session) {
    std::string where = folderName(session.cwd);
    if (session.stop && !session.stop->message.empty()) where += (where.empty() ? "" : " · ") + session.stop->message;
    if (session.title.empty()) return where;
    return where.empty() ? session.title : session.title + '\n' + where;
}

std::string SessionNotificationRules::groupBody(const std::vector<AgentSession>& sessions) {
    std::string body;
    for (const auto& session : sessions) {
        if (!body.empty()) body += '\n';
        // Each member contributes only its short title-or-folder line, not its full wait body.
        body += finishedBody(session);
    }
    return body;
}

std::string SessionNotificationRules::finishedBody(const AgentSession& session) {
    if (!session.title.empty()) return session.title;
    const std::string folder = folderName(session.cwd);
    // Falls back to the provider name when the session has neither a title nor a folder.
    return folder.empty() ? session.provider : folder;
}

} // namespace brindleaf
