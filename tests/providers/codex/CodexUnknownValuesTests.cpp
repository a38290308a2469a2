// A flag of the daemon and a rollout record type that this version does not
// know: read as before, and noted once (with Codex's version where the
// rollout names it).
#include "core/UnknownAgentValues.hpp"
#include "providers/codex/CodexDaemonProtocol.hpp"
#include "providers/codex/RolloutTailAnalyzer.hpp"
#include "tests/providers/codex/CodexDaemonHome.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;

namespace {

// What was noted after the first `known` entries (other tests of the
// process may have noted values of their own before).
std::vector<std::string> notedSince(std::size_t known) {
    std::vector<std::string> lines;
    const auto entries = UnknownAgentValues::shared().entries();
    for (std::size_t i = known; i < entries.size(); ++i) lines.push_back(UnknownAgentValues::describe(entries[i]));
    return lines;
}

CodexDaemonProtocol::Incoming statusChange(const std::string& flags) {
    return CodexDaemonProtocol::parse(
        R"({"method":"thread/status/changed","params":{"threadId":"t1","status":{"type":"active","activeFlags":[)" +
        flags + "]}}}");
}

} // namespace

TEST(CodexUnknownValues, AreReadAsBeforeAndNotedOnce) {
    const std::size_t known = UnknownAgentValues::shared().entries().size();
    const auto knownFlags = statusChange(R"("waitingOnApproval","waitingOnUserInput")");
    ASSERT_TRUE(knownFlags.status);
    const std::string tail =
        R"({"timestamp":"2026-12-13T06:00:00Z","type":"session_meta","payload":{"id":"r1","cli_version":"0.172.0"}})"
        "\n"
        R"({"timestamp":"2026-12-13T06:00:01Z","type":"turn_context","payload":{"cwd":"/w"}})"
        "\n"
        R"({"timestamp":"2026-12-13T06:00:02Z","type":"event_msg","payload":{"type":"task_started"}})"
        "\n";
    const auto before = RolloutTailAnalyzer::foldTail(tail, std::nullopt);
    EXPECT_TRUE(notedSince(known).empty()) << notedSince(known).front();

    const auto flagged = statusChange(R"("waitingOnApproval","waitingOnNetwork")");
    ASSERT_TRUE(flagged.status);
    EXPECT_EQ(flagged.status->wait, CodexThreadWait::approval) << "the known flag still counts";
    EXPECT_EQ(statusChange(R"("waitingOnNetwork")").status->wait, CodexThreadWait::none);
    const std::string unknownRecord =
        R"({"timestamp":"2026-12-13T06:00:03Z","type":"turn_summary","payload":{"text":"done"}})"
        "\n";
    EXPECT_EQ(RolloutTailAnalyzer::foldTail(tail + unknownRecord, std::nullopt), before);
    const auto lines = notedSince(known);
    ASSERT_EQ(lines.size(), 2u);
    // With the version of a daemon met before in this process, if any.
    EXPECT_TRUE(lines[0].starts_with("Codex ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" sent a daemon flag Brindleaf does not know: 'waitingOnNetwork'")) << lines[0];
    EXPECT_EQ(lines[1], "Codex 0.172.0 wrote a record type Brindleaf does not know: 'turn_summary'");
}

// The daemon names its version in its handshake: a flag it sends that this
// version does not know is listed with it.
TEST(CodexUnknownValues, ADaemonFlagIsListedWithTheVersionOfTheDaemonsHandshake) {
    const std::size_t known = UnknownAgentValues::shared().entries().size();
    const auto handshake = CodexDaemonProtocol::parse(
        R"json({"id":1,"result":{"userAgent":"codex_cli_rs/0.171.0 (Debian 12; x86_64)"}})json");
    EXPECT_EQ(handshake.agentVersion, "0.171.0");
    EXPECT_EQ(CodexDaemonProtocol::parse(R"({"id":1,"result":{"userAgent":"codex"}})").agentVersion, "");

    brindleaf::testing::CodexDaemonHome home;
    brindleaf::testing::TestCodexDaemon::Thread flagged;
    flagged.id = "a";
    flagged.type = "active";
    flagged.flags = {"waitingOnSandbox"};
    flagged.path = "/work/rollouts/a.jsonl";
    home.daemon->setThreads({flagged});
    CodexDaemonStatusProbe probe(home.options(CodexDaemonStatusProbe::Mode::follow));
    ASSERT_TRUE(brindleaf::testing::eventually([&] { return probe.fetchSnapshot(0).size() == 1; }))
        << "the daemon's thread was never read";
    EXPECT_EQ(notedSince(known), (std::vector<std::string>{
                                     "Codex 0.171.0 sent a daemon flag Brindleaf does not know: 'waitingOnSandbox'"}));
}
