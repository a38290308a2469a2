// Finding a process's tmux pane and the terminal that shows it, with a real
// tmux server on a socket of the test's own folder.
#include "platform/BoundedCommand.hpp"
#include "platform/ProcessLineage.hpp"
#include "platform/TmuxLocator.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace brindleaf;
using brindleaf::testing::ChildProcess;
using brindleaf::testing::eventually;
using brindleaf::testing::TempDir;

namespace {

std::optional<std::string> tmux(const std::string& socket, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"tmux", "-S", socket});
    return BoundedCommand::run(arguments, 10);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) result.push_back(line);
    return result;
}

// The pid a script wrote to its file once it runs.
std::optional<int64_t> pidIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long pid = 0;
    if (!(in >> pid) || pid <= 0) return std::nullopt;
    return pid;
}

// A tmux server on a socket of the test's folder, its one pane running a
// process that writes its pid; its own TMUX_TMPDIR, so that no socket of the
// developer's is looked at.
class PrivateTmux {
public:
    PrivateTmux() : socket_((folder_ / "tmux.sock").string()) {
        ::setenv("TMUX_TMPDIR", folder_.path().c_str(), 1);
        ::setenv("TERM", "xterm", 1);
        ::unsetenv("TMUX");
        ::unsetenv("TMUX_PANE");
        const auto script =
            folder_.write("agent.sh", "echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\"\nexec sleep 1000\n");
        started_ = tmux(socket_, {"-f", "/dev/null", "new-session", "-d", "-s", "agents", "-x", "80", "-y", "24", "sh",
                                  script.string(), (folder_ / "pane.pid").string()})
                       .has_value();
    }
    ~PrivateTmux() { tmux(socket_, {"kill-server"}); }

    bool started() const { return started_; }
    const std::string& socket() const { return socket_; }
    std::optional<int64_t> panePID() const {
        std::optional<int64_t> pid;
        eventually([&] { return (pid = pidIn(folder_ / "pane.pid")).has_value(); });
        return pid;
    }
    // The clients as tmux lists them: "activity name" each.
    std::vector<std::string> clients() const {
        return lines(tmux(socket_, {"list-clients", "-F", "#{client_activity} #{client_name}"}).value_or(""));
    }
    const TempDir& folder() const { return folder_; }

private:
    TempDir folder_;
    std::string socket_;
    bool started_ = false;
};

} // namespace

// A pane is found through the server's socket only while the socket is this
// user's: given to another user, the same server is not asked.
TEST(TmuxLocator, ServerIsAskedOnlyOnASocketOfThisUser) {
    if (::getuid() != 0) GTEST_SKIP() << "only root can give the socket to another user";
    PrivateTmux server;
    ASSERT_TRUE(server.started()) << "tmux did not start";
    const auto pid = server.panePID();
    ASSERT_TRUE(pid) << "the pane's process did not start";
    const ProcessLineage lineage;
    const TmuxLocator locator(lineage);
    const auto pane = locator.paneOf(*pid);
    ASSERT_TRUE(pane) << "the pane of this user's server was not found";
    EXPECT_EQ(pane->socket, server.socket());
    EXPECT_EQ(pane->panePID, *pid);

    ASSERT_EQ(::chown(server.socket().c_str(), 65534, 65534), 0); // "nobody"
    EXPECT_FALSE(locator.paneOf(*pid));
}

// Of two terminals attached to the pane's server, the one used last is the
// one shown: here the one attached later (tmux lists it second).
TEST(TmuxLocator, TheTerminalUsedLastIsTheClientShown) {
    PrivateTmux server;
    ASSERT_TRUE(server.started()) << "tmux did not start";
    const ProcessLineage lineage;
    const TmuxLocator locator(lineage);
    EXPECT_FALSE(locator.latestClient(server.socket())) << "a client without any attached";

    const auto attach = [&] {
        // A terminal of its own (a pseudo-terminal of `script`), drawn into nothing.
        const std::string command =
            "exec script -qec 'tmux -S " + server.socket() + " attach -t agents' /dev/null > /dev/null 2>&1";
        return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"sh", "-c", command});
    };
    const auto first = attach();
    ASSERT_TRUE(eventually([&] { return server.clients().size() == 1; })) << "the first terminal did not attach";
    const std::string firstLine = server.clients().front();
    // Activity is counted in whole seconds: the second attaches a second later.
    const long long firstActivity = std::stoll(firstLine);
    ASSERT_TRUE(eventually([&] { return std::time(nullptr) > firstActivity; }, std::chrono::seconds(5)));
    const auto second = attach();
    ASSERT_TRUE(eventually([&] { return server.clients().size() == 2; })) << "the second terminal did not attach";
    const auto listed = server.clients();
    ASSERT_EQ(listed.front(), firstLine) << "tmux lists the terminals in another order";
    const std::string secondName = listed.back().substr(listed.back().find(' ') + 1);

    const auto latest = locator.latestClient(server.socket());
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->name, secondName);
}
