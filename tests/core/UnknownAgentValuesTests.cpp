/*
 * Checks UnknownAgentValues in one test: note() records an unknown value per agent and kind,
 * entries() returns what was kept in order of first sight, and describe() turns an entry into a
 * sentence. A captured log counts the notices, pinning deduplication, text cleanup, truncation and
 * the entry bound.
 */
#include "core/UnknownAgentValues.hpp"
#include "tests/support/CapturedLog.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;
using Kind = UnknownAgentValues::Kind;

// Each value counts once per agent and kind (the version it first came with
// stays), with one notice; what is kept is plain text of bounded length, and
// the list stops growing at its bound.
TEST(UnknownAgentValues, EachValueIsLoggedAndListedOnceAsPlainBoundedText) {
    brindleaf::testing::CapturedLog log;
    UnknownAgentValues values;
    values.note("Claude Code", "2.1.350", Kind::status, "foo");
    // Same agent, kind and value as the line above with a newer version, so no new entry is made
    // and entry 0 keeps 2.1.350.
    values.note("Claude Code", "2.1.351", Kind::status, "foo");
    values.note("Claude Code", "2.1.350", Kind::waitingFor, "foo"); // another kind
    values.note("Codex", "", Kind::status, "foo");                  // another agent
    values.note("Codex", "", Kind::daemonFlag, "line\nbreak\x1b[31m");
    values.note("Codex", "0.172.0", Kind::recordType, std::string(200, 'x'));
    const auto entries = values.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(UnknownAgentValues::describe(entries[0]),
              "Claude Code 2.1.350 wrote a status Brindleaf does not know: 'foo'");
    EXPECT_EQ(UnknownAgentValues::describe(entries[1]),
              "Claude Code 2.1.350 wrote a reason for a wait Brindleaf does not know: 'foo'");
    // With an empty version the description leaves the version out.
    EXPECT_EQ(UnknownAgentValues::describe(entries[2]), "Codex wrote a status Brindleaf does not know: 'foo'");
    // The newline becomes a space and the escape byte is dropped.
    EXPECT_EQ(UnknownAgentValues::describe(entries[3]),
              "Codex sent a daemon flag Brindleaf does not know: 'line break [31m'");
    EXPECT_EQ(entries[4].value, std::string(UnknownAgentValues::maximumValueBytes, 'x') + "…");
    EXPECT_EQ(UnknownAgentValues::describe(entries[4]).rfind("Codex 0.172.0 wrote a record type", 0), 0u);
    EXPECT_EQ(log->messages().size(), 5u);
    EXPECT_TRUE(log.contains(R"(agent.value.unknown agent="Claude Code" version="2.1.350" kind=status value="foo")"));

    for (std::size_t i = 0; i < 2 * UnknownAgentValues::maximumEntries; ++i)
        values.note("Codex", "", Kind::status, "value " + std::to_string(i));
    EXPECT_EQ(values.entries().size(), UnknownAgentValues::maximumEntries);
    // Notices stop when the list is full, so the count equals maximumEntries and values noted
    // after that get none.
    EXPECT_EQ(log->messages().size(), UnknownAgentValues::maximumEntries);
}
