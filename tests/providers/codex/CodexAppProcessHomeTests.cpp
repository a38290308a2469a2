// Which Codex app processes belong to a home: one that names a rollout of
// another home is that home's, even for a thread of the same id.
#include "providers/codex/CodexStatusProvider.hpp"
#include "tests/providers/codex/CodexFixtures.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;
using namespace brindleaf::testing;
using Kind = CodexStatusProvider::CandidateDecision::Kind;

TEST(CodexAppProcessHome, AProcessNamingAnotherHomesRolloutIsNotThisHomes) {
    TempDir root;
    // The two homes differ only in their parent folder. The link gives a second path to the first
    // home.
    const std::filesystem::path home = root / "a" / ".codex";
    const std::filesystem::path other = root / "b" / ".codex";
    const std::filesystem::path link = root / "home-link";
    std::filesystem::create_directories(home / "sessions");
    std::filesystem::create_symlink(home, link);
    // Configured through the link: Codex may name the rollouts either way.
    CodexStatusProvider provider{CodexProviderConfig::standard(link.string(), std::nullopt), noProcesses(),
                                 std::make_shared<NoopCodexOfficialStatusProbe>()};
    const Date now = currentDate();
    const std::string thread = "019b48a8-752c-75bf-8fea-adc4dc20b7ac";
    const std::string rollout = (home / "sessions" / "r.jsonl").string();
    // A started turn followed by a function call without output makes the thread active, so decide
    // returns a session in every case.
    writeFile(rollout, rollout::turnStarted() + "\n" + rollout::functionCall("c1") + "\n");
    CodexCandidate candidate = brindleaf::testing::candidate(thread, {"recent_thread"}, now);
    candidate.rolloutPath = rollout;

    // Starts /bin/sh with argv[0] set to a codex-app-server path under the given home. With "-c",
    // "app-server" becomes the script's $0, so the conversation and rollout words stay in the
    // process's argument list while it sleeps.
    const auto appServer = [&](const std::filesystem::path& at, const std::string& rolloutWords) {
        const std::string program = (at / "plugins" / "codex-app-server").string();
        auto process =
            std::make_unique<ChildProcess>("/bin/sh",
                                           std::vector<std::string>{program, "-c", "sleep 30; :", "app-server",
                                                                    "--conversation", thread, rolloutWords},
                                           root.path());
        // The process must have run exec before its arguments can be read back.
        if (!waitForExec(process->pid(), program)) throw std::runtime_error("the app server stand-in never ran");
        return process;
    };
    const auto mine = appServer(home, "--rollout " + rollout);
    const auto others = appServer(other, "--rollout " + (other / "sessions" / "r.jsonl").string());
    // This home's path with "-old" appended still begins like this home's path, and uses the
    // "--rollout=" form; the test expects it not to count as this home's.
    const auto neighbours = appServer(home, "--rollout=" + root.path().string() + "/a/.codex-old/sessions/r.jsonl");
    const auto throughLink = appServer(home, "--rollout " + (link / "sessions" / "r.jsonl").string());

    struct Case {
        const char* what;
        std::vector<int64_t> running;
        std::optional<int64_t> shownPID; // none: no app process of this home at all
    } cases[] = {
        {"this home's process", {mine->pid()}, mine->pid()},
        {"another home's, for a thread of the same id", {others->pid()}, std::nullopt},
        {"both: only this home's counts", {others->pid(), mine->pid()}, mine->pid()},
        {"a home whose name only begins like this one's", {neighbours->pid()}, std::nullopt},
        {"this home named through its link", {throughLink->pid()}, throughLink->pid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the PIDs listed in c.running are offered as process samples.
        const auto decision = provider.decide(candidate, now, samplesOf(c.running), {});
        ASSERT_EQ(decision.kind, Kind::active) << "the rollout's pending call should show the thread";
        const auto& usage = decision.session->resourceUsage;
        if (!c.shownPID) {
            EXPECT_FALSE(usage) << "usage of pid " << (usage ? usage->pid : 0);
            continue;
        }
        ASSERT_TRUE(usage);
        EXPECT_EQ(usage->pid, *c.shownPID);
        // When another home's process is also running, only this home's process is counted.
        EXPECT_EQ(usage->processCount, 1);
    }
}
