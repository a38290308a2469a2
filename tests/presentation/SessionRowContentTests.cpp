// A session card's lines, menu and diagnostic block, and the dashboard's height rule.
#include "presentation/DashboardLayout.hpp"
#include "presentation/SessionRowContent.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace brindleaf;

namespace {

using Kind = SessionRowContent::DetailKind;

// Gives the kinds of a card's detail lines in order, so tests can check which lines appear and in
// what order.
std::vector<Kind> kinds(const SessionRowContent& content) {
    std::vector<Kind> result;
    for (const auto& line : content.details) result.push_back(line.kind);
    return result;
}

// Gives the titles of a card's context menu in order.
std::vector<std::string> menuTitles(const SessionRowContent& content) {
    std::vector<std::string> result;
    for (const auto& entry : content.menu) result.push_back(entry.title);
    return result;
}

// Every optional field is filled in. Activity 5 s before the time 1000 passed to make reads "just
// now", and the resource usage gives pid 4242 with 3 processes.
AgentSession full() {
    return AgentSession(
        {.id = "s-1",
         .provider = "Codex",
         .parentID = "p-9",
         .agentNickname = "Ada",
         .agentRole = "reviewer",
         .parentTitle = "Main thread",
         .parentAgentNickname = "Boss",
         .threadSource = "cli",
         .title = "Fix the parser",
         .cwd = "/a/b/",
         .lastActivityAt = 1000 - 5,
         .evidence = "tool call running",
         .needsUserAttention = false,
         .resourceUsage = SessionResourceUsage(4242, 18.4, 212 * 1024 * 1024, 3),
         .runtimeProfile = SessionRuntimeProfile("gpt-5", "high", SessionRuntimeProfileSource::codexThreadStore),
         .backgroundTaskSummary = "npm test"});
}

} // namespace

// Detail lines come in a fixed order: model, folder, parent, background, then resources. The
// folder line shows the last path part and keeps the full path as help.
TEST(SessionRowContent, LinesOfAFullSession) {
    const auto content = SessionRowContent::make(full(), 1000);
    EXPECT_EQ(content.displayTitle, "Fix the parser");
    EXPECT_EQ(content.activity, "Running a tool \u00B7 just now");
    EXPECT_EQ(kinds(content),
              (std::vector<Kind>{Kind::model, Kind::folder, Kind::parent, Kind::background, Kind::resources}));
    EXPECT_EQ(content.details[0].text, "gpt-5 \u00B7 high");
    EXPECT_EQ(content.details[1].text, "b");
    EXPECT_EQ(content.details[1].help, "/a/b/");
    EXPECT_EQ(content.details[2].text, "Subagent of \u201CBoss\u201D"); // the nickname before the title
    EXPECT_EQ(content.details[3].text, "Background: npm test");
    // 18.4 % rounds down to 18%, and 212 × 1024 × 1024 bytes reads as 212 MB; digits are
    // monospaced so the line does not jitter between refreshes.
    EXPECT_EQ(content.details[4].text, "CPU 18% \u00B7 212 MB \u00B7 3 processes");
    EXPECT_TRUE(content.details[4].monospacedDigits);
    EXPECT_EQ(menuTitles(content), (std::vector<std::string>{"Copy Title", "Copy Session ID", "Copy Project Path",
                                                             "Copy Process ID", "Copy Diagnostic Details"}));
    EXPECT_TRUE(content.menu.back().separatorBefore);
    // The fourth menu entry copies the pid as text, and the same pid is exposed as processID.
    EXPECT_EQ(content.menu[3].copiedText, "4242");
    EXPECT_EQ(content.processID, 4242);
    // The diagnostic block lists only the fields present, one "Label: value" line each, in this
    // order.
    EXPECT_EQ(content.menu.back().copiedText, "Title: Fix the parser\n"
                                              "Agent: Codex\n"
                                              "Session ID: s-1\n"
                                              "Evidence: tool call running\n"
                                              "Parent ID: p-9\n"
                                              "Source: cli\n"
                                              "Agent name: Ada\n"
                                              "Agent role: reviewer\n"
                                              "Path: /a/b/\n"
                                              "PID: 4242");
}

// With no title the id is shown as the title. No cwd and no pid drop the project path and process
// id entries from the menu.
TEST(SessionRowContent, LinesOfABareSession) {
    const auto content = SessionRowContent::make(
        AgentSession({.id = "bare", .provider = "Hermes", .evidence = "", .needsUserAttention = true}), 1000);
    EXPECT_EQ(content.displayTitle, "bare");
    EXPECT_EQ(content.activity, "Waiting for your choice"); // no time without a last activity
    EXPECT_TRUE(content.details.empty());
    EXPECT_EQ(menuTitles(content),
              (std::vector<std::string>{"Copy Title", "Copy Session ID", "Copy Diagnostic Details"}));
    // An empty evidence still gets its "Evidence: " line, while the absent optional fields get
    // none.
    EXPECT_EQ(content.menu.back().copiedText, "Title: bare\nAgent: Hermes\nSession ID: bare\nEvidence: ");
    EXPECT_FALSE(content.processID);
    EXPECT_EQ(SessionRowContent::statusLabel(true), "Waiting for your choice");
    EXPECT_EQ(SessionRowContent::statusLabel(false), "Working");
}

// A stop reads as its words, in the waiting colour, with the agent's own
// message as the activity's tooltip; the context from 85 % in the warning colour.
TEST(SessionRowContent, StopAndContext) {
    // Activity at 940 with now at 1000 is 60 s back, "1 minute ago". The activity text is the
    // stop's evidence, and the agent's message becomes its tooltip.
    AgentSession stopped({.id = "s",
                          .provider = "Codex",
                          .title = "Fix it",
                          .lastActivityAt = 940,
                          .evidence = "Codex stopped: usage limit \u2014 resets 07:07",
                          .needsUserAttention = true,
                          .stop = SessionStop{SessionStopKind::usageLimit, "You've hit your usage limit.", 4600},
                          .context = SessionContextUsage{84'999, 100'000}});
    auto content = SessionRowContent::make(stopped, 1000);
    EXPECT_TRUE(content.needsUserAttention);
    EXPECT_TRUE(content.stopped);
    EXPECT_EQ(content.activity, "Codex stopped: usage limit \u2014 resets 07:07 \u00B7 1 minute ago");
    EXPECT_EQ(content.activityHelp, "You've hit your usage limit.");
    EXPECT_EQ(SessionRowContent::statusLabel(true, true), "Stopped");
    ASSERT_EQ(kinds(content), std::vector<Kind>{Kind::context});
    // 84,999 of 100,000 tokens shows as "85 %" after rounding, but the warning compares the exact
    // share, so it stays off below 85 %.
    EXPECT_EQ(content.details[0].text, "context 85 %");
    EXPECT_EQ(content.details[0].help, "85k of 100k tokens in use");
    EXPECT_FALSE(content.details[0].warning) << "84.999 % is not yet nearly full";
    EXPECT_NE(content.menu.back().copiedText.find("\nAgent's message: You've hit your usage limit."),
              std::string::npos);

    // Exactly 85,000 of 100,000 reaches the warning.
    stopped.context = SessionContextUsage{85'000, 100'000};
    EXPECT_TRUE(SessionRowContent::make(stopped, 1000).details[0].warning);
    // Without a known window: the tokens alone, never a warning.
    stopped.context = SessionContextUsage{990'000, std::nullopt};
    content = SessionRowContent::make(stopped, 1000);
    EXPECT_EQ(content.details[0].text, "context 990k tokens");
    EXPECT_EQ(content.details[0].help, "990k tokens in use");
    EXPECT_FALSE(content.details[0].warning);

    // A plain wait is no stop and has no tooltip.
    content = SessionRowContent::make(AgentSession({.id = "w", .provider = "Codex", .needsUserAttention = true}), 0);
    EXPECT_FALSE(content.stopped);
    EXPECT_EQ(content.activityHelp, "");
}

// Each case sets one optional field and checks which detail line, if any, it adds, and what that
// line reads first.
TEST(SessionRowContent, OptionalFieldsOneByOne) {
    struct Case {
        AgentSessionFields fields;
        std::vector<Kind> kinds;
        std::string firstText;
    };
    const Case cases[] = {
        {{.id = "e",
          .runtimeProfile = SessionRuntimeProfile(" ", "high", SessionRuntimeProfileSource::claudeTranscript)},
         {Kind::model},
         "Effort: high"},
        {{.id = "m",
          .runtimeProfile = SessionRuntimeProfile("opus", {}, SessionRuntimeProfileSource::claudeTranscript)},
         {Kind::model},
         "opus"},
        {{.id = "root", .cwd = "/"}, {Kind::folder}, "/"},
        {{.id = "rel", .cwd = "project"}, {Kind::folder}, "project"},
        {{.id = "pt", .parentTitle = "Plan"}, {Kind::parent}, "Subagent of \u201CPlan\u201D"},
        {{.id = "pe", .parentTitle = "Plan", .parentAgentNickname = ""}, {}, ""},
        {{.id = "bg", .backgroundTaskSummary = ""}, {}, ""},
        {{.id = "one", .resourceUsage = SessionResourceUsage(7, std::nullopt, std::nullopt, 1)}, {}, ""},
        {{.id = "many", .resourceUsage = SessionResourceUsage(7, std::nullopt, std::nullopt, 3)},
         {Kind::resources},
         "3 processes"},
    };
    // Each card is made at time 0; the id tags any failure.
    for (const auto& c : cases) {
        const auto content = SessionRowContent::make(AgentSession(c.fields), 0);
        EXPECT_EQ(kinds(content), c.kinds) << c.fields.id;
        if (!c.kinds.empty()) {
            EXPECT_EQ(content.details[0].text, c.firstText) << c.fields.id;
        }
    }
    // A process id is offered even without a resource line.
    const auto oneProcess = SessionRowContent::make(
        AgentSession({.id = "one", .resourceUsage = SessionResourceUsage(7, std::nullopt, std::nullopt, 1)}), 0);
    EXPECT_EQ(menuTitles(oneProcess)[2], "Copy Process ID");
}

TEST(SessionRowContent, DisplayTitleAndFolderName) {
    // A title opening with that Codex review preamble is replaced by "Codex review session"; with
    // a different case and no "history of a review", it stays as written.
    EXPECT_EQ(SessionRowContent::titleOf(
                  AgentSession({.id = "r", .title = "The following is the Codex agent history of a review"})),
              "Codex review session");
    EXPECT_EQ(SessionRowContent::titleOf(AgentSession({.id = "r", .title = "the following is the Codex"})),
              "the following is the Codex");
    // A trailing slash is ignored for the folder name, and a path made only of slashes gives "/".
    EXPECT_EQ(SessionRowContent::folderName("/a/b/"), "b");
    EXPECT_EQ(SessionRowContent::folderName("/a/b"), "b");
    EXPECT_EQ(SessionRowContent::folderName("/"), "/");
    EXPECT_EQ(SessionRowContent::folderName("//"), "/");
}

// Height follows content with a floor of 60. In the cases shown, the cap is 0.7 of the screen
// height (630 of 900, 280 of 400) but never below 240. A missing screen height gives 630, and NaN
// content falls to the floor.
TEST(DashboardLayout, ScrollHeightFollowsContentUpToTheCap) {
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(0, 900), 60);
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(59, 900), 60);
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(200, 900), 200);
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(2000, 900), 630);
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(2000, 300), 240); // never capped below 240
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(2000, 400), 280);
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(2000, std::nullopt), 630);
    EXPECT_EQ(DashboardLayout::scrollAreaHeight(std::numeric_limits<double>::quiet_NaN(), 900), 60);
}
