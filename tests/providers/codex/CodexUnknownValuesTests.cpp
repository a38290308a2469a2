// A flag of the daemon and a rollout record type that this version does not
// know: read as before, and noted once (with Codex's version where the
// rollout names it).
#include "core/UnknownAgentValues.hpp"
#include "providers/codex/CodexDaemonProtocol.hpp"
#include "providers/codex/RolloutTailAnalyzer.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;

namespace {

std::vector<std::string> noted() {
    std::vector<std::string> lines;
    for (const auto& entry : UnknownAgentValues::shared().entries())
        lines.push_back(UnknownAgentValues::describe(entry));
    return lines;
}

CodexDaemonProtocol::Incoming statusChange(const std::string& flags) {
    return CodexDaemonProtocol::parse(
        R"({"method":"thread/status/changed","params":{"threadId":"t1","status":{"type":"active","activeFlags":[)" +
        flags + "]}}}");
}

} // namespace

TEST(CodexUnknownValues, AreReadAsBeforeAndNotedOnce) {
    auto known = statusChange(R"("waitingOnApproval","waitingOnUserInput")");
    ASSERT_TRUE(known.status);
    const std::string tail =
        R"({"timestamp":"2026-12-13T06:00:00Z","type":"session_meta","payload":{"id":"r1","cli_version":"0.172.0"}})"
        "\n"
        R"({"timestamp":"2026-12-13T06:00:01Z","type":"turn_context","payload":{"cwd":"/w"}})"
        "\n"
        R"({"timestamp":"2026-12-13T06:00:02Z","type":"event_msg","payload":{"type":"task_started"}})"
        "\n";
    const auto before = RolloutTailAnalyzer::foldTail(tail, std::nullopt);
    EXPECT_TRUE(noted().empty()) << noted().front();

    const auto flagged = statusChange(R"("waitingOnApproval","waitingOnNetwork")");
    ASSERT_TRUE(flagged.status);
    EXPECT_EQ(flagged.status->wait, CodexThreadWait::approval) << "the known flag still counts";
    EXPECT_EQ(statusChange(R"("waitingOnNetwork")").status->wait, CodexThreadWait::none);
    const std::string unknownRecord =
        R"({"timestamp":"2026-12-13T06:00:03Z","type":"turn_summary","payload":{"text":"done"}})"
        "\n";
    EXPECT_EQ(RolloutTailAnalyzer::foldTail(tail + unknownRecord, std::nullopt), before);
    EXPECT_EQ(noted(), (std::vector<std::string>{
                           "Codex sent a daemon flag Brindleaf does not know: 'waitingOnNetwork'",
                           "Codex 0.172.0 wrote a record type Brindleaf does not know: 'turn_summary'",
                       }));
}
