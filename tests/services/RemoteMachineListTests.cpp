/*
 * Checks how the list of remote machines is decoded from stored settings and written back. The
 * first test feeds one mixed list and expects the two usable entries kept and every other entry
 * refused, each with its own reason and in input order. It also covers a stored value that is not
 * a list and a value that is absent. The second test writes machines through a settings suite on
 * disk, reopens it and expects the same machines back.
 */
#include "services/RemoteMachineList.hpp"

#include "platform/DefaultsJSON.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

namespace brindleaf {
namespace {

// Wraps the JSON text under a "list" key so it parses as a whole settings document, then hands
// back just that value.
DefaultsValue storedList(const std::string& json) {
    auto document = DefaultsJSON::read("{\"list\":" + json + "}");
    EXPECT_TRUE(document) << json;
    return document->values.at("list");
}

// Order matters here: the two kept entries come first, and refusals are matched by index (i - 2),
// so refusals must follow the input order.
TEST(RemoteMachineList, KeepsUsableEntriesAndRefusesEachBadOneWithItsReason) {
    struct Case {
        std::string entry;
        std::string reason; // empty: kept
    };
    // "LAB" is refused as a duplicate of "lab", so names clash regardless of case; "codex" is
    // refused as an agent's name.
    const std::vector<Case> cases = {
        {R"({"name":"lab","destination":"me@lab.example"})", ""},
        {R"({"name":"box","command":["podman","exec","-i","box"],"program":"~/.local/bin/brindleaf","enabled":false})",
         ""},
        {R"({"name":"-oProxyCommand=x","destination":"lab"})", "the name begins with \"-\""},
        {R"({"name":"far","destination":"-oProxyCommand=touch /tmp/x"})", "the destination begins with \"-\""},
        {R"({"name":"far","destination":"lab extra"})", "the destination holds white space"},
        {"{\"name\":\"a\\u0007b\",\"destination\":\"lab\"}", "the name holds control characters"},
        {R"({"name":"far","destination":"lab","command":["sh"]})", "either an ssh destination or a command"},
        {R"({"name":"far"})", "either an ssh destination or a command"},
        {R"({"name":"far","command":"podman exec -i box"})", "the command is not a list of words"},
        {R"({"name":"far","destination":"lab","enabled":"yes"})", "\"enabled\" is not true or false"},
        {R"({"name":"far","destination":"lab","program":"brindleaf; rm -rf ~"})", "without white space or shell"},
        {R"({"name":"LAB","destination":"other"})", "another machine has that name"},
        {R"({"name":"codex","destination":"other"})", "the name is an agent's (Codex)"},
        {R"("lab")", "the entry is not an object"},
    };
    // Joins the entries into one JSON array; once "[" holds more than one character, a comma goes
    // before each further entry.
    std::string list = "[";
    for (const auto& c : cases) list += (list.size() > 1 ? "," : "") + c.entry;
    list += "]";
    const auto loaded = RemoteMachineList::decode(storedList(list));

    ASSERT_EQ(loaded.machines.size(), 2u);
    EXPECT_EQ(loaded.machines[0], (RemoteMachine{.name = "lab", .destination = "me@lab.example"}));
    EXPECT_EQ(loaded.machines[1].command, (std::vector<std::string>{"podman", "exec", "-i", "box"}));
    EXPECT_EQ(loaded.machines[1].program, "~/.local/bin/brindleaf");
    EXPECT_FALSE(loaded.machines[1].enabled);
    // Fourteen cases, two kept, so twelve refusals.
    ASSERT_EQ(loaded.refused.size(), cases.size() - 2);
    // Reasons are matched as substrings, so each case need only give a telling fragment of the
    // full message.
    for (std::size_t i = 2; i < cases.size(); ++i)
        EXPECT_NE(loaded.refused[i - 2].reason.find(cases[i].reason), std::string::npos)
            << cases[i].entry << " → " << loaded.refused[i - 2].reason;
    // Even a refused entry is expected to carry its parsed name.
    EXPECT_EQ(loaded.refused[0].machine.name, "-oProxyCommand=x") << "a refused entry keeps its name for the listing";

    // A stored value that is not an array is refused as a whole with exactly this reason, and
    // nothing is kept.
    EXPECT_EQ(RemoteMachineList::decode(storedList(R"({"name":"lab"})")).refused.at(0).reason,
              "the list of machines is not a list");
    // No stored value at all decodes to an empty result, with no refusals.
    EXPECT_EQ(RemoteMachineList::decode(std::nullopt), RemoteMachineList::Loaded{});
}

// The suite is reopened from the same folder, so the read comes from the file on disk and not from
// memory.
TEST(RemoteMachineList, WhatIsWrittenToTheSuiteReadsBackTheSame) {
    testing::TempDir dir;
    auto defaults = UserDefaults::open("remote.list.test", dir.path());
    ASSERT_TRUE(defaults);
    const std::vector<RemoteMachine> machines = {
        {.name = "lab", .destination = "lab"},
        {.name = "box",
         .command = {"env", "HOME=/home/me box", "sh", "-c", "exec \"$@\"", "sh"},
         .program = "/opt/brindleaf/bin/brindleaf",
         .enabled = false},
    };
    ASSERT_TRUE(RemoteMachineList::write(*defaults, machines));
    auto reopened = UserDefaults::open("remote.list.test", dir.path());
    EXPECT_EQ(RemoteMachineList::read(*reopened).machines, machines);
    EXPECT_TRUE(RemoteMachineList::read(*reopened).refused.empty());
    // The list is stored under the key "remoteMachines.v1" in the suite's file.
    EXPECT_NE(testing::readFile(reopened->filePath()).find("\"remoteMachines.v1\""), std::string::npos);
}

} // namespace
} // namespace brindleaf
