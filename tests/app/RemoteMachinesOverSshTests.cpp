// Far machines through a real OpenSSH server that each test starts
// (FarMachineRig): the near program reads its ssh settings from its user's
// ~/.ssh/config; the far program is the built one, in a far home where a
// Claude Code engine runs.
#include "tests/support/BuildDirectory.hpp"
#include "tests/support/FarMachineRig.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>

using namespace brindleaf::testing;

using Clock = std::chrono::steady_clock;

namespace {

// The id of the rig's one far session; the dump below expects it under both machines that reach
// that session.
const std::string sessionID = FarMachineRig::sessionID;

std::filesystem::path program() { return buildDirectory() / "app" / "brindleaf"; }

// True when a --watch line's text is exactly `text` and its tooltip contains `tooltipPart`; a
// missing field reads as empty, so such a line never matches.
bool says(const nlohmann::json& line, const std::string& text, const std::string& tooltipPart) {
    return line.value("text", "") == text && line.value("tooltip", "").find(tooltipPart) != std::string::npos;
}

TEST(RemoteMachinesOverSsh, WatchShowsTheFarSessionItsChangeTheLinkDroppedAndBackAndLeavesNoChild) {
    FarMachineRig rig(program());
    rig.startEngine("busy");
    // One machine, reached by ssh to the host "lab", whose far program is the built one.
    rig.setMachines({{{"name", "lab"}, {"destination", "lab"}, {"program", rig.farProgram().string()}}});
    NearWatch watch(rig);

    // lineWhere reads watch lines until one satisfies the predicate or the bound runs out, and
    // gives back whether one did and the last line it read.
    auto [connected, line] =
        watch.lineWhere([](const auto& l) { return says(l, "1 working", "Claude Code on lab: "); }, 30);
    ASSERT_TRUE(connected) << "the far session never showed as working on lab; last line " << line.dump()
                           << "; near errors: " << readFile(rig.path("watch.stderr"));

    // Only the far engine's status changes; the near watch must learn of it through the open ssh
    // link.
    rig.setStatus("waiting");
    std::tie(connected, line) =
        watch.lineWhere([](const auto& l) { return says(l, "1 waiting", "Claude Code on lab: "); }, 20);
    ASSERT_TRUE(connected) << "the far change never showed; last line " << line.dump();

    // The link drops: the far program is killed, ssh ends.
    const pid_t far = std::atoi(readFile(rig.path("far.pid")).c_str());
    // SIGKILL leaves the far program no chance to end its stream cleanly, so the near side sees
    // only the link ending.
    ASSERT_GT(far, 0) << "the far program wrote no pid";
    ::kill(far, SIGKILL);
    std::tie(connected, line) = watch.lineWhere(
        [](const auto& l) {
            // A dropped link shows as unknown with "not reachable since" in the tooltip, never as
            // idle or still waiting.
            return l.value("class", "") == "unknown" && says(l, "unknown", "lab: not reachable since ");
        },
        20);
    ASSERT_TRUE(connected) << "the dropped link did not show as not reachable (never idle, never waiting); last line "
                           << line.dump();

    // And back, by itself, after its pause.
    std::tie(connected, line) =
        watch.lineWhere([](const auto& l) { return says(l, "1 waiting", "Claude Code on lab: "); }, 20);
    // Nothing in the test restores the link; the watch reconnects on its own, and the engine still
    // waits, so "1 waiting" returns.
    ASSERT_TRUE(connected) << "the link did not come back; last line " << line.dump();

    EXPECT_EQ(watch.terminate(), 0);
    // Checked after terminate so that a lingering ssh child or far program shows up here.
    EXPECT_TRUE(rig.nothingLeft()) << "an ssh child or the far program outlived --watch";
}

TEST(RemoteMachinesOverSsh, DumpListsEachMachinesSessionsOrItsFaultInWordsAndLeavesNoChild) {
    FarMachineRig rig(program());
    rig.startEngine("waiting");
    const std::string program = rig.farProgram().string();
    const std::string touched = rig.path("proxy-ran").string();
    // Each entry fails, or works, in its own way: by ssh, by a container-style command, an unknown
    // host, a missing program, garbage output, an old program, an option-like destination, and a
    // disabled entry.
    rig.setMachines({
        {{"name", "lab"}, {"destination", "lab"}, {"program", program}},
        // The container form: a command that needs no engine, then the program and its flag.
        {{"name", "box"}, {"command", {"env", "BOX=1", "sh", "-c", "exec \"$@\"", "sh"}}, {"program", program}},
        {{"name", "stranger"}, {"destination", "stranger"}, {"program", program}},
        {{"name", "bare"}, {"destination", "lab"}, {"program", rig.path("nowhere/brindleaf").string()}},
        {{"name", "noisy"}, {"destination", "lab"}, {"program", rig.garbageProgram().string()}},
        {{"name", "old"}, {"destination", "lab"}, {"program", rig.oldProgram().string()}},
        {{"name", "sneaky"}, {"destination", "-oProxyCommand=touch " + touched}},
        {{"name", "off"}, {"destination", "lab"}, {"program", program}, {"enabled", false}},
    });

    const auto startedAt = Clock::now();
    const auto run = rig.runNear("--dump-status-json");
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    // The dump has to give up on slow or failing machines within a bound instead of waiting on
    // them.
    EXPECT_LT(Clock::now() - startedAt, std::chrono::seconds(15)) << "the dump waited past its bound";
    const auto dump = nlohmann::json::parse(run.standardOutput);

    std::map<std::string, nlohmann::json> machines;
    for (const auto& machine : dump.at("machines")) machines[machine.at("name")] = machine;
    // Keyed by name; eight entries give seven because "off" is disabled.
    EXPECT_EQ(machines.size(), 7u) << dump.at("machines").dump() << " (a disabled machine is not listed)";
    EXPECT_EQ(machines["lab"].value("state", ""), "connected");
    EXPECT_EQ(machines["box"].value("state", ""), "connected");
    EXPECT_EQ(machines["stranger"].value("state", ""), "notReachable");
    // ssh's own refusal text is carried into the machine's reason.
    EXPECT_NE(machines["stranger"].value("reason", "").find("Permission denied (publickey)"), std::string::npos)
        << machines["stranger"].dump();
    EXPECT_NE(
        machines["bare"]
            .value("reason", "")
            .find("brindleaf: not found (install it there, or set its path: a non-interactive ssh does not read your "
                  "shell's PATH)"),
        std::string::npos)
        << machines["bare"].dump();
    EXPECT_EQ(machines["noisy"].value("state", ""), "unreadable") << machines["noisy"].dump();
    EXPECT_EQ(machines["old"].value("reason", ""),
              "the Brindleaf there is too old for the sessions stream (update it there)")
        << machines["old"].dump();
    EXPECT_EQ(machines["sneaky"].value("state", ""), "refused");
    EXPECT_NE(machines["sneaky"].value("reason", "").find("begins with \"-\""), std::string::npos);
    // Had "-oProxyCommand=…" reached ssh as an option, the proxy command would have created this
    // file; the refusal must come before ssh runs.
    EXPECT_FALSE(std::filesystem::exists(touched)) << "an option-like destination reached ssh";

    // One far session reached as two machines shows twice, each under its machine, with its own id.
    std::vector<std::string> shown;
    // Only far sessions carry a "machine" field; sorting makes the check independent of dump
    // order.
    for (const auto& session : dump.at("sessions"))
        if (session.contains("machine"))
            shown.push_back(session.at("machine").get<std::string>() + "/" + session.at("id").get<std::string>());
    std::sort(shown.begin(), shown.end());
    // The same session id appears under lab and box, told apart by the machine prefix.
    EXPECT_EQ(shown, (std::vector<std::string>{"box/" + sessionID, "lab/" + sessionID})) << run.standardOutput;
    for (const auto& provider : dump.at("providers"))
        EXPECT_NE(provider.at("name"), "lab") << "a machine is listed among the agents";

    EXPECT_TRUE(rig.nothingLeft()) << "a child of the dump outlived it";

    // The text dump: the far session's line ends with its machine, and a line per machine.
    const auto text = rig.runNear("--dump-status");
    // The text dump is tab-separated: the session's id is a field and its line ends with the
    // machine's name.
    EXPECT_NE(text.standardOutput.find("\t" + sessionID + "\t"), std::string::npos) << text.standardOutput;
    EXPECT_NE(text.standardOutput.find("\tlab\n"), std::string::npos) << text.standardOutput;
    EXPECT_NE(text.standardOutput.find("machine\tstranger\tnotReachable\tstranger: not reachable since "),
              std::string::npos)
        << text.standardOutput;
    // An unreadable machine is reported on standard error rather than as a line of standard
    // output.
    EXPECT_NE(text.standardError.find("brindleaf: noisy: unreadable \u2014 "), std::string::npos) << text.standardError;
    EXPECT_TRUE(rig.nothingLeft()) << "a child of the text dump outlived it";
}

// The dump's state across what its machines are: unknown while one cannot be
// read and nothing works or waits; never for a refused or disabled one, nor
// beside a far session that waits. Every refused entry is listed, one
// without a usable name under its place in the list.
TEST(RemoteMachinesOverSsh, DumpStateIsUnknownOnlyWhileAMachineCannotBeReadAndNothingWorksOrWaits) {
    FarMachineRig rig(program());
    rig.startEngine("waiting");
    // `sh -c 'exec "$@"' sh` makes sh the $0 and execs whatever words follow, here the program and
    // its flag.
    const nlohmann::json container = {"sh", "-c", "exec \"$@\"", "sh"};
    const nlohmann::json gone = {{"name", "gone"}, {"command", container}, {"program", rig.path("no/brindleaf")}};
    const nlohmann::json noisy = {{"name", "noisy"}, {"command", container}, {"program", rig.garbageProgram()}};
    const nlohmann::json box = {{"name", "box"}, {"command", container}, {"program", rig.farProgram()}};
    nlohmann::json offBox = box;
    offBox["enabled"] = false;
    // Six entries, each refused or skipped: an option-like destination, an empty name, an agent's
    // name, a plain string, a disabled box, and a second "box"; the disabled one still holds its
    // name, so the last is a duplicate.
    const nlohmann::json refused = nlohmann::json::array({
        {{"name", "sneaky"}, {"destination", "-oProxyCommand=x"}},
        {{"name", ""}, {"destination", "lab"}},
        {{"name", "Codex"}, {"destination", "lab"}},
        "lab",
        offBox,
        {{"name", "box"}, {"destination", "lab"}},
    });
    struct Case {
        const char* what;
        nlohmann::json machines;
        std::string state;
    } cases[] = {
        {"not reachable", {gone}, "unknown"},
        {"unreadable", {noisy}, "unknown"},
        {"refused and disabled", refused, "complete"},
        {"not reachable beside a wait", {gone, box}, "complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rig.setMachines(c.machines);
        const auto run = rig.runNear("--dump-status-json");
        ASSERT_EQ(run.exitStatus, 0) << run.standardError;
        const auto dump = nlohmann::json::parse(run.standardOutput);
        EXPECT_EQ(dump.at("state"), c.state) << run.standardOutput;
        // The "; the status is unknown" note on standard error appears exactly when the state is
        // unknown.
        EXPECT_EQ(run.standardError.find("; the status is unknown") != std::string::npos, c.state == "unknown")
            << run.standardError;
    }

    rig.setMachines(refused);
    const auto dump = nlohmann::json::parse(rig.runNear("--dump-status-json").standardOutput);
    std::vector<std::string> listed;
    for (const auto& machine : dump.at("machines")) {
        EXPECT_EQ(machine.at("state"), "refused") << machine.dump();
        listed.push_back(machine.at("name").get<std::string>() + ": " + machine.value("reason", ""));
    }
    // Entries without a usable name are listed by their 1-based place ("entry 2", "entry 6"),
    // while "sneaky" keeps its own; the disabled fifth entry is not listed at all.
    EXPECT_EQ(listed, (std::vector<std::string>{"sneaky: the destination begins with \"-\"",
                                                "entry 2: the name is empty", "entry 3: the name is an agent's (Codex)",
                                                "entry 4: the entry is not an object",
                                                "entry 6: another machine has that name"}));
    const auto text = rig.runNear("--dump-status");
    // In the text dump a refused machine's line joins its label and "refused" with a dash before
    // the reason.
    EXPECT_NE(text.standardOutput.find("machine\tentry 3\trefused\tentry 3: refused \u2014 the name is an agent's"),
              std::string::npos)
        << text.standardOutput;
    // Every run of the near program above, looped and single, must have left no child behind.
    EXPECT_TRUE(rig.nothingLeft()) << "a child of the dumps outlived them";
}

} // namespace
