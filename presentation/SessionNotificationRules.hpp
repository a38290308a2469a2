#pragma once

#include "core/AgentSession.hpp"
#include "core/AgentStatusSnapshot.hpp"
#include "core/Date.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace brindleaf {

// Which desktop notifications the committed snapshots call for, and their
// words. A plain value without Qt or a lock of its own; its owner feeds it
// one committed snapshot after the other.
//
// - The first snapshot is the baseline: nothing there at start is announced.
// - A session that starts needing the user (it turns waiting, or appears
//   waiting) gets one notification; the sessions that start waiting in one
//   refresh share one. A wait that goes on, or that turns working for a
//   single refresh and waits again, is the same wait.
// - A session stopped on an error or a limit needs the user too, but its
//   notification is its own and says the stop ("Codex stopped: usage limit —
//   resets 07:07"). A wait that turns into a stop (or a stop into another)
//   is told anew, in the place of the notification it had.
// - A wait or a stop that ends closes its notification (a shared one once
//   none of its sessions waits any more); a session gone from the snapshot
//   ends its wait. A stopped session that leaves (its agent's process ended
//   a while ago) leaves its notification on screen: the stop still stands
//   for a user who was away.
// - A session that leaves the snapshot after working for at least
//   `finishedRunMinimum` seconds gets one "finished" notification, but only
//   when its agent saw its last turn end normally: a session killed in the
//   middle of a turn or stopped leaves without a word. The run counts from
//   the earlier of its last activity when first seen working and the time
//   it was seen (so from the agent's own file times), or from the refresh
//   that found its wait answered.
// - A session's next notification takes the place of its last, unless that
//   one still stands for other sessions' waits.
// - A session the user looks at (`inView`) gets no notification for its new
//   wait, nor later for the same wait, nor for the end of its run.
// - Sessions of an agent whose scan read nothing or timed out are kept as
//   they were: their absence says nothing. So are a far machine's while it
//   cannot be read (its name is among the unread): nothing is announced for
//   it until it is back, and what it shows when it is read again after a
//   snapshot that could not read it (its first connection too), or on
//   another connection than the last snapshot's (it dropped and came back
//   between two), is its baseline: a wait it already had then is not
//   announced. Sessions of an
//   agent not read at all (unticked in Settings, its folder out of reach)
//   end without a word, and their notifications close.
// - A far machine's session is its own, apart from a local one or another
//   machine's with the same id, and is announced as "Claude Code on lab".
class SessionNotificationRules {
public:
    static constexpr double finishedRunMinimum = 30;

    struct Options {
        bool whenWaiting = true;
        bool whenFinished = true;
    };

    enum class Kind { needsYou, stopped, finished };

    // One notification to show. Handles are this object's own numbers.
    struct Notice {
        std::uint64_t handle = 0;
        // The handle of the notification this one takes the place of.
        std::optional<std::uint64_t> replaces;
        Kind kind = Kind::needsYou;
        std::string summary;
        std::string body;
        // The sessions it speaks of: one, or several when shared.
        std::vector<AgentSession> sessions;

        bool isGrouped() const { return sessions.size() > 1; }
    };

    struct Plan {
        std::vector<Notice> show;
        std::vector<std::uint64_t> close;

        bool isEmpty() const { return show.empty() && close.empty(); }
    };

    // Whether the user looks at the session now; asked only for a new wait
    // or a finished run.
    using InView = std::function<bool(const AgentSession&)>;

    // One committed snapshot as the rules read it.
    struct Refresh {
        std::vector<AgentSession> sessions;
        // Agents (display names) and far machines whose scan read nothing or timed out.
        std::set<std::string> unreadAgents;
        // Agents the snapshot did not read at all.
        std::set<std::string> agentsNotRead;
        // Each connected far machine's connection (MachineLinkStatus::connection).
        std::map<std::string, unsigned> connections;
        // The sessions (agent or far machine, id) whose last turn was seen to end normally.
        std::set<std::pair<std::string, std::string>> finished;
        Date now = 0;

        static Refresh of(const AgentStatusSnapshot& snapshot);
    };

    Plan step(const Refresh& refresh, const Options& options, const InView& inView);

    // "Claude Code needs you", "Claude Code finished", "3 sessions need you";
    // the agent is "Claude Code on lab" for a far machine's session (agentOf).
    static std::string needsYouSummary(const std::string& agent);
    static std::string finishedSummary(const std::string& agent);
    static std::string groupSummary(std::size_t count);
    static std::string agentOf(const AgentSession& session);
    // The session's title; its project folder's name and what it waits for
    // on the next line ("shop · Claude Code waits for a permission prompt"):
    // the session's own words for its wait where it has them, else its evidence.
    static std::string needsYouBody(const AgentSession& session);
    // The stop as every surface says it: "Codex stopped: usage limit — resets
    // 07:07"; "Codex on lab stopped: ..." for a far machine's session.
    static std::string stoppedSummary(const AgentSession& session);
    // The session's title; its project folder's name and the agent's own
    // message on the next line ("shop · You've hit your usage limit").
    static std::string stoppedBody(const AgentSession& session);
    // The titles, a line each.
    static std::string groupBody(const std::vector<AgentSession>& sessions);
    // The session's title (its folder's name without one).
    static std::string finishedBody(const AgentSession& session);
    // The last component of a working directory ("" for none).
    static std::string folderName(const std::string& cwd);

private:
    struct Tracked {
        AgentSession session;
        bool waiting = false;
        // Was waiting until the last refresh: one more refresh decides
        // whether the wait ended or flickers.
        bool waitEnding = false;
        Date runStartedAt = 0;
        std::optional<std::uint64_t> waitNotice;
        // The stop of the wait (none for a plain wait).
        std::optional<SessionStop> stop;
    };

    static std::string keyOf(const AgentSession& session);
    static Date runStart(const AgentSession& session, Date now);
    void endWait(const std::string& key, Tracked& tracked, Plan& plan);
    // Takes the session out of its wait's notification without closing it;
    // returns the notification when no other session is left behind it.
    std::optional<std::uint64_t> leaveWait(const std::string& key, Tracked& tracked);
    // The session's last notification when it may be replaced.
    std::optional<std::uint64_t> replaceable(const std::vector<std::string>& keys) const;
    Notice makeNotice(Kind kind, std::vector<std::string> keys, std::vector<AgentSession> sessions);

    bool baselineTaken_ = false;
    std::map<std::string, Tracked> tracked_;
    // The open wait notifications and the sessions still waiting behind each.
    std::map<std::uint64_t, std::set<std::string>> openWaits_;
    std::map<std::string, std::uint64_t> lastNotice_;
    // The agents and machines the last snapshot could not read.
    std::set<std::string> unreadBefore_;
    // The connections of the machines the last snapshot read.
    std::map<std::string, unsigned> connectionsBefore_;
    std::uint64_t nextHandle_ = 1;
};

} // namespace brindleaf
