// Black-box tests of the built `brindleaf` program, run in an isolated home:
// the user database (through nss_wrapper) and XDG_CONFIG_HOME both point into
// a temporary folder.
#include "services/BuildInfo.hpp"
#include "tests/support/BuildDirectory.hpp"
#include "tests/support/LockHolder.hpp"
#include "tests/support/ProgramRun.hpp"
#include "tests/support/TempDir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <unistd.h>

using namespace brindleaf::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every run starts the program from the build tree, not from any installed copy.
std::filesystem::path brindleafBinary() { return brindleaf::testing::buildDirectory() / "app" / "brindleaf"; }

// Splits on '\n' without keeping an empty last element, so "complete\nactive=0\n" becomes exactly
// {"complete", "active=0"}, which lets the tests compare line counts directly.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

// Gives the current UTC time minus secondsAgo as text with whole seconds, a three-digit
// millisecond fraction and a trailing "Z", the form the transcripts below carry in their
// "timestamp" fields.
std::string isoTimestamp(double secondsAgo) {
    using namespace std::chrono;
    // The double count of seconds is converted to the clock's own tick type before subtracting, so
    // fractional offsets such as 2.5 seconds are kept down to the tick.
    auto now = system_clock::now() - duration_cast<system_clock::duration>(duration<double>(secondsAgo));
    std::time_t seconds = system_clock::to_time_t(now);
    // The fraction is taken from the same time point as the whole seconds, so the two parts always
    // describe one instant.
    auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // gmtime_r gives the UTC breakdown without sharing the static buffer that gmtime uses.
    gmtime_r(&seconds, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    char full[80];
    // The 80-byte buffer holds the 19-character date and time from strftime plus ".mmmZ", with
    // room to spare.
    std::snprintf(full, sizeof full, "%s.%03lldZ", buffer, static_cast<long long>(millis));
    return full;
}

// A home directory and config folder of our own, seen by the program as the
// current user's.
class IsolatedHome {
public:
    // The passwd entry maps the real uid and gid of the test process to home(), so the program
    // resolves its home folder through the fake user database rather than through HOME.
    IsolatedHome() {
        std::filesystem::create_directories(home());
        std::filesystem::create_directories(config());
        const auto uid = ::getuid();
        const auto gid = ::getgid();
        // Standard passwd fields in order: name, password placeholder, uid, gid, comment, home
        // directory, shell.
        writeFile(root_ / "passwd", "tester:x:" + std::to_string(uid) + ":" + std::to_string(gid) +
                                        ":Tester:" + home().string() + ":/bin/sh\n");
        writeFile(root_ / "group", "testers:x:" + std::to_string(gid) + ":\n");
    }

    std::filesystem::path home() const { return root_ / "home"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path settingsFolder() const { return config() / "brindleaf"; }

    // Builds the whole environment from scratch instead of inheriting it. That is why no display
    // variable reaches the program, and why the runs that start the tray application fail with "no
    // display found".
    std::vector<std::string> environment() const {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            // A different HOME shows that the user database decides.
            "HOME=" + (root_ / "not-the-home").string(),
            "XDG_CONFIG_HOME=" + config().string(),
            "LD_PRELOAD=libnss_wrapper.so",
            "NSS_WRAPPER_PASSWD=" + (root_ / "passwd").string(),
            "NSS_WRAPPER_GROUP=" + (root_ / "group").string(),
            // The sanitizer runtime refuses libraries loaded with RTLD_DEEPBIND.
            "NSS_WRAPPER_DISABLE_DEEPBIND=1",
        };
        // Under the sanitizers the preloaded library would come before the runtime.
        std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
        // Inherited sanitizer options are placed after ours in the same variable, so a run under
        // the sanitizers keeps its own settings together with the link-order check turned off.
        if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(":") + inherited;
        env.push_back(asan);
        // The UBSan and LSan options are passed through only when the test process has them set.
        for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }

    // Each extra entry replaces the base entry of the same name instead of being added beside it.
    // For example, "XDG_CONFIG_HOME=/x" first removes the existing XDG_CONFIG_HOME entry and then
    // appends the new one.
    ProgramRun run(std::vector<std::string> arguments, std::vector<std::string> extraEnvironment = {}) const {
        auto env = environment();
        for (const auto& entry : extraEnvironment) {
            // The name is kept together with its '=', so "XDG_CONFIG_HOME=" matches only that
            // variable and not a longer name that merely begins with it.
            const auto name = entry.substr(0, entry.find('=') + 1);
            // rfind with a start position of 0 is a starts-with test on each existing entry.
            std::erase_if(env, [&](const std::string& existing) { return existing.rfind(name, 0) == 0; });
            env.push_back(entry);
        }
        return runProgram(brindleafBinary(), arguments, env);
    }

    // File names in the settings folder, sorted so that ElementsAre can check them in a fixed
    // order. ".defaults.lock" sorts first because '.' comes before any letter.
    std::vector<std::string> settingsFiles() const {
        std::vector<std::string> names;
        // A settings folder that was never created yields an empty list; this is how the
        // command-line test shows that no settings were touched.
        if (!std::filesystem::exists(settingsFolder())) return names;
        for (const auto& entry : std::filesystem::directory_iterator(settingsFolder())) {
            names.push_back(entry.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // A Claude Code transcript whose assistant turn is waiting on a tool (a
    // sub-agent launch when `subagentType` is given), written just now.
    void writeClaudeTranscript(const std::string& project, const std::string& sessionID, const std::string& cwd,
                               const std::string& title, const std::string& subagentType = "") const {
        // The prompt is stamped 3 seconds ago and the reply 1 second ago, so the reply follows the
        // prompt and both are recent.
        const std::string prompt = isoTimestamp(3);
        const std::string reply = isoTimestamp(1);
        // The tool_use id is built from the session id, so two transcripts never share an id. The
        // Task form carries the sub-agent role and the description "Explore the code" that the
        // dump test later looks for.
        std::string tool =
            subagentType.empty()
                ? R"({"type":"tool_use","id":"toolu_)" + sessionID + R"(","name":"Bash","input":{"command":"make"}})"
                : R"({"type":"tool_use","id":"toolu_)" + sessionID +
                      R"(","name":"Task","input":{"description":"Explore the code","subagent_type":")" + subagentType +
                      R"(","prompt":"look"}})";
        // Three JSONL records: the title, the user prompt and the assistant turn. Values are
        // inserted without JSON escaping, so title, cwd and the ids must not contain quotes or
        // backslashes.
        std::string text;
        text += R"({"type":"ai-title","aiTitle":")" + title + R"(","sessionId":")" + sessionID + "\"}\n";
        text += R"({"type":"user","sessionId":")" + sessionID + R"(","cwd":")" + cwd + R"(","timestamp":")" + prompt +
                R"(","message":{"role":"user","content":"Please fix the build"}})"
                "\n";
        text += R"({"type":"assistant","sessionId":")" + sessionID + R"(","cwd":")" + cwd + R"(","timestamp":")" +
                reply + R"(","message":{"role":"assistant","model":"claude-opus-4-1","content":[)" + tool + "]}}\n";
        // The transcript is stored under home()/.claude/projects/<project>/<sessionID>.jsonl.
        writeFile(home() / ".claude" / "projects" / project / (sessionID + ".jsonl"), text);
    }

    const std::filesystem::path& rootPath() const { return root_.path(); }

private:
    // Everything the isolated program sees (home, config, passwd, group) lives under this one
    // temporary folder.
    TempDir root_;
};

} // namespace

TEST(BrindleafBinary, EmptyHomeDumpsCompleteWithNoSessions) {
    IsolatedHome isolated;
    // A first run against an empty home, where no agent has left any files.
    auto run = isolated.run({"brindleaf", "--dump-status"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, "complete\nactive=0\n");
    EXPECT_EQ(run.standardError, "");
    // Loading the settings wrote the standard suite, and nothing else.
    EXPECT_THAT(isolated.settingsFiles(), ElementsAre(".defaults.lock", "com.quorvale.Brindleaf.json"));
    // The HOME variable names this folder, so its absence shows that HOME was never used to find
    // the home directory.
    EXPECT_FALSE(std::filesystem::exists(isolated.rootPath() / "not-the-home"));

    // Settings that cannot be stored do not stop the dump.
    writeFile(isolated.config() / "blocked", "a file, not a folder");
    // XDG_CONFIG_HOME points at a regular file, so the settings folder cannot be created beneath
    // it, yet the dump must still succeed and stay silent on stderr.
    auto blocked =
        isolated.run({"brindleaf", "--dump-status"}, {"XDG_CONFIG_HOME=" + (isolated.config() / "blocked").string()});
    EXPECT_EQ(blocked.exitStatus, 0);
    EXPECT_EQ(blocked.standardOutput, "complete\nactive=0\n");
    EXPECT_EQ(blocked.standardError, "");
}

TEST(BrindleafBinary, AnAgentNeverInstalledOrNeverRunHasNoErrorsInTheDump) {
    IsolatedHome isolated;
    // Keys appear sorted in the JSON dump, which is why "errorCount" precedes "errors" and "name"
    // comes last in this fragment.
    const std::string quietCodex = R"("errorCount":0,"errors":[],"ignoredStaleSessions":0,"name":"Codex")";
    auto none = isolated.run({"brindleaf", "--dump-status-json"});
    EXPECT_EQ(none.exitStatus, 0);
    EXPECT_THAT(none.standardOutput, HasSubstr(quietCodex));
    EXPECT_THAT(none.standardOutput, Not(HasSubstr("not found")));

    // Installed but never run: no database yet, still nothing wrong.
    std::filesystem::create_directories(isolated.home() / ".codex");
    // An empty .codex folder stands for an agent that is installed but has never run and so has no
    // database yet.
    auto installed = isolated.run({"brindleaf", "--dump-status-json"});
    EXPECT_THAT(installed.standardOutput, HasSubstr(quietCodex));
    EXPECT_THAT(installed.standardOutput, Not(HasSubstr("not found")));
}

TEST(BrindleafBinary, SelfTestMigratesAndLeavesNoSuiteBehind) {
    IsolatedHome isolated;
    // The self-test prints the migrated provider IDs separated by commas.
    auto run = isolated.run({"brindleaf", "--self-test-settings-migration"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, "claude,codex,hermes\n");
    EXPECT_EQ(run.standardError, "");
    // Any .json file left here would be a suite that the self-test failed to remove; the lock file
    // is allowed to stay.
    for (const auto& name : isolated.settingsFiles()) {
        EXPECT_EQ(name.find(".json"), std::string::npos) << "left behind: " << name;
    }

    // When the settings folder cannot be created the self-test says so and still succeeds.
    writeFile(isolated.config() / "blocked", "a file, not a folder");
    // The blocked settings folder is reported on standard output as "failed" while the exit status
    // stays 0.
    auto blocked = isolated.run({"brindleaf", "--self-test-settings-migration"},
                                {"XDG_CONFIG_HOME=" + (isolated.config() / "blocked").string()});
    EXPECT_EQ(blocked.exitStatus, 0);
    EXPECT_EQ(blocked.standardOutput, "failed\n");
    EXPECT_EQ(blocked.standardError, "");
}

// Another process stopped while it holds the settings lock does not stop the
// headless modes: they finish with the settings kept in memory, and the suite
// is written by the first run after it let go.
TEST(BrindleafBinary, HeadlessModesFinishWhileAnotherProcessHoldsTheSettingsLock) {
    IsolatedHome isolated;
    std::filesystem::create_directories(isolated.settingsFolder());
    // The lock is held by a separate process, so the program's attempt to lock it really contends
    // with another holder.
    LockHolder holder(isolated.settingsFolder() / ".defaults.lock");
    ASSERT_TRUE(holder.waitUntilHeld()) << "the other process never took the lock";

    auto dump = isolated.run({"brindleaf", "--dump-status"});
    auto selfTest = isolated.run({"brindleaf", "--self-test-settings-migration"});
    // Checked after both runs: had either run waited for the lock, the holder would have given up
    // by now and holds() would be false.
    ASSERT_TRUE(holder.holds()) << "a run waited until the holder gave up after " << LockHolder::giveUpSeconds << " s";
    EXPECT_EQ(dump.exitStatus, 0);
    EXPECT_EQ(dump.standardOutput, "complete\nactive=0\n");
    EXPECT_EQ(selfTest.exitStatus, 0);
    EXPECT_EQ(selfTest.standardOutput, "claude,codex,hermes\n");
    // Only the lock file exists, which shows that neither run wrote the suite while the lock was
    // taken.
    EXPECT_THAT(isolated.settingsFiles(), ElementsAre(".defaults.lock"));

    ASSERT_TRUE(holder.release()) << "the other process did not let go";
    // The first run after the release writes the suite.
    EXPECT_EQ(isolated.run({"brindleaf", "--dump-status"}).standardOutput, "complete\nactive=0\n");
    EXPECT_THAT(isolated.settingsFiles(), ElementsAre(".defaults.lock", "com.quorvale.Brindleaf.json"));
}

TEST(BrindleafBinary, ArgumentsAreMatchedWholeAndInOrder) {
    IsolatedHome isolated;
    // Both dumps named: only the text dump runs.
    auto both = isolated.run({"brindleaf", "--dump-status-json", "--dump-status"});
    EXPECT_EQ(both.exitStatus, 0);
    EXPECT_EQ(both.standardOutput, "complete\nactive=0\n");

    // The self-test wins over the text dump even though it is named second.
    auto selfTestFirst = isolated.run({"brindleaf", "--dump-status", "--self-test-settings-migration"});
    EXPECT_EQ(selfTestFirst.standardOutput, "claude,codex,hermes\n");

    // The status line runs only when no other mode is named.
    auto dumpBeforeWatch = isolated.run({"brindleaf", "--watch=text", "--dump-status"});
    EXPECT_EQ(dumpBeforeWatch.exitStatus, 0);
    EXPECT_EQ(dumpBeforeWatch.standardOutput, "complete\nactive=0\n");

    // Argument 0 is looked at like every other argument.
    auto asArgumentZero = isolated.run({"--dump-status"});
    EXPECT_EQ(asArgumentZero.exitStatus, 0);
    EXPECT_EQ(asArgumentZero.standardOutput, "complete\nactive=0\n");

    // Near misses, such as a value suffix, extra letters, a different case or a single dash, must
    // neither print output nor exit with 0.
    for (const char* near : {"--dump-status=1", "--dump-statusx", "--DUMP-STATUS", "-dump-status"}) {
        auto run = isolated.run({"brindleaf", near});
        EXPECT_EQ(run.standardOutput, "") << near << " must not run a headless mode";
        EXPECT_NE(run.exitStatus, 0) << near;
    }
}

TEST(BrindleafBinary, AgentSessionsPrintOneLineEachWithElevenTabs) {
    IsolatedHome isolated;
    const std::string cwdA = (isolated.home() / "src" / "alpha").string();
    const std::string cwdB = (isolated.home() / "src" / "beta").string();
    // The first session waits on a Task launch, which adds a sub-agent line; the second waits on
    // an ordinary Bash call.
    isolated.writeClaudeTranscript("-src-alpha", "11111111-aaaa-4aaa-8aaa-111111111111", cwdA, "Alpha build",
                                   "general-purpose");
    isolated.writeClaudeTranscript("-src-beta", "22222222-bbbb-4bbb-8bbb-222222222222", cwdB, "Beta tests");

    auto run = isolated.run({"brindleaf", "--dump-status"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardError, "");
    auto output = lines(run.standardOutput);
    // The output is a state line, then "active=N", then one line per session, so at least two
    // lines are expected.
    ASSERT_GE(output.size(), 2u) << run.standardOutput;
    EXPECT_EQ(output[0], "inProgress");
    // N must equal the number of session lines; with two sessions and one sub-agent that is 5 - 2
    // = 3.
    ASSERT_EQ(output[1], "active=" + std::to_string(output.size() - 2)) << run.standardOutput;
    // Two sessions and the first one's sub-agent.
    ASSERT_EQ(output.size(), 5u) << run.standardOutput;
    bool sawSubagent = false;
    for (std::size_t i = 2; i < output.size(); ++i) {
        const auto& line = output[i];
        // Eleven tabs means exactly twelve fields, so any field containing a tab would break this
        // count.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 11) << line;
        EXPECT_EQ(line.rfind("Claude Code\t", 0), 0u) << line;
        if (line.find("\tsubagent\t") != std::string::npos) {
            sawSubagent = true;
            // Field 4 is the role alone; field 7 the parent's title.
            EXPECT_THAT(line, HasSubstr("\tgeneral-purpose\tExplore the code\t" + cwdA + "\tAlpha build\t"));
        }
    }
    EXPECT_TRUE(sawSubagent) << run.standardOutput;
    EXPECT_THAT(run.standardOutput, HasSubstr("\tBeta tests\t" + cwdB + "\t"));
    EXPECT_THAT(run.standardOutput, HasSubstr("\tclaude-opus-4-1\t"));
}

TEST(BrindleafBinary, OnlyEnabledProvidersAreScanned) {
    IsolatedHome isolated;
    isolated.writeClaudeTranscript("-src-alpha", "33333333-aaaa-4aaa-8aaa-333333333333",
                                   (isolated.home() / "src" / "alpha").string(), "Alpha");
    // The settings enable only codex, so the Claude transcript written above must be ignored.
    writeFile(isolated.settingsFolder() / "com.quorvale.Brindleaf.json",
              R"({"enabledProviderIDs": ["codex"], "knownLiveProviderIDs": ["claude", "codex", "hermes"]})");
    auto run = isolated.run({"brindleaf", "--dump-status"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardOutput, "complete\nactive=0\n");
    EXPECT_EQ(run.standardError, "");
}

// Without a headless mode the first argument that decides wins: the usage, the
// version, or the refusal of an unknown option; else the tray application
// starts, which here (no display) says so and fails.
TEST(BrindleafBinary, CommandLineAnswersBeforeAnythingStarts) {
    IsolatedHome isolated;
    // refused means an unknown option and refusedFormat a bad --watch value; both exit with status
    // 2. started means the tray application was reached, which fails without a display.
    enum class Outcome { usage, version, refused, refusedFormat, started };
    struct Row {
        std::vector<std::string> arguments;
        Outcome outcome;
        // Only the refused rows fill this in, with the exact argument the error message must name.
        std::string refused = {};
    } rows[] = {
        {{"--help"}, Outcome::usage},
        {{"-h"}, Outcome::usage},
        {{"--show-popover", "-platform", "offscreen", "--help", "--foo"}, Outcome::usage},
        {{"--version"}, Outcome::version},
        {{"-style", "fusion", "--version"}, Outcome::version},
        {{"--foo"}, Outcome::refused, "--foo"},
        {{"-x"}, Outcome::refused, "-x"},
        {{"-"}, Outcome::refused, "-"},
        {{"--help=1"}, Outcome::refused, "--help=1"},
        {{"--show-popover=1"}, Outcome::refused, "--show-popover=1"},
        {{"--show-glance", "--foo", "--help"}, Outcome::refused, "--foo"},
        {{"-style", "fusion", "--bogus"}, Outcome::refused, "--bogus"},
        // Beside a mode too, before the mode runs.
        {{"--dump-status", "--bogus"}, Outcome::refused, "--bogus"},
        {{"--bogus", "--self-test-settings-migration"}, Outcome::refused, "--bogus"},
        {{"--help", "--fetch-cloud-status-json", "-stylesheet=x.qss", "-y"}, Outcome::refused, "-y"},
        // --watch takes json or text, and nothing else, before anything runs.
        {{"--watch=foo"}, Outcome::refusedFormat, "--watch=foo"},
        {{"--watch="}, Outcome::refusedFormat, "--watch="},
        {{"--watch=JSON", "--help"}, Outcome::refusedFormat, "--watch=JSON"},
        {{"--dump-status", "--watch=text "}, Outcome::refusedFormat, "--watch=text "},
        {{"--watchful"}, Outcome::refused, "--watchful"},
        {{"-platform"}, Outcome::started},
        {{"-platform", "xcb", "-display", ":9", "-reverse"}, Outcome::started},
        {{"--platform", "xcb", "-style=fusion", "-qwindowtitle", "--foo"}, Outcome::started},
        {{"-stylesheet=x.qss", "--stylesheet", "y.qss"}, Outcome::started},
        {{"--show-settingsX=about", "--sample-data", "word"}, Outcome::started},
    };
    // Fragments of the help text, each of which must appear somewhere in standard output.
    const std::string usageLines[] = {"Usage: brindleaf",
                                      "  --dump-status-json ",
                                      "  --fetch-cloud-status-json ",
                                      "  --watch[=FORMAT] ",
                                      "  --show-settings[=PANE] ",
                                      "general, agents, machines, iCloud (the Sync tab), diagnostics, about\n",
                                      "  --check-for-updates ",
                                      "  --sample-data ",
                                      "  -h, --help ",
                                      "  --version "};
    for (const auto& row : rows) {
        std::vector<std::string> arguments = {"brindleaf"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        // Labels any failure with the row's arguments, since every row shares the same assertions.
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        auto run = isolated.run(arguments);
        switch (row.outcome) {
        case Outcome::usage:
            EXPECT_EQ(run.exitStatus, 0);
            for (const auto& line : usageLines) EXPECT_THAT(run.standardOutput, HasSubstr(line));
            EXPECT_EQ(run.standardError, "");
            break;
        case Outcome::version:
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(run.standardOutput, "brindleaf " + std::string(brindleaf::BuildInfo::version()) + "\n");
            EXPECT_EQ(run.standardError, "");
            break;
        // The message names the first unknown argument. Compare "--show-glance --foo --help",
        // which is refused, with "--show-popover ... --help --foo", which prints the usage: the
        // argument that decides first wins.
        case Outcome::refused:
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.standardOutput, "");
            EXPECT_EQ(run.standardError, "brindleaf: unknown option " + row.refused + " (see brindleaf --help)\n");
            break;
        case Outcome::refusedFormat:
            EXPECT_EQ(run.exitStatus, 2);
            EXPECT_EQ(run.standardOutput, "");
            // Matched exactly, so "--watch=text " with its trailing space is rejected just as
            // "--watch=JSON" is.
            EXPECT_EQ(run.standardError,
                      "brindleaf: unknown format " + row.refused + " (json, text or sessions; see brindleaf --help)\n");
            break;
        case Outcome::started:
            // These rows reach the graphical start-up, which fails with status 1 because the
            // environment built above contains no display.
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_THAT(run.standardError, HasSubstr("no display found"));
            break;
        }
    }
    // Nothing was started that reads or writes the settings.
    EXPECT_THAT(isolated.settingsFiles(), ::testing::IsEmpty());
    // A headless mode is looked for first: the usage and the version beside
    // it, Qt's options and launch flags leave it to run.
    auto headless = isolated.run(
        {"brindleaf", "--help", "-style", "fusion", "--self-test-settings-migration", "--version", "--show-glance"});
    EXPECT_EQ(headless.exitStatus, 0);
    EXPECT_EQ(headless.standardOutput, "claude,codex,hermes\n");
    EXPECT_EQ(headless.standardError, "");
}
