// Which notifications a run of committed snapshots calls for.
#include "presentation/SessionNotificationRules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brindleaf;
using Rules = SessionNotificationRules;

namespace {

// A shown session: 'w' waiting, 'r' working, 's' stopped by the usage limit,
// 'S' by the rate limit; its last activity `idle` seconds before the refresh.
AgentSession session(const std::string& id, char state, double idle = 1, const std::string& agent = "Claude Code") {
    // Activity lies `idle` seconds before 1000, the time of the first refresh that run uses. Every
    // state except 'r' needs the user's attention, and 'w' gets a permission-prompt evidence.
    AgentSession made({.id = id,
                       .provider = agent,
                       .title = "title " + id,
                       .cwd = "/home/u/" + id + "/",
                       .lastActivityAt = 1000.0 - idle,
                       .evidence = state == 'w' ? "Claude Code waits for a permission prompt" : "Claude is working",
                       .needsUserAttention = state != 'r'});
    // 's' and 'S' differ only in the stop kind, which is enough for the rules to treat a change
    // between them as a new stop. The evidence is rewritten from the stop through stopEvidence at
    // time 1000.
    if (state == 's' || state == 'S') {
        made.stop = SessionStop{state == 's' ? SessionStopKind::usageLimit : SessionStopKind::rateLimit,
                                "You've hit your usage limit", std::nullopt};
        made.evidence = stopEvidence(agent, *made.stop, 1000);
    }
    return made;
}

// One refresh, written as "a:w b:r" (sessions and their states); `d` marks
// a session whose last activity lies 40 s back, `!` an agent that read
// nothing, `-` an agent not read at all, `=a` a session whose last turn its
// agent saw end normally; "a@lab:w" is a session of the far machine lab,
// "!lab" that machine unread, "=a@lab" its session a ended normally, "lab#2"
// that machine read on its second connection.
Rules::Refresh parse(const std::string& text) {
    // Tokens are split on single spaces, and empty tokens are skipped. So an empty string
    // describes a refresh in which nothing runs and every agent was read.
    Rules::Refresh refresh;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(at, end - at);
        at = end + 1;
        if (item.empty()) continue;
        // A bare "!" marks the default agent "Claude Code" as unread, and "!lab" marks the machine
        // lab as unread. Both go to the same unreadAgents set.
        if (item.front() == '!') {
            refresh.unreadAgents.insert(item == "!" ? "Claude Code" : item.substr(1));
            continue;
        }
        // "-" puts "Claude Code" into agentsNotRead, the agents the refresh did not read at all,
        // as opposed to read with nothing found.
        if (item == "-") {
            refresh.agentsNotRead.insert("Claude Code");
            continue;
        }
        // "lab#2" records the connection number 2 for lab; a changed number between refreshes
        // stands for a reconnection.
        if (const auto hash = item.find('#'); hash != std::string::npos) {
            refresh.connections[item.substr(0, hash)] = unsigned(std::stoul(item.substr(hash + 1)));
            continue;
        }
        // Finished entries are pairs of (agent or machine, id): "=a" gives ("Claude Code", "a")
        // and "=a@lab" gives ("lab", "a").
        if (item.front() == '=') {
            const auto at = item.find('@');
            if (at == std::string::npos)
                refresh.finished.emplace("Claude Code", item.substr(1));
            else
                refresh.finished.emplace(item.substr(at + 1), item.substr(1, at - 1));
            continue;
        }
        // A session token is "id[@machine]:state[d]". A 'd' right after the state sets idle to 40
        // s instead of 1 s, enough for a finished run to count.
        const auto colon = item.find(':');
        const char state = item[colon + 1];
        const bool old = item.size() > colon + 2 && item[colon + 2] == 'd';
        // With no '@', find returns npos, min() takes the colon, and the machine stays unset. Only
        // an '@' before the colon names a machine.
        const auto at = item.find('@');
        refresh.sessions.push_back(session(item.substr(0, std::min(at, colon)), state, old ? 40 : 1));
        if (at < colon) refresh.sessions.back().machine = item.substr(at + 1, colon - at - 1);
    }
    return refresh;
}

// What a plan says, in short: "+[a,b] -1" shows a notice for a and b, closes handle 1;
// "stop[a]" a stop's notice, "finished[a]" a finished notice; "^3" marks a notice replacing handle 3.
std::string describe(const Rules::Plan& plan) {
    // Each shown notice is written as its kind's prefix, the comma-joined ids, "]#" and its
    // handle, plus "^n" when it replaces handle n; "stop[b]#2" is a stop notice with handle 2.
    std::string out;
    for (const auto& notice : plan.show) {
        if (!out.empty()) out += ' ';
        out += notice.kind == Rules::Kind::finished  ? "finished["
               : notice.kind == Rules::Kind::stopped ? "stop["
                                                     : "+[";
        for (std::size_t i = 0; i < notice.sessions.size(); ++i) {
            if (i) out += ',';
            out += notice.sessions[i].id;
        }
        out += "]#";
        out += std::to_string(notice.handle);
        if (notice.replaces) {
            out += '^';
            out += std::to_string(*notice.replaces);
        }
    }
    // Closed handles follow every shown notice, each prefixed by '-'; a plan that only closes
    // handle 1 reads "-1".
    for (auto handle : plan.close) {
        out += out.empty() ? "-" : " -";
        out += std::to_string(handle);
    }
    return out;
}

// Runs the refreshes one by one, one second apart; the plans of each, "|"-joined.
std::string run(const std::vector<std::string>& refreshes, Rules::Options options = {},
                const std::set<std::string>& inView = {}) {
    // One Rules object keeps its state across all the refreshes of a run, so handles count up from
    // 1 within a run and transitions are judged against the refresh before.
    Rules rules;
    std::string out;
    double now = 1000;
    for (std::size_t i = 0; i < refreshes.size(); ++i) {
        auto refresh = parse(refreshes[i]);
        // Shifts each activity time by the refresh's distance from 1000, so `idle` stays relative
        // to each refresh; a "d" session at the third refresh (now 1002) gets 962.
        for (auto& s : refresh.sessions)
            if (s.lastActivityAt) *s.lastActivityAt += now - 1000;
        refresh.now = now;
        // A session counts as in view when its id is in `inView`; the machine is ignored here.
        const auto plan = rules.step(refresh, options, [&](const AgentSession& s) { return inView.contains(s.id); });
        // Plans are joined by '|', so three refreshes with nothing to say give "||". The first
        // refresh sets the baseline.
        if (i) out += '|';
        out += describe(plan);
        now += 1;
    }
    return out;
}

// One refresh at `now` of the sessions given.
Rules::Refresh at(double now, std::vector<AgentSession> sessions = {}) {
    // Builds a refresh of bare sessions; no agent or machine is marked unread, not read or
    // finished, and no connections are set.
    Rules::Refresh refresh;
    refresh.sessions = std::move(sessions);
    refresh.now = now;
    return refresh;
}

} // namespace

TEST(SessionNotificationRulesTests, TransitionsCallForTheirNotices) {
    struct Case {
        const char* what;
        std::vector<std::string> refreshes;
        std::string plans;
    };
    // Some cases worked through. "a:rd" at 1001 has activity at 961, so "=a" at 1002 ends a run of
    // 40 s and finishes. "a:r" ends after only 3 s and says nothing. "one refresh of working" does
    // not close a wait; the second does. Handles keep counting, so a later wait shows "#2^1" and
    // takes the closed notice's place.
    const std::vector<Case> cases = {
        {"waits at start are the baseline", {"a:w b:w", "a:w b:w", "a:w b:w"}, "||"},
        {"a session turning waiting", {"a:r", "a:w"}, "|+[a]#1"},
        {"a session appearing waiting", {"", "a:w"}, "|+[a]#1"},
        {"a long wait is one",
         {"", "a:w", "a:w", "a:w", "a:w", "a:w", "a:w", "a:w", "a:w", "a:w", "a:w", "a:w"},
         "|+[a]#1||||||||||"},
        {"one refresh of working inside a wait", {"", "a:w", "a:r", "a:w", "a:w"}, "|+[a]#1|||"},
        {"the wait answered closes it", {"", "a:w", "a:r", "a:r"}, "|+[a]#1||-1"},
        {"the session gone closes it", {"", "a:w", ""}, "|+[a]#1|-1"},
        {"a wait at start answered closes nothing", {"a:w", "a:r", "a:r", ""}, "|||"},
        {"two waits in one refresh share one", {"", "a:w b:w", "a:w b:w"}, "|+[a,b]#1|"},
        {"a shared notice closes with its last wait",
         {"", "a:w b:w", "a:r b:w", "a:r b:w", "a:r b:r", "a:r b:r"},
         "|+[a,b]#1||||-1"},
        {"the next wait replaces the last", {"", "a:w", "a:r", "a:r", "a:w"}, "|+[a]#1||-1|+[a]#2^1"},
        {"a wait of another session is its own", {"", "a:w", "a:w b:w"}, "|+[a]#1|+[b]#2"},
        {"a new wait in a group still open for others is not replaced",
         {"", "a:w b:w", "a:r b:w", "a:r b:w", "a:w b:w"},
         "|+[a,b]#1|||+[a]#2"},
        {"a run of 30 s finishes", {"", "a:rd", "=a"}, "||finished[a]#1"},
        {"a short run does not", {"", "a:r", "a:r", "=a"}, "|||"},
        {"a run at start finishes too", {"a:rd", "=a"}, "|finished[a]#1"},
        {"a run gone without its end (killed) is silent", {"", "a:rd", "=b"}, "||"},
        {"the finish replaces the wait's notice", {"", "a:w", "a:rd", "a:rd", "=a"}, "|+[a]#1||-1|"},
        {"an agent that read nothing keeps its sessions", {"", "a:w", "!", "a:w"}, "|+[a]#1||"},
        {"its run is no finish", {"", "a:rd", "!", "a:rd"}, "|||"},
        {"a far session is apart from a local one with its id", {"a:w", "a:w a@lab:w", "a:w a@lab:w"}, "|+[a]#1|"},
        {"a lost machine's waits stay, nothing announced until it is back",
         {"", "a@lab:w", "!lab", "!lab b@box:w", "a@lab:w b@box:w"},
         "|+[a]#1||+[b]#2|"},
        {"a machine back shows its waits as the baseline",
         {"", "!lab", "a@lab:w b@lab:r", "a@lab:w b@lab:w"},
         "|||+[b]#1"},
        {"a far run is no finish while its machine is lost", {"", "a@lab:rd", "!lab", "!lab"}, "|||"},
        {"a far run is no wait when its machine comes back waiting", {"", "a@lab:r", "!lab", "a@lab:w"}, "|||"},
        {"a far run is no finish for a local end of its id", {"", "a@lab:rd", "=a"}, "||"},
        {"a far run that its machine saw end finishes", {"", "a@lab:rd", "=a@lab"}, "||finished[a]#1"},
        {"a machine back shows its stops as the baseline", {"", "!lab", "a@lab:s", "a@lab:s"}, "|||"},
        {"a machine back between two refreshes shows its waits as the baseline",
         {"", "a@lab:r lab#1", "a@lab:w b@lab:w lab#2", "a@lab:w b@lab:w c@lab:w lab#2"},
         "|||+[c]#1"},
        {"on the same connection a wait is told", {"", "a@lab:r lab#1", "a@lab:w lab#1"}, "||+[a]#1"},
        {"an agent no longer read closes its waits", {"", "a:w b:s", "-"}, "|+[a]#1 stop[b]#2|-1 -2"},
        {"its runs end silently", {"", "a:rd", "- =a", "a:rd"}, "|||"},

        {"a session turning stopped", {"a:r", "a:s"}, "|stop[a]#1"},
        {"a stop is told once", {"", "a:s", "a:s", "a:s"}, "|stop[a]#1||"},
        {"a stop at start is the baseline", {"a:s", "a:s"}, "|"},
        {"a wait at start that stops is told", {"a:w", "a:s"}, "|stop[a]#1"},
        {"a wait turning into a stop takes its notice's place", {"", "a:w", "a:s"}, "|+[a]#1|stop[a]#2^1"},
        {"a stop of another kind is told anew", {"", "a:s", "a:S"}, "|stop[a]#1|stop[a]#2^1"},
        {"a stop turning into a wait is told anew", {"", "a:s", "a:w"}, "|stop[a]#1|+[a]#2^1"},
        {"waits in one refresh share, a stop is told apart", {"", "a:w b:s c:w"}, "|+[a,c]#1 stop[b]#2"},
        {"a stop answered closes", {"", "a:s", "a:r", "a:r"}, "|stop[a]#1||-1"},
        {"a stop gone stays on screen and is no finish", {"", "a:s", "=a", "a:w"}, "|stop[a]#1||+[a]#2^1"},
        {"a stop answered, then gone, closes", {"", "a:s", "a:r", ""}, "|stop[a]#1||-1"},
        {"a shared wait stays for the others when one stops",
         {"", "a:w b:w", "a:s b:w", "a:s b:r", "a:s b:r"},
         "|+[a,b]#1|stop[a]#2||-1"},
    };
    // The case's description is streamed into a failure, so a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(run(c.refreshes), c.plans) << c.what;
}

// The run after an answer is timed from the answer, not from the last activity, which lies 40 s
// back in every refresh.
TEST(SessionNotificationRulesTests, TheRunAfterAnAnsweredWaitCountsFromTheAnswer) {
    Rules rules;
    const Rules::Options options;
    auto working = [](double now, char state) {
        auto s = session("a", state);
        s.lastActivityAt = now - 40;
        return std::vector<AgentSession>{s};
    };
    auto ended = [](double now) {
        auto refresh = at(now);
        refresh.finished.emplace("Claude Code", "a");
        return refresh;
    };
    // The first step, with no sessions, only sets the baseline.
    rules.step(at(1000), options, {});
    EXPECT_EQ(describe(rules.step(at(1001, working(1001, 'w')), options, {})), "+[a]#1");
    EXPECT_EQ(describe(rules.step(at(1002, working(1002, 'r')), options, {})), "");
    // The second working refresh after the wait closes its notice, handle 1; the answer counts
    // from 1002.
    EXPECT_EQ(describe(rules.step(at(1003, working(1003, 'r')), options, {})), "-1");
    // 29 s after the answer: no finish.
    EXPECT_EQ(describe(rules.step(ended(1031), options, {})), "");

    // A new wait replaces the closed handle 1 with handle 2.
    EXPECT_EQ(describe(rules.step(at(1040, working(1040, 'w')), options, {})), "+[a]#2^1");
    rules.step(at(1041, working(1041, 'r')), options, {});
    rules.step(at(1042, working(1042, 'r')), options, {});
    // Answered at 1041, ended at 1071: 30 s is enough, and the finish notice, handle 3, replaces
    // the wait's handle 2. Its summary names the agent and its body is the title.
    const auto plan = rules.step(ended(1071), options, {});
    ASSERT_EQ(plan.show.size(), 1u);
    EXPECT_EQ(describe(plan), "finished[a]#3^2");
    EXPECT_EQ(plan.show[0].summary, "Claude Code finished");
    EXPECT_EQ(plan.show[0].body, "title a");
}

// whenWaiting silences waits and also stops, since a stop is told under the same switch.
// whenFinished silences only finishes.
TEST(SessionNotificationRulesTests, SwitchesAndTheUsersLookSilenceAWaitForGood) {
    Rules::Options quiet;
    quiet.whenWaiting = false;
    EXPECT_EQ(run({"", "a:w", "a:w", "a:r", "a:r"}, quiet), "||||");
    EXPECT_EQ(run({"", "a:s", "a:w"}, quiet), "||") << "a stop is told under the waits' switch";
    quiet = {};
    quiet.whenFinished = false;
    EXPECT_EQ(run({"", "a:rd", "=a", "a:w"}, quiet), "|||+[a]#1");
    EXPECT_EQ(run({"", "a:s"}, quiet), "|stop[a]#1");
    // Looked at when it began: the wait is taken as seen, also when the user looks away.
    EXPECT_EQ(run({"", "a:w", "a:w", "a:w b:w"}, {}, {"a"}), "|||+[b]#1");
    EXPECT_EQ(run({"", "a:w b:w"}, {}, {"a"}), "|+[b]#1");
    // Being in view also keeps a finish quiet: only b, which was out of view, is announced.
    EXPECT_EQ(run({"", "a:rd b:rd", "=a =b"}, {}, {"a"}), "||finished[b]#1");

    // A wait told, then stopped while the user looks at it: its notice goes.
    Rules rules;
    // The view callback reads `looking` by reference, so a test can change whether the user looks
    // between steps.
    bool looking = false;
    const auto inView = [&](const AgentSession&) { return looking; };
    rules.step(at(1000), {}, inView);
    EXPECT_EQ(describe(rules.step(at(1001, {session("a", 'w')}), {}, inView)), "+[a]#1");
    looking = true;
    // When the session turns from waiting to stopped while the user looks, the plan closes handle
    // 1 instead of showing a stop notice.
    EXPECT_EQ(describe(rules.step(at(1002, {session("a", 's')}), {}, inView)), "-1");
}

TEST(SessionNotificationRulesTests, Wording) {
    Rules rules;
    rules.step(at(1000), {}, {});
    // A single wait shows a one-line summary with the agent's name; the body is the title, then
    // the folder name and the evidence.
    auto single = rules.step(at(1001, {session("a", 'w')}), {}, {});
    ASSERT_EQ(single.show.size(), 1u);
    EXPECT_EQ(single.show[0].summary, "Claude Code needs you");
    EXPECT_EQ(single.show[0].body, "title a\na · Claude Code waits for a permission prompt");
    EXPECT_FALSE(single.show[0].isGrouped());

    // a was told in the refresh before, so only b and c are new. Two new waits share one grouped
    // notice, whose body lists only their titles.
    auto group = rules.step(
        at(1002, {session("a", 'w'), session("b", 'w', 1, "Codex"), session("c", 'w', 1, "Hermes")}), {}, {});
    ASSERT_EQ(group.show.size(), 1u);
    EXPECT_EQ(group.show[0].summary, "2 sessions need you");
    EXPECT_EQ(group.show[0].body, "title b\ntitle c");
    EXPECT_TRUE(group.show[0].isGrouped());

    auto far = session("f", 'w');
    far.machine = "lab";
    // Only the far session is new; the summary names its machine after the agent.
    auto farWait = rules.step(at(1003, {session("a", 'w'), far}), {}, {});
    ASSERT_EQ(farWait.show.size(), 1u);
    EXPECT_EQ(farWait.show[0].summary, "Claude Code on lab needs you");

    // Only b's stop is new here. A stop is never grouped, and its body is the title, then the id
    // with the agent's message.
    auto stop = rules.step(at(1004, {session("a", 'w'), far, session("b", 's', 1, "Codex")}), {}, {});
    ASSERT_EQ(stop.show.size(), 1u);
    EXPECT_EQ(stop.show[0].kind, Rules::Kind::stopped);
    EXPECT_EQ(stop.show[0].summary, "Codex stopped: usage limit");
    EXPECT_EQ(stop.show[0].body, "title b\nb · You've hit your usage limit");
    EXPECT_FALSE(stop.show[0].isGrouped());
    auto farStop = session("g", 's', 1, "Codex");
    farStop.machine = "lab";
    EXPECT_EQ(Rules::stoppedSummary(farStop), "Codex on lab stopped: usage limit");

    EXPECT_EQ(Rules::groupSummary(3), "3 sessions need you");
    EXPECT_EQ(Rules::needsYouSummary("Codex"), "Codex needs you");
    EXPECT_EQ(Rules::finishedSummary("Hermes"), "Hermes finished");
    // With a cwd of "/" and no evidence, the body is just "/". Without a cwd, the body is the
    // evidence alone.
    EXPECT_EQ(Rules::needsYouBody(AgentSession({.provider = "Codex", .cwd = "/"})), "/");
    EXPECT_EQ(Rules::needsYouBody(AgentSession({.provider = "Codex", .evidence = "Codex waits"})), "Codex waits");
    // The session's own words for its wait come before its evidence.
    EXPECT_EQ(Rules::needsYouBody(AgentSession({.provider = "Codex",
                                                .cwd = "/srv/app",
                                                .evidence = "rollout has pending tool call",
                                                .needsUserAttention = true,
                                                .waitingFor = "Codex waits for your answer"})),
              "app · Codex waits for your answer");
    // finishedBody uses the folder name when there is a cwd and falls back to the provider name
    // otherwise.
    EXPECT_EQ(Rules::finishedBody(AgentSession({.provider = "Codex", .cwd = "/srv/app"})), "app");
    EXPECT_EQ(Rules::finishedBody(AgentSession({.provider = "Codex"})), "Codex");
    // Without its evidence a stop still says what it is; without a message the body is the title.
    const AgentSession bare({.provider = "Codex",
                             .title = "Fix it",
                             .needsUserAttention = true,
                             .stop = SessionStop{SessionStopKind::overloaded, "", std::nullopt}});
    // With no evidence and an empty message, the stop kind still gives its own words, and the body
    // falls back to the title.
    EXPECT_EQ(Rules::stoppedSummary(bare), "Codex stopped: the API is overloaded");
    EXPECT_EQ(Rules::stoppedBody(bare), "Fix it");
}

// What the notifier hands the rules from a committed snapshot.
TEST(SessionNotificationRulesTests, RefreshOfASnapshot) {
    auto claude = ProviderSnapshot::make("Claude Code", std::nullopt, std::nullopt, {session("a", 'r')}, 0, 5, {});
    claude.finishedSessionIDs = {"done"};
    auto codex = ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {}, 0, 5, {});
    // A timed-out provider counts as unread: read, but with nothing known.
    codex.timedOut = true;
    auto lab = ProviderSnapshot::make("lab", std::nullopt, std::nullopt, {}, 0, 5, {});
    lab.machineLink = MachineLinkStatus{MachineLinkStatus::State::connected, 1, {}, 3};
    auto box = ProviderSnapshot::make("box", std::nullopt, std::nullopt, {}, 0, 5, {"box: connecting"});
    // box is still connecting, so its connection number 2 is left out of `connections`; lab, which
    // is connected, gives 3.
    box.machineLink = MachineLinkStatus{MachineLinkStatus::State::connecting, std::nullopt, {}, 2};
    auto snapshot = AgentStatusSnapshot::make({claude, codex, lab, box}, 5);
    snapshot.providersNotRead = {"Hermes"};
    const auto refresh = Rules::Refresh::of(snapshot);
    EXPECT_EQ(refresh.sessions.size(), 1u);
    EXPECT_EQ(refresh.unreadAgents, std::set<std::string>{"Codex"});
    EXPECT_EQ(refresh.agentsNotRead, std::set<std::string>{"Hermes"});
    EXPECT_EQ(refresh.connections, (std::map<std::string, unsigned>{{"lab", 3}})) << "only connected machines";
    // A provider's finishedSessionIDs become (provider, id) pairs.
    EXPECT_EQ(refresh.finished, (std::set<std::pair<std::string, std::string>>{{"Claude Code", "done"}}));
    EXPECT_EQ(refresh.now, 5);
}
