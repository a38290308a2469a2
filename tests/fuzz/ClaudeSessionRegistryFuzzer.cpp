// A Claude Code session registry file: an entry or nothing, and an entry
// always holds what the type promises.
#include "providers/claude/ClaudeSessionRegistryEntry.hpp"
#include "tests/fuzz/FuzzInput.hpp"

#include <climits>

using namespace brindleaf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entry = ClaudeSessionRegistryEntry::parse(fuzz::text(data, size));
    if (!entry) return 0;
    if (entry->pid < 1 || entry->pid > INT32_MAX) fuzz::fail("a pid out of range");
    if (entry->sessionID.empty()) fuzz::fail("an empty session id");
    if (entry->cwd && entry->cwd->empty()) fuzz::fail("an empty cwd kept");
    if (entry->waitingFor && entry->waitingFor->empty()) fuzz::fail("an empty waitingFor kept");
    return 0;
}
