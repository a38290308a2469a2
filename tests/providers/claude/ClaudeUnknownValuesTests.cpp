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

// What was noted after the first `known` entries (other tests of the
// process may have noted values of their own before).
std::vector<std::string> notedSince(std::size_t known) {
    std::vector<std::string> lines;
    const auto entries = UnknownAgentValues::shared().entries();
    for (std::size_t i = known; i < entries.size(); ++i) lines.push_back(UnknownAgentValues::describe(entries[i]));
    return lines;
}

} // namespace

TEST(ClaudeUnknownValues, AreReadAsBeforeAndNotedOnceWithTheEnginesVersion) {
    const std::size_t known = UnknownAgentValues::shared().entries().size();
    for (const char* wait : {"permission prompt", "input needed", "dialog open"}) {
        const auto entry = ClaudeSessionRegistryEntry::parse(registryFile("waiting", wait));
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, ClaudeSessionRegistryEntry::Status::waiting);
    }
    for (const char* status : {"busy", "idle"})
        ASSERT_TRUE(ClaudeSessionRegistryEntry::parse(registryFile(status, "")));
    EXPECT_TRUE(notedSince(known).empty()) << notedSince(known).front();

    const auto entry = ClaudeSessionRegistryEntry::parse(registryFile("thinking", "plan review"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->status) << "an unknown status counts as none";
    EXPECT_EQ(entry->waitingFor, "plan review");
    EXPECT_EQ(ClaudeStatusProvider::waitingDetail(entry->waitingFor),
              ClaudeStatusProvider::waitingDetail(std::nullopt));
    ASSERT_TRUE(ClaudeSessionRegistryEntry::parse(registryFile("thinking", "plan review")));
    EXPECT_EQ(notedSince(known),
              (std::vector<std::string>{
                  "Claude Code 2.1.350 wrote a status Brindleaf does not know: 'thinking'",
                  "Claude Code 2.1.350 wrote a reason for a wait Brindleaf does not know: 'plan review'",
              }));
}
