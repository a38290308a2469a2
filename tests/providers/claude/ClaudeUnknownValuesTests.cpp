// A status or a reason for a wait that this version does not know, in an
// engine's registry file: read as before (no status; the wait's generic
// wording), and noted once with the engine's version.
#include "core/UnknownAgentValues.hpp"
#include "providers/claude/ClaudeSessionRegistryEntry.hpp"
#include "providers/claude/ClaudeStatusProvider.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;

namespace {

std::string registryFile(const std::string& status, const std::string& waitingFor) {
    return R"({"pid":4242,"sessionId":"s-1","cwd":"/w","version":"2.1.350","status":")" + status +
           R"(","waitingFor":")" + waitingFor + R"("})";
}

std::vector<std::string> noted() {
    std::vector<std::string> lines;
    for (const auto& entry : UnknownAgentValues::shared().entries())
        lines.push_back(UnknownAgentValues::describe(entry));
    return lines;
}

} // namespace

TEST(ClaudeUnknownValues, AreReadAsBeforeAndNotedOnceWithTheEnginesVersion) {
    for (const char* known : {"permission prompt", "input needed", "dialog open"}) {
        const auto entry = ClaudeSessionRegistryEntry::parse(registryFile("waiting", known));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, ClaudeSessionRegistryEntry::Status::waiting);
    }
    for (const char* known : {"busy", "idle"}) ASSERT_TRUE(ClaudeSessionRegistryEntry::parse(registryFile(known, "")));
    EXPECT_TRUE(noted().empty()) << noted().front();

    const auto entry = ClaudeSessionRegistryEntry::parse(registryFile("thinking", "plan review"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->status) << "an unknown status counts as none";
    EXPECT_EQ(entry->waitingFor, "plan review");
    EXPECT_EQ(ClaudeStatusProvider::waitingDetail(entry->waitingFor),
              ClaudeStatusProvider::waitingDetail(std::nullopt));
    ASSERT_TRUE(ClaudeSessionRegistryEntry::parse(registryFile("thinking", "plan review")));
    EXPECT_EQ(noted(), (std::vector<std::string>{
                           "Claude Code 2.1.350 wrote a status Brindleaf does not know: 'thinking'",
                           "Claude Code 2.1.350 wrote a reason for a wait Brindleaf does not know: 'plan review'",
                       }));
}
