// The wording and number formats, as tables of input and expected text.
#include "presentation/SessionActivityText.hpp"
#include "presentation/StatusFormatting.hpp"
#include "presentation/StatusWording.hpp"
#include "presentation/TimeOfDayPattern.hpp"
#include "presentation/WorkspacePathDisplay.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <clocale>
#include <cmath>
#include <limits>

using namespace brindleaf;
using Mood = StatusWording::Mood;
using brindleaf::testing::TempDir;

// Checks the fixed title of each mood before the count-dependent summaries.
TEST(StatusWording, TitlesAndSummaries) {
    EXPECT_EQ(StatusWording::title(Mood::working), "Working");
    EXPECT_EQ(StatusWording::title(Mood::waiting), "Waiting for You");
    EXPECT_EQ(StatusWording::title(Mood::idle), "Idle");
    EXPECT_EQ(StatusWording::title(Mood::unavailable), "Status Unavailable");
    EXPECT_EQ(StatusWording::title(Mood::notUpdated), "Not Updated");

    const Date now = 1000000;
    // running and waiting are session counts, and last is the optional time this computer last
    // updated.
    struct Case {
        Mood mood;
        std::int64_t running, waiting;
        std::optional<Date> last;
        const char* expected;
    } cases[] = {
        {Mood::working, 1, 0, {}, "1 session running"},
        {Mood::working, 3, 1, {}, "3 sessions running \u00B7 1 waiting for you"},
        {Mood::working, 0, 0, {}, "0 sessions running"},
        {Mood::working, 1, 2, {}, "1 session running \u00B7 2 waiting for you"},
        {Mood::waiting, 5, 1, {}, "1 session needs your input"},
        {Mood::waiting, 0, 0, {}, "0 sessions need your input"},
        {Mood::waiting, 0, 4, {}, "4 sessions need your input"},
        {Mood::idle, 2, 2, {}, "No agents are running."},
        {Mood::unavailable, 0, 0, {}, "This computer couldn\u2019t read agent activity."},
        {Mood::notUpdated, 0, 0, {}, "Waiting for this computer."},
        {Mood::notUpdated, 0, 0, now - 9.9, "Last updated just now"},
        {Mood::notUpdated, 0, 0, now - 10.0, "Last updated 10 seconds ago"},
        {Mood::notUpdated, 0, 0, std::nan(""), "Waiting for this computer."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusWording::summary(c.mood, c.running, c.waiting, c.last, now), c.expected) << c.expected;

    // Only a count of 1 takes the singular. Zero is plural.
    EXPECT_EQ(StatusWording::sessionCount(0), "0 sessions");
    EXPECT_EQ(StatusWording::sessionCount(1), "1 session");
    EXPECT_EQ(StatusWording::sessionCount(12), "12 sessions");
    EXPECT_EQ(StatusWording::staleSessionsHelp(), "Sessions that stopped mid-task \u2014 for example because the agent "
                                                  "quit \u2014 and are no longer shown as running.");
}

TEST(StatusWording, MoodOfASnapshot) {
    struct Case {
        AgentRunState state;
        int running, waiting;
        Mood mood;
    } cases[] = {
        {AgentRunState::inProgress, 1, 1, Mood::working},
        {AgentRunState::complete, 0, 1, Mood::waiting},
        {AgentRunState::complete, 0, 0, Mood::idle},
        {AgentRunState::inProgress, 0, 0, Mood::idle},
        // "unknown": no agent could be read in the refresh.
        {AgentRunState::unknown, 0, 0, Mood::unavailable},
        {AgentRunState::unknown, 0, 2, Mood::waiting},
        {AgentRunState::unknown, 1, 0, Mood::working},
    };
    for (const auto& c : cases) {
        AgentStatusSnapshot snapshot;
        snapshot.state = c.state;
        // Sessions are numbered from 0, and the first c.running of them do not need attention. For
        // example, running 1 and waiting 1 give session "0" working and session "1" waiting.
        for (int i = 0; i < c.running + c.waiting; ++i)
            snapshot.activeSessions.push_back(
                AgentSession({.id = std::to_string(i), .provider = "Codex", .needsUserAttention = i >= c.running}));
        // An inProgress state with no sessions is idle. An unknown state reads as unavailable only
        // when there are no sessions, and any working or waiting session decides over it.
        EXPECT_EQ(StatusWording::mood(snapshot), c.mood) << toString(c.state) << c.running << c.waiting;
    }
}

// An unknown snapshot names the far machines that make it so, unless this
// computer's agents could not be read either.
TEST(StatusWording, SummaryOfASnapshotUnknownForItsMachines) {
    // Builds this computer's Codex provider. When it could not be read, it carries the error
    // "locked" and readNothing is set.
    const auto agent = [](bool read) {
        auto provider = ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {}, 0, 5,
                                               read ? std::vector<std::string>{} : std::vector<std::string>{"locked"});
        provider.readNothing = !read;
        return provider;
    };
    // Builds a far machine's provider that read nothing, in the unknown state, with one error line
    // and the given link state.
    const auto machine = [](const std::string& name, MachineLinkStatus::State state) {
        auto provider = ProviderSnapshot::make(name, AgentRunState::unknown, std::nullopt, {}, 0, 5, {name + ": …"});
        provider.readNothing = true;
        provider.machineLink = MachineLinkStatus{state, std::nullopt, "…", 0};
        return provider;
    };
    using State = MachineLinkStatus::State;
    // The first case names lab and box in provider order but leaves out "odd", whose state is
    // refused, and the local agent was read. The third case shows that when this computer's own
    // agent read nothing, the summary blames this computer instead of naming machines.
    struct Case {
        std::vector<ProviderSnapshot> providers;
        std::string summary;
    } cases[] = {
        {{agent(true), machine("lab", State::notReachable), machine("odd", State::refused),
          machine("box", State::unreadable)},
         "Couldn\u2019t read agent activity on lab, box."},
        {{machine("lab", State::connecting)}, "Couldn\u2019t read agent activity on lab."},
        {{agent(false), machine("lab", State::notReachable)}, "This computer couldn\u2019t read agent activity."},
    };
    for (const auto& c : cases) {
        // The snapshot is made at time 5 with an unknown state, and its summary is asked for at
        // the same time.
        auto snapshot = AgentStatusSnapshot::make(c.providers, 5, AgentRunState::unknown);
        EXPECT_EQ(StatusWording::summary(snapshot, 5), c.summary);
    }
}

// The rows show matching is case-insensitive ("Waiting For Your Choice", "Open Turn") and that
// needing attention overrides the activity, as the retrying row turns into "Waiting for your
// choice". Background-task and subagent wording wins over a "tool" word in the same text. Empty or
// unmatched activity gives "Working".
TEST(SessionActivityText, RulesInOrder) {
    struct Case {
        const char* activity;
        bool attention;
        const char* expected;
    } cases[] = {
        {"rollout has pending tool call", true, "Waiting for your choice"},
        {"tool call awaiting user authorization", false, "Waiting for your choice"},
        {"Claude is Waiting For Your Choice", false, "Waiting for your choice"},
        {"scheduled wakeup at noon", false, "Waiting to resume"},
        {"agent sleeping", false, "Waiting to resume"},
        {"background task running (tool)", false, "Running a background task"},
        {"subagent running a tool", false, "Running a subagent"},
        {"open delegation", false, "Running a subagent"},
        {"active child process", false, "Running a subagent"},
        {"context compression in progress", false, "Compacting context"},
        {"rollout has pending tool call", false, "Running a tool"},
        {"Claude turn retrying the API", false, "Retrying the API"},
        {"Claude turn retrying the API", true, "Waiting for your choice"},
        {"Open Turn since 10:00", false, "Thinking\u2026"},
        {"Claude turn awaiting assistant response", false, "Thinking\u2026"},
        {"waiting on backend response", false, "Thinking\u2026"},
        {"", false, "Working"},
        {"recent runtime log activity", false, "Working"},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionActivityText::text(c.activity, c.attention), c.expected) << c.activity;
}

// Anything within 10 seconds on either side reads "just now". Past times take "ago" and future
// times "in". 95 seconds reads "1 minute ago", so minutes are not rounded up. A NaN date or an
// infinite now gives an empty string.
TEST(StatusFormatting, RelativeTimes) {
    const Date now = 2000000000;
    EXPECT_EQ(StatusFormatting::relativeTime(now - 9.99, now), "just now");
    EXPECT_EQ(StatusFormatting::relativeTime(now + 9.99, now), "just now");
    EXPECT_EQ(StatusFormatting::relativeTime(now - 10, now), "10 seconds ago");
    EXPECT_EQ(StatusFormatting::relativeTime(now + 30, now), "in 30 seconds");
    EXPECT_EQ(StatusFormatting::relativeTime(now - 95, now), "1 minute ago");
    EXPECT_EQ(StatusFormatting::relativeTime(now - 7200, now), "2 hours ago");
    EXPECT_EQ(StatusFormatting::relativeTime(now - 3 * 86400, now), "3 days ago");
    EXPECT_EQ(StatusFormatting::relativeTime(std::nan(""), now), "");
    EXPECT_EQ(StatusFormatting::relativeTime(now, std::numeric_limits<double>::infinity()), "");
}

// Model and effort are trimmed of whitespace. A blank model leaves "Effort: high", and when both
// are blank the result is nullopt.
TEST(StatusFormatting, ModelAndEffort) {
    using StatusFormatting::modelEffort;
    EXPECT_EQ(modelEffort("gpt-5-codex", "high"), "gpt-5-codex \u00B7 high");
    EXPECT_EQ(modelEffort(" claude-opus-5\n", std::nullopt), "claude-opus-5");
    EXPECT_EQ(modelEffort("   ", "high"), "Effort: high");
    EXPECT_EQ(modelEffort(std::nullopt, "\n"), std::nullopt);
}

TEST(StatusFormatting, CPUAndMemory) {
    using namespace StatusFormatting;
    struct Case {
        double value;
        const char* expected;
    } cpu[] = {{-3, "<0.1%"},   {0, "<0.1%"}, {0.0999, "<0.1%"}, {0.1, "0.1%"},   {9.94, "9.9%"},
               {9.96, "10.0%"}, {10, "10%"},  {18.4, "18%"},     {250.5, "250%"}, {std::nan(""), ""}};
    for (const auto& c : cpu) EXPECT_EQ(cpuPercent(c.value), c.expected) << c.value;

    // Units step by 1024, and kilobytes are shown whole, so 1536 bytes gives "2 KB". Larger units
    // keep one decimal when it is not zero: 1234567 gives "1.2 MB", but 222298112 is exactly 212
    // MB and prints no decimal. Zero reads "Zero KB", a single byte is singular, and negatives
    // keep their sign down to INT64_MIN.
    struct MemoryCase {
        std::int64_t bytes;
        const char* expected;
    } memoryCases[] = {{0, "Zero KB"},
                       {1, "1 byte"},
                       {1023, "1023 bytes"},
                       {1536, "2 KB"},
                       {222298112, "212 MB"},
                       {319815680, "305 MB"},
                       {1234567, "1.2 MB"},
                       {1610612736, "1.5 GB"},
                       {-1536, "-2 KB"},
                       {INT64_MIN, "-8 EB"},
                       // The unit is chosen after rounding: just under a boundary reads as the next unit.
                       {1048063, "1023 KB"},
                       {1048575, "1 MB"},
                       {1073689395, "1023.9 MB"},
                       {1073741823, "1 GB"},
                       {-1048575, "-1 MB"}};
    for (const auto& c : memoryCases) EXPECT_EQ(memory(c.bytes), c.expected) << c.bytes;

    // Parts are joined with a middle dot, and the process count appears only when it is above one.
    // With nothing to show, the result is nullopt.
    EXPECT_EQ(resourceLine(18.4, 222298112, 3), "CPU 18% \u00B7 212 MB \u00B7 3 processes");
    EXPECT_EQ(resourceLine(6.2, std::nullopt, 1), "CPU 6.2%");
    EXPECT_EQ(resourceLine(std::nullopt, std::nullopt, 1), std::nullopt);
    EXPECT_EQ(resourceLine(std::nullopt, std::nullopt, 3), "3 processes");
    // What cannot be shown is left out rather than printed as nonsense.
    EXPECT_EQ(resourceLine(std::nan(""), -5, 1), std::nullopt);
    // An infinite CPU value is dropped, while the valid memory and process count are kept.
    EXPECT_EQ(resourceLine(std::numeric_limits<double>::infinity(), 2048, 2), "2 KB \u00B7 2 processes");
}

TEST(StatusFormatting, NumbersIgnoreTheProcessLocale) {
    // A German numeric locale, compiled for this test when the system has none.
    TempDir dir;
    // The system's own German locale is tried first, before compiling one.
    const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!german) {
        // Compiles the locale into the temporary directory with stderr discarded; only a zero exit
        // status leads to the retry.
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' 2>/dev/null";
        if (std::system(command.c_str()) == 0) {
            // LOCPATH makes setlocale look in the temporary directory for the compiled locale.
            setenv("LOCPATH", dir.path().c_str(), 1);
            german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        }
    }
    if (!german) GTEST_SKIP() << "no German locale available";
    char printed[32];
    // snprintf follows LC_NUMERIC, which is why it prints a comma here.
    std::snprintf(printed, sizeof printed, "%.1f", 18.4);
    EXPECT_STREQ(printed, "18,4"); // the trap the formats avoid
    // The formats still print a dot with the German numeric locale active.
    EXPECT_EQ(StatusFormatting::cpuPercent(8.4), "8.4%");
    EXPECT_EQ(StatusFormatting::cpuPercent(9.96), "10.0%");
    EXPECT_EQ(StatusFormatting::memory(1234567), "1.2 MB");
    EXPECT_EQ(StatusFormatting::resourceLine(8.4, 1610612736, 1), "CPU 8.4% \u00B7 1.5 GB");
    // Restores the C numeric locale and clears LOCPATH so later tests in the same process format
    // numbers as usual.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}

// The zone field, whether "t" or "tttt", is removed along with the separator or parentheses around
// it, including a narrow no-break space. Quoted text, including a quoted "t", is kept.
TEST(TimeOfDayPattern, LongPatternsLoseOnlyTheirZone) {
    struct Case {
        const char* longPattern;
        const char* expected;
    } cases[] = {
        {"h:mm:ss AP t", "h:mm:ss AP"},
        {"HH:mm:ss t", "HH:mm:ss"},
        {"t HH:mm:ss", "HH:mm:ss"},
        {"H:mm:ss (t)", "H:mm:ss"},
        {"H:mm:ss 'ч'. t", "H:mm:ss 'ч'."},
        {"AP h시 m분 s초 tttt", "AP h시 m분 s초"},
        {"h:mm:ss\u202FAP\u202Ft", "h:mm:ss\u202FAP"},
        {"HH:mm:ss 'at' t", "HH:mm:ss 'at'"}, // a quoted t is text
        {"HH:mm:ss", "HH:mm:ss"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeOfDayPattern::withoutTimeZone(c.longPattern), c.expected) << c.longPattern;
}

// parts splits a path into the leading directories, with their trailing slash, and the last
// component. Trailing slashes are dropped, a root path alone keeps "/" as its last part, and
// "/home/me//" gives "/home/" and "me".
TEST(WorkspacePathDisplay, Parts) {
    using WorkspacePathDisplay::Parts;
    struct Case {
        const char* path;
        Parts expected;
    } cases[] = {
        {"/Users/me/project/", {"/Users/me/", "project"}},
        {"/project", {"/", "project"}},
        {"project", {"", "project"}},
        {"/", {"", "/"}},
        {"//", {"", "/"}},
        {"", {"", ""}},
        {"a/", {"", "a"}},
        {"/home/me//", {"/home/", "me"}},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkspacePathDisplay::parts(c.path), c.expected) << c.path;

    using Run = WorkspacePathDisplay::Run;
    // text turns the parts into runs, flagging only the last component true. A bare name gives a
    // single flagged run.
    EXPECT_EQ(WorkspacePathDisplay::text("/srv/app"), (std::vector<Run>{{"/srv/", false}, {"app", true}}));
    EXPECT_EQ(WorkspacePathDisplay::text("app"), (std::vector<Run>{{"app", true}}));
}

// Sets the zone to UTC so reset times print the same on every machine.
TEST(StatusFormatting, ContextAndLimitsInWords) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Percentages round down, so 72.4 gives 72 and 99.6 gives 99. Only a full 100 prints 100 %.
    EXPECT_EQ(StatusFormatting::percent(72.4), "72 %");
    EXPECT_EQ(StatusFormatting::percent(99.6), "99 %") << "not spent is never shown as 100 %";
    EXPECT_EQ(StatusFormatting::percent(100), "100 %");
    // With a known window, context is the share of it. Without one, it is a token count,
    // abbreviated with M at a million or more.
    EXPECT_EQ(StatusFormatting::context({63'000, 100'000}), "context 63 %");
    EXPECT_EQ(StatusFormatting::context({420, std::nullopt}), "context 420 tokens");
    EXPECT_EQ(StatusFormatting::context({1'234'567, std::nullopt}), "context 1.2M tokens");
    // The warning starts at 85 % of the window: 84,999 of 100,000 is false and 85,000 is true.
    EXPECT_FALSE(StatusFormatting::isContextNearlyFull({84'999, 100'000}));
    EXPECT_TRUE(StatusFormatting::isContextNearlyFull({85'000, 100'000}));
    EXPECT_FALSE(StatusFormatting::isContextNearlyFull({990'000, std::nullopt})) << "no window, no warning";

    const Date now = 1'780'000'000; // a Thursday, 20:26:40 UTC
    // Builds limits checked at now and worded as of now.
    const auto line = [&](std::vector<ProviderLimitWindow> windows) {
        return StatusFormatting::limitsLine(ProviderLimits{std::move(windows), {}, {}, now}, now);
    };
    // The 5h window resets an hour ahead and shows the time 21:26. The week window at 41 % resets
    // days off and shows no reset. The labels "5h" and "90m" print as "5 h" and "90 min".
    EXPECT_EQ(line({{"5h", 300, 72, now + 3600}, {"week", 10080, 41, now + 4 * 86400}}),
              "5 h: 72 % \u00B7 resets 21:26 \u00B7 week: 41 %")
        << "a reset days off is told only for a spent window";
    // A spent window resetting two days ahead adds the weekday to the reset time.
    EXPECT_EQ(line({{"week", 10080, 100, now + 2 * 86400}}), "week: 100 % \u00B7 resets Sat 20:26");
    // A spent window whose reset passed one second ago reads 0 % and shows no reset.
    EXPECT_EQ(line({{"5h", 300, 100, now - 1}, {"90m", 90, 5, std::nullopt}}), "5 h: 0 % \u00B7 90 min: 5 %")
        << "past its reset a window counts nothing";
    // With no windows the line is empty.
    EXPECT_EQ(line({}), "");
}
