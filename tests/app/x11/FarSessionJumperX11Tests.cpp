// Going to a far machine's session on a real X server: the far go-to runs
// through the machine's ssh, then the terminal here that holds an ssh to the
// machine comes forward, its tmux pane selected. The "ssh" is a script of the
// test's own folder, first on PATH: it records a go-to, and otherwise stays
// as an open link would.
#include "app/FarSessionJumper.hpp"
#include "platform/BoundedCommand.hpp"
#include "platform/X11WindowActivator.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace brindleaf;
using brindleaf::testing::ChildProcess;
using brindleaf::testing::eventually;
using brindleaf::testing::TempDir;

namespace {

// If the file cannot be opened, nothing is inserted and the result is an empty string.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The suite's setup runs once: one tmux server, two xterms and a fake ssh on PATH serve both
// tests, reached through static members.
class FarSessionJumperX11Tests : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Dropping these keeps the tmux commands and the xterms from taking over a surrounding
        // tmux's variables.
        unsetenv("TMUX");
        unsetenv("TMUX_PANE");
        folder = new TempDir;
        const auto bin = folder->path() / "bin";
        std::filesystem::create_directories(bin);
        const std::string dir = folder->path().string();
        // With any word containing --go-to=, the script writes its arguments one per line to
        // goto.args and exits 0. Otherwise it writes its pid to "$1.part" and renames that to
        // "$1.pid", so a waiter never sees a half-written file. It then sleeps as an open link
        // would. For example, "ssh lab" leaves lab.pid.
        folder->write("bin/ssh", "#!/bin/sh\n"
                                 "for word in \"$@\"; do case \"$word\" in *--go-to=*)\n"
                                 "  printf '%s\\n' \"$@\" > '" +
                                     dir +
                                     "/goto.args'; exit 0;; esac; done\n"
                                     "echo $$ > '" +
                                     dir + "'/\"$1.part\" && mv '" + dir + "'/\"$1.part\" '" + dir +
                                     "'/\"$1.pid\"\n"
                                     "sleep 1000\n");
        // The script needs the owner's execute bit to run as ssh.
        std::filesystem::permissions(bin / "ssh", std::filesystem::perms::owner_all);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        // Putting bin first makes "ssh" resolve to the script for tmux, the xterms and the jumper
        // alike. The old PATH is kept for the teardown.
        setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
        socket = (folder->path() / "tmux.sock").string();
        // The link to lab is a pane of session "work", in a window behind another;
        // the terminal shows another session.
        ASSERT_TRUE(tmux({"-f", "/dev/null", "new-session", "-d", "-s", "work", "-x", "80", "-y", "24", "ssh", "lab"}));
        ASSERT_TRUE(tmux({"new-window", "-t", "work"}));
        ASSERT_TRUE(tmux({"new-session", "-d", "-s", "other"}));
        // These are raw pointers because the members are static; TearDownTestSuite deletes them.
        tmuxXterm = new ChildProcess(
            "/usr/bin/xterm", {"xterm", "-T", "tmux-client", "-e", "tmux", "-S", socket, "attach", "-t", "other"});
        // A plain terminal with an ssh to another machine.
        plainXterm = new ChildProcess("/usr/bin/xterm", {"xterm", "-T", "pi", "-e", "ssh", "pi"});
    }

    static void TearDownTestSuite() {
        // The server is killed first, so the xterm attached to it has its tmux client end before
        // the xterm is deleted.
        tmux({"kill-server"});
        delete plainXterm;
        delete tmuxXterm;
        setenv("PATH", savedPath.c_str(), 1);
        delete folder;
    }

    // Every call is aimed at the test's socket and bounded by BoundedCommand with 10.
    static std::optional<std::string> tmux(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"tmux", "-S", socket});
        return BoundedCommand::run(arguments, 10);
    }
    // Trailing newlines are stripped, so outputs compare as plain ids and names. A missing result
    // gives an empty string.
    static std::string line(std::vector<std::string> arguments) {
        auto text = tmux(std::move(arguments)).value_or("");
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    static std::string clientName() { return line({"list-clients", "-F", "#{client_name}"}); }

    // This polls until the xterm's window appears in the client list. On failure it records a
    // failed expectation and returns 0.
    static uint32_t windowOf(const ChildProcess& xterm) {
        std::optional<X11WindowActivator::OwnedWindow> found;
        EXPECT_TRUE(eventually([&] { return (found = X11WindowActivator().windowOf({xterm.pid()})).has_value(); }))
            << "the xterm's window did not appear in _NET_CLIENT_LIST";
        return found ? found->window : 0;
    }

    // The machine lookup knows only lab and far; any other name is an unknown machine.
    static FarSessionJumper jumper() {
        return FarSessionJumper(std::make_shared<SessionJumper>(), ProcessTable::system(),
                                [](const std::string& name) -> std::optional<RemoteMachine> {
                                    if (name == "lab") return RemoteMachine{.name = "lab", .destination = "lab"};
                                    if (name == "far") return RemoteMachine{.name = "far", .destination = "far"};
                                    return std::nullopt;
                                });
    }

    static inline TempDir* folder = nullptr;
    static inline ChildProcess* tmuxXterm = nullptr;
    static inline ChildProcess* plainXterm = nullptr;
    static inline std::string socket, savedPath;
};

} // namespace

TEST_F(FarSessionJumperX11Tests, RunsTheGoToThereThenBringsTheTerminalWithTheLinkForward) {
    // The pid files show both fake ssh processes are running, so links to lab and pi exist.
    ASSERT_TRUE(eventually([] { return std::filesystem::exists(folder->path() / "lab.pid"); }))
        << "the pane's ssh to lab did not start";
    ASSERT_TRUE(eventually([] { return std::filesystem::exists(folder->path() / "pi.pid"); }))
        << "the plain xterm's ssh to pi did not start";
    const uint32_t client = windowOf(*tmuxXterm);
    const uint32_t plain = windowOf(*plainXterm);
    ASSERT_TRUE(eventually([] { return !clientName().empty(); })) << "the tmux client did not attach";
    // The link pane's id is read from window 0 of "work" before the jump, to compare with the
    // client's pane afterwards.
    const std::string linkPane = line({"list-panes", "-t", "work:0", "-F", "#{pane_id}"});
    // Activating the plain xterm first means the tmux client's window becoming active can only
    // come from the jump.
    X11WindowActivator().activate(plain);
    ASSERT_TRUE(eventually([&] { return X11WindowActivator().activeWindow() == plain; }))
        << "openbox did not activate the other window";

    const auto far = jumper();
    EXPECT_EQ(far.check("lab", "s-1"), (SessionJumpCheck{true, ""}));
    ASSERT_TRUE(far.goTo("lab", "s-1"));
    EXPECT_TRUE(eventually([&] { return X11WindowActivator().activeWindow() == client; }));
    // The attached client now shows the link pane, so the jump switched its session, window and
    // pane.
    EXPECT_EQ(line({"display-message", "-p", "-c", clientName(), "#{pane_id}"}), linkPane);
    // The far go-to went to lab through its ssh, the id one shell-quoted word.
    const std::string args = contents(folder->path() / "goto.args");
    // The destination "lab" must appear as its own argument line. The remote command must carry
    // the id as a single quoted word.
    EXPECT_NE(args.find("\nlab\n"), std::string::npos) << args;
    EXPECT_NE(args.find("'brindleaf' '--go-to=s-1'"), std::string::npos) << args;
}

TEST_F(FarSessionJumperX11Tests, SaysSoWhereNoTerminalHereIsConnectedAndRunsNothing) {
    // Any goto.args left by the earlier test is removed, so the final check shows that no go-to
    // ran here.
    std::filesystem::remove(folder->path() / "goto.args");
    const auto far = jumper();
    // far is a known machine, but no ssh to far runs here, hence noLink. "gone" is unknown, and an
    // id with ";" or a space is refused before anything runs.
    EXPECT_EQ(far.check("far", "s-1"), (SessionJumpCheck{false, FarSessionJumper::noLink}));
    EXPECT_FALSE(far.goTo("far", "s-1"));
    EXPECT_EQ(far.check("gone", "s-1"), (SessionJumpCheck{false, FarSessionJumper::unknownMachine}));
    EXPECT_EQ(far.check("lab", "s-1;reboot"), (SessionJumpCheck{false, FarSessionJumper::badSessionID}));
    EXPECT_FALSE(far.goTo("lab", "s 1"));
    EXPECT_FALSE(std::filesystem::exists(folder->path() / "goto.args"));
}
