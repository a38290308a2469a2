/*
 * Checks the text forms the status dump prints: CPU shares and byte counts with their unit
 * switch-overs, the per-process summary, the twelve tab-separated fields of a session line, and
 * the whole dump with its state, count and usage-window lines. It also checks how command-line
 * arguments pick a headless mode and a watch format, and how the Codex runtime watch configuration
 * takes its homes from the environment. The tabs and split helpers turn a session line into
 * countable, comparable fields.
 */
#include "app/BrindleafBarApp.hpp"
#include "app/CodexRuntimeWatchConfiguration.hpp"
#include "tests/support/ScopedGermanLocale.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace brindleaf;
using namespace brindleaf::BrindleafBarApp;
using brindleaf::testing::ScopedGermanLocale;

namespace {

// A line of n fields holds n-1 tabs, so 11 means twelve fields even when the trailing ones are
// empty.
std::size_t tabs(const std::string& line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t'));
}

// Empty fields are kept: "a\t\tb" gives "a", "", "b", and a trailing tab gives a final empty
// field. When find returns npos, substr clamps the oversized length, so the last field is the rest
// of the line.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

} // namespace

// The unit is picked from the raw value, not the rounded one. So 1048575 bytes, just under 1 MB,
// prints as "1024KB". Likewise 1073741823 prints as "1024MB". Values under 0.1 switch to per mille
// with three decimals: 0.05 becomes "0.500‰".
TEST(StatusDumpFormat, NumbersFollowTheirThresholds) {
    EXPECT_EQ(formatCPUPercent(0.1), "0.1%");
    EXPECT_EQ(formatCPUPercent(12.5), "12.5%");
    EXPECT_EQ(formatCPUPercent(-3.25), "-3.2%");
    EXPECT_EQ(formatCPUPercent(0.05), "0.500\u2030");
    EXPECT_EQ(formatCPUPercent(0), "0.000\u2030");
    EXPECT_EQ(formatCPUPercent(1234.0), "1234.0%");

    EXPECT_EQ(formatByteCount(0), "0B");
    EXPECT_EQ(formatByteCount(1023), "1023B");
    EXPECT_EQ(formatByteCount(-5), "-5B");
    EXPECT_EQ(formatByteCount(1024), "1KB");
    EXPECT_EQ(formatByteCount(1048575), "1024KB");
    EXPECT_EQ(formatByteCount(1048576), "1MB");
    EXPECT_EQ(formatByteCount(315621376), "301MB");
    EXPECT_EQ(formatByteCount(1073741824), "1.0GB");
    EXPECT_EQ(formatByteCount(1073741823), "1024MB");
    EXPECT_EQ(formatByteCount(std::numeric_limits<std::int64_t>::max()), "8589934592.0GB");
}

// A German locale uses a comma as its decimal separator, but the output must keep the dot. Here
// 1610612736 bytes is 1.5 × 1073741824, which prints as "1.5GB".
TEST(StatusDumpFormat, NumbersKeepTheirDecimalPointUnderAGermanLocale) {
    ScopedGermanLocale german;
    ASSERT_TRUE(german.active()) << german.problem();
    EXPECT_EQ(processSummary(SessionResourceUsage(7, 12.5, 1610612736, 1)), "pid=7 cpu=12.5% mem=1.5GB");
    EXPECT_EQ(formatCPUPercent(0.05), "0.500\u2030");
}

// Unknown cpu or mem values drop their field. Per these cases, procs appears for counts of 2 and 3
// but not for 1 or 0.
TEST(StatusDumpFormat, ProcessSummaryListsOnlyWhatIsKnown) {
    EXPECT_EQ(processSummary(std::nullopt), "");
    EXPECT_EQ(processSummary(SessionResourceUsage(4242, 12.5, 315621376, 3)), "pid=4242 cpu=12.5% mem=301MB procs=3");
    EXPECT_EQ(processSummary(SessionResourceUsage(7, std::nullopt, std::nullopt, 1)), "pid=7");
    EXPECT_EQ(processSummary(SessionResourceUsage(7, 0.0, std::nullopt, 2)), "pid=7 cpu=0.000\u2030 procs=2");
    EXPECT_EQ(processSummary(SessionResourceUsage(7, std::nullopt, 2048, 0)), "pid=7 mem=2KB");
}

// The fields run in this order: provider, id, thread source, nickname/role, title, cwd, parent,
// model, effort, evidence, process summary and context. Context 63400 of 100000 prints as "context
// 63 %".
TEST(StatusDumpFormat, SessionLinesHaveTwelveFieldsInOrder) {
    AgentSession full(
        {.id = "t-1",
         .provider = "Codex",
         .agentNickname = "Ada",
         .agentRole = "explorer",
         .parentTitle = "Parent title",
         .parentAgentNickname = "Grace",
         .parentAgentRole = "lead",
         .threadSource = "subagent",
         .title = "Fix the build",
         .cwd = "/work/x",
         .evidence = "Codex turn in progress",
         .resourceUsage = SessionResourceUsage(99, std::nullopt, 1024, 1),
         .runtimeProfile = SessionRuntimeProfile("gpt-5", "high", SessionRuntimeProfileSource::codexThreadStore),
         .context = SessionContextUsage{63'400, 100'000}});
    EXPECT_EQ(
        split(sessionLine(full)),
        (std::vector<std::string>{"Codex", "t-1", "subagent", "Ada/explorer", "Fix the build", "/work/x", "Grace/lead",
                                  "gpt-5", "high", "Codex turn in progress", "pid=99 mem=1KB", "context 63 %"}));

    // With no parent nickname, the parent field falls back to the parent title, giving "Parent
    // title/lead". Context with no limit prints as a token count: 150000 becomes "150k tokens".
    AgentSession roleOnly(
        {.id = "c-2",
         .provider = "Claude Code",
         .agentRole = "general-purpose",
         .parentTitle = "Parent title",
         .parentAgentRole = "lead",
         .title = "",
         .cwd = "",
         .evidence = "Claude is working",
         .runtimeProfile = SessionRuntimeProfile(std::nullopt, "low", SessionRuntimeProfileSource::claudeTranscript),
         .context = SessionContextUsage{150'000, std::nullopt}});
    EXPECT_EQ(split(sessionLine(roleOnly)),
              (std::vector<std::string>{"Claude Code", "c-2", "", "general-purpose", "", "", "Parent title/lead", "",
                                        "low", "Claude is working", "", "context 150k tokens"}));

    AgentSession bare({.id = "h", .provider = "Hermes", .parentTitle = "Only title", .evidence = "e"});
    const auto line = sessionLine(bare);
    EXPECT_EQ(tabs(line), 11u);
    EXPECT_EQ(line, "Hermes\th\t\t\t\t\tOnly title\t\t\te\t\t")
        << "a missing usage and context leave the line ending in tabs";

    // A lone nickname or lone role prints without a slash. With no parent title, the parent role
    // stands alone as "lead".
    AgentSession nicknameOnly({.id = "n", .provider = "Codex", .agentNickname = "Ada", .parentAgentRole = "lead"});
    EXPECT_EQ(split(sessionLine(nicknameOnly))[3], "Ada");
    EXPECT_EQ(split(sessionLine(nicknameOnly))[6], "lead");
}

TEST(StatusDumpFormat, DumpPrintsStateCountAndOneLinePerSession) {
    // A snapshot with no sessions reads as complete with active=0. Any session, even one waiting
    // for the user, makes it inProgress.
    auto empty = AgentStatusSnapshot::make({}, 100);
    EXPECT_EQ(statusDump(empty), "complete\nactive=0\n");

    AgentSession running({.id = "a", .provider = "Codex", .title = "A", .evidence = "running"});
    AgentSession waiting(
        {.id = "b", .provider = "Codex", .title = "B", .evidence = "waiting", .needsUserAttention = true});
    auto snapshot = AgentStatusSnapshot::make(
        {ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {running, waiting}, 0, 100, {})}, 100);
    EXPECT_EQ(statusDump(snapshot),
              "inProgress\nactive=2\n" + sessionLine(running) + "\n" + sessionLine(waiting) + "\n");

    // An agent's usage windows follow the sessions, as of the check.
    auto codex = ProviderSnapshot::make("Codex", std::nullopt, std::nullopt, {running}, 0, 100, {});
    // Claude Code has no limits, so it gets no limits line. The week's 41.4 prints rounded as "41
    // %".
    codex.limits = ProviderLimits{{{"5h", 300, 72, 99}, {"week", 10080, 41.4, std::nullopt}}, {}, {}, 50};
    auto limited = AgentStatusSnapshot::make(
        {codex, ProviderSnapshot::make("Claude Code", std::nullopt, std::nullopt, {}, 0, 100, {})}, 100);
    EXPECT_EQ(statusDump(limited),
              "inProgress\nactive=1\n" + sessionLine(running) + "\nlimits\tCodex\t5 h: 0 % \u00B7 week: 41 %\n")
        << "the five-hour window reset a second before the check";
}

// Arguments match only whole and case-sensitively. When several are given, a fixed precedence
// picks the mode, not their order: --dump-status beats --dump-status-json, --sync-status-now beats
// --fetch-cloud-status-json, and the settings-migration self-test beats --dump-status.
TEST(HeadlessModeChoice, ArgumentsMatchWholeAndInFixedOrder) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(headlessMode(Args{"brindleaf", "--dump-status"}), HeadlessMode::dumpStatus);
    EXPECT_EQ(headlessMode(Args{"brindleaf", "--dump-status-json", "--dump-status"}), HeadlessMode::dumpStatus);
    EXPECT_EQ(headlessMode(Args{"brindleaf", "--fetch-cloud-status-json", "--sync-status-now"}),
              HeadlessMode::syncStatusNow);
    EXPECT_EQ(headlessMode(Args{"brindleaf", "--dump-status", "--self-test-settings-migration"}),
              HeadlessMode::selfTestSettingsMigration);
    EXPECT_EQ(headlessMode(Args{"--dump-status-json"}), HeadlessMode::dumpStatusJSON) << "argument 0 counts too";
    EXPECT_FALSE(headlessMode(
        Args{"brindleaf", "--dump-status=1", "--dump-statusx", "--Dump-Status", "dump-status", " --dump-status"}));
    EXPECT_FALSE(headlessMode(Args{}));
}

TEST(HeadlessModeChoice, WatchWithOrWithoutItsFormatComesLast) {
    using Args = std::vector<std::string>;
    using Format = StatusLine::Format;
    // A bare --watch means json. With two formats, the first given wins. An unknown or empty
    // format still selects watch mode but yields no format, and --dump-status-json outranks
    // --watch.
    struct Row {
        Args arguments;
        std::optional<HeadlessMode> mode;
        std::optional<Format> format;
    } rows[] = {
        {{"brindleaf", "--watch"}, HeadlessMode::watch, Format::json},
        {{"brindleaf", "--watch=json"}, HeadlessMode::watch, Format::json},
        {{"brindleaf", "--watch=text", "--watch=json"}, HeadlessMode::watch, Format::text},
        {{"brindleaf", "--watch=foo"}, HeadlessMode::watch, std::nullopt},
        {{"brindleaf", "--watch="}, HeadlessMode::watch, std::nullopt},
        {{"brindleaf", "--watch", "--dump-status-json"}, HeadlessMode::dumpStatusJSON, Format::json},
        {{"brindleaf", "--watchx", "-watch", "--Watch", "watch"}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        EXPECT_EQ(headlessMode(row.arguments), row.mode);
        EXPECT_EQ(watchFormat(row.arguments), row.format);
    }
}

// An empty variable counts as absent. The home is joined with "/.codex" without normalising, so a
// trailing slash yields "//". Values are used untrimmed and without tilde expansion.
TEST(CodexRuntimeWatchConfiguration, EnvironmentOverridesOnlyWhenNotEmpty) {
    CodexRuntimeWatchConfiguration plain({}, "/home/ann");
    EXPECT_EQ(plain.codexHome, "/home/ann/.codex");
    EXPECT_EQ(plain.defaultCodexHome, "/home/ann/.codex");
    EXPECT_FALSE(plain.sqliteHome);

    CodexRuntimeWatchConfiguration empty({{"CODEX_HOME", ""}, {"CODEX_SQLITE_HOME", ""}}, "/home/ann");
    EXPECT_EQ(empty, plain);

    CodexRuntimeWatchConfiguration moved({{"CODEX_HOME", " /srv/codex/ "}, {"CODEX_SQLITE_HOME", "~/db"}},
                                         "/home/ann/");
    EXPECT_EQ(moved.codexHome, " /srv/codex/ ") << "values are used as given";
    EXPECT_EQ(moved.defaultCodexHome, "/home/ann//.codex");
    EXPECT_EQ(moved.sqliteHome, "~/db");
}
