// The status line of `brindleaf --watch`, as tables of snapshots and the
// line printed for them.
#include "presentation/StatusLine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brindleaf;

namespace {

// Builds a session whose id joins provider and title with a dash, so every session in one table
// gets its own id as long as each provider and title pair differs. The default evidence is the
// pending-tool-call wording, which the rows below expect to read as "Running a tool" when the
// session is not waiting and "Waiting for your choice" when it is.
AgentSession session(const std::string& provider, const std::string& title, bool waiting,
                     const std::string& evidence = "rollout has pending tool call") {
    return AgentSession({.id = provider + "-" + title,
                         .provider = provider,
                         .title = title,
                         .evidence = evidence,
                         .needsUserAttention = waiting});
}

// A session stopped on an error or a limit, with its evidence as the providers word it.
AgentSession stopped(const std::string& provider, const std::string& title, SessionStopKind kind) {
    // Starts from a waiting session because, as the rows below expect, a stopped session counts as
    // waiting for the user.
    AgentSession s = session(provider, title, true);
    s.stop = SessionStop{kind, "API Error", std::nullopt};
    // The evidence is replaced by stopEvidence's wording for this provider and stop, so the
    // tooltip shows the provider's "stopped: …" sentence instead of the tool-call text.
    s.evidence = stopEvidence(provider, *s.stop, 0);
    return s;
}

// Sets only the run state and the session list and leaves the provider snapshots empty, so the
// rows test how sessions and state alone decide the line.
AgentStatusSnapshot snapshotOf(std::vector<AgentSession> sessions, AgentRunState state) {
    AgentStatusSnapshot snapshot;
    snapshot.state = state;
    snapshot.activeSessions = std::move(sessions);
    return snapshot;
}

} // namespace

// The percentage is the working share of all sessions, rounded: 2 of 3 gives 67, 1 of 3 gives 33,
// 1 of 2 gives 50, and no sessions or only waiting ones give 0. Tooltip lines are sorted as text,
// so "Claude Code" comes before "Codex" and "Hermes" whatever the input order.
TEST(StatusLine, CountsStateAndShareOfWorkingSessions) {
    using State = AgentRunState;
    // A row whose tooltip is empty leaves the tooltip unchecked and pins only the state, text and
    // percentage.
    struct Row {
        std::vector<AgentSession> sessions;
        State state;
        std::string expectedState, text, tooltip;
        int percentage;
    } rows[] = {
        {{}, State::complete, "idle", "idle", "Idle \u2014 No agents are running.", 0},
        {{},
         State::unknown,
         "unknown",
         "unknown",
         "Status Unavailable \u2014 This computer couldn\u2019t read agent activity.",
         0},
        {{session("Codex", "Fix it", false)},
         State::inProgress,
         "working",
         "1 working",
         "Codex: Fix it \u2014 Running a tool",
         100},
        {{session("Codex", "Ask", true)},
         State::complete,
         "waiting",
         "1 waiting",
         "Codex: Ask \u2014 Waiting for your choice",
         0},
        // Sessions decide over an unknown agent beside them; lines sorted as text.
        {{session("Hermes", "b", false), session("Claude Code", "a", true), session("Codex", "c", false)},
         State::unknown,
         "working",
         "2 working \u00B7 1 waiting",
         "Claude Code: a \u2014 Waiting for your choice\nCodex: c \u2014 Running a tool\nHermes: b \u2014 Running a "
         "tool",
         67},
        {{session("Codex", "a", false), session("Codex", "b", true), session("Codex", "c", true)},
         State::inProgress,
         "working",
         "1 working \u00B7 2 waiting",
         "",
         33},
        {{session("Codex", "a", true), session("Codex", "b", true)}, State::complete, "waiting", "2 waiting", "", 0},
        // A stop waits for the user, and its line says why.
        {{stopped("Claude Code", "a", SessionStopKind::overloaded)},
         State::complete,
         "waiting",
         "1 waiting",
         "Claude Code: a \u2014 Claude Code stopped: the API is overloaded",
         0},
        {{stopped("Codex", "a", SessionStopKind::contextLimit), session("Codex", "b", false)},
         State::inProgress,
         "working",
         "1 working \u00B7 1 waiting",
         "Codex: a \u2014 Codex stopped: the context is full\nCodex: b \u2014 Running a tool",
         50},
    };
    for (const auto& row : rows) {
        // The row's expected text labels any failure, so a broken row can be found in the output.
        SCOPED_TRACE(row.text);
        const auto line = StatusLine::make(snapshotOf(row.sessions, row.state));
        EXPECT_EQ(line.state, row.expectedState);
        EXPECT_EQ(line.text, row.text);
        if (!row.tooltip.empty()) {
            EXPECT_EQ(line.tooltip, row.tooltip);
        }
        EXPECT_EQ(line.percentage, row.percentage);
    }
}

// The context follows a session's activity; the agents' limits come last,
// as of the check (past its reset a window counts nothing), also when idle.
TEST(StatusLine, TooltipTellsContextAndLimits) {
    // 63,000 of a 100,000-token window, which the tooltip shows as "context 63 %" after the
    // activity.
    auto withContext = session("Codex", "Fix it", false);
    withContext.context = SessionContextUsage{63'000, 100'000};
    auto codex = ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {withContext}, 0, 1000, {});
    // The 5h window is fully spent (100) with a reset at 1000, the time the snapshot below is made
    // at, and the tooltip reads it as 0 %. The week window has no reset and keeps its 41 %.
    codex.limits = ProviderLimits{{{"5h", 300, 100, 1000}, {"week", 10080, 41, std::nullopt}}, {}, {}, 900};
    // A provider with no sessions and no limits adds no line to the tooltip.
    const auto claude = ProviderSnapshot::make("Claude Code", std::nullopt, std::nullopt, {}, 0, 1000, {});
    EXPECT_EQ(StatusLine::make(AgentStatusSnapshot::make({codex, claude}, 1000)).tooltip,
              "Codex: Fix it \u2014 Running a tool \u00B7 context 63 %\nCodex \u2014 5 h: 0 % \u00B7 week: 41 %");
    // Without sessions the idle sentence takes the session line's place, while the limits line
    // stays last.
    codex.activeSessions.clear();
    EXPECT_EQ(StatusLine::make(AgentStatusSnapshot::make({codex, claude}, 1000)).tooltip,
              "Idle \u2014 No agents are running.\nCodex \u2014 5 h: 0 % \u00B7 week: 41 %");
}

// Comparing whole StatusLine values checks state, text, tooltip and percentage at once, so the
// sorting must remove any trace of input order.
TEST(StatusLine, SameSessionsInAnotherOrderGiveTheSameLine) {
    const auto a = session("Codex", "a", false), b = session("Claude Code", "b", true);
    EXPECT_EQ(StatusLine::make(snapshotOf({a, b}, AgentRunState::inProgress)),
              StatusLine::make(snapshotOf({b, a}, AgentRunState::inProgress)));
}

TEST(StatusLine, PrintedAsWaybarObjectOrTextAlone) {
    // The title holds angle brackets, an ampersand, quotes, a newline and a tab. In JSON the
    // brackets and ampersand must come out as entities, the quotes backslash-escaped, and the
    // newline and tab as spaces.
    auto agentText = session("Claude Code", "Fix <b>bold</b> & \"more\"\nsecond\tline", false);
    agentText.title += "\xFF"; // not UTF-8
    const auto line = StatusLine::make(snapshotOf({agentText}, AgentRunState::inProgress));
    // The text format prints the count alone, so nothing from the title can reach it.
    EXPECT_EQ(line.printed(StatusLine::Format::text), "1 working");
    // In the JSON object, alt and class both carry the state word, and the invalid byte comes out
    // as the Unicode replacement character.
    EXPECT_EQ(line.printed(StatusLine::Format::json),
              "{\"text\":\"1 working\",\"alt\":\"working\",\"tooltip\":\"Claude Code: Fix &lt;b&gt;bold&lt;/b&gt; "
              "&amp; \\\"more\\\" second line\xEF\xBF\xBD \u2014 Running a tool\",\"class\":\"working\","
              "\"percentage\":100}");
    EXPECT_EQ(StatusLine::make(snapshotOf({}, AgentRunState::complete)).printed(StatusLine::Format::json),
              "{\"text\":\"idle\",\"alt\":\"idle\",\"tooltip\":\"Idle \u2014 No agents are running.\",\"class\":"
              "\"idle\",\"percentage\":0}");
}

// Only the exact lowercase names match. Other case, a trailing space or suffix, and the empty
// string all give nullopt.
TEST(StatusLine, FormatNames) {
    EXPECT_EQ(StatusLine::formatNamed("json"), StatusLine::Format::json);
    EXPECT_EQ(StatusLine::formatNamed("text"), StatusLine::Format::text);
    for (const char* name : {"", "JSON", "Text", "foo", "json ", "text="})
        EXPECT_EQ(StatusLine::formatNamed(name), std::nullopt) << name;
}

TEST(StatusLine, FarMachinesAreNamedAndOneThatCannotBeReadIsNeverIdle) {
    using State = MachineLinkStatus::State;
    // Builds a provider that stands for a far machine, setting only its name, its link state with
    // the reason "reason", and one error line unless the line is empty.
    const auto machine = [](const std::string& name, State state, const std::string& line) {
        ProviderSnapshot provider;
        provider.providerName = name;
        provider.machineLink = MachineLinkStatus{state, std::nullopt, "reason"};
        if (!line.empty()) provider.errors = {line};
        return provider;
    };
    struct Case {
        std::vector<ProviderSnapshot> machines;
        bool farSession;
        std::string state;
        std::vector<std::string> machineLines;
    };
    const std::string lost = "lab: not reachable since 14:02 \u2014 Permission denied (publickey)";
    // A connected machine with nothing running is idle. Not reachable, connecting and unreadable
    // make the line unknown, while refused settings leave it idle but still print their error
    // line.
    const std::vector<Case> cases = {
        {{machine("lab", State::connected, "")}, false, "idle", {}},
        {{machine("lab", State::notReachable, lost)}, false, "unknown", {lost}},
        {{machine("lab", State::connecting, "lab: connecting")}, false, "unknown", {"lab: connecting"}},
        {{machine("lab", State::unreadable, "lab: unreadable \u2014 a line\nis not JSON")},
         false,
         "unknown",
         {"lab: unreadable \u2014 a line is not JSON"}},
        // Settings it cannot use say nothing of what runs there.
        {{machine("odd", State::refused, "odd: refused \u2014 the name begins with \"-\"")},
         false,
         "idle",
         {"odd: refused \u2014 the name begins with \"-\""}},
        // A session elsewhere decides: working wins over a machine not read.
        {{machine("lab", State::connected, ""), machine("box", State::notReachable, lost)}, true, "working", {lost}},
    };
    for (const auto& c : cases) {
        AgentStatusSnapshot snapshot;
        snapshot.providerSnapshots = c.machines;
        // The far session goes both into the snapshot's list and into the first machine's
        // provider, so its tooltip line can name that machine.
        if (c.farSession) {
            AgentSession far = session("Claude Code", "Tidy up", false);
            far.machine = "lab";
            snapshot.activeSessions = {far};
            snapshot.providerSnapshots[0].activeSessions = {far};
        }
        const StatusLine line = StatusLine::make(snapshot);
        EXPECT_EQ(line.state, c.state) << c.machines[0].providerName << " "
                                       << toString(c.machines[0].machineLink->state);
        // Each machine line must follow a newline, so it sits on its own line after the session or
        // idle line. The unreadable reason's inner newline is expected folded into a space.
        for (const auto& text : c.machineLines)
            EXPECT_NE(line.tooltip.find("\n" + text), std::string::npos) << line.tooltip;
        if (c.farSession) {
            // Offset 0 means the far session's line comes first and is named "Claude Code on lab".
            EXPECT_EQ(line.tooltip.find("Claude Code on lab: Tidy up \u2014 "), 0u) << line.tooltip;
        }
    }
}
