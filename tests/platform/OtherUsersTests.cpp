// What belongs to another user is never used: a socket, a folder, a process
// or a listener of theirs. The tests run as root, so "another user" is
// "nobody" (65534): files are given to it with chown, a listener is made by a
// child that takes its user id.
#include "platform/PrivateSocketPath.hpp"
#include "platform/ProcessLineage.hpp"
#include "platform/SessionJumper.hpp"
#include "platform/SwayIpc.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brindleaf;
using brindleaf::testing::TempDir;

namespace {

constexpr uid_t nobody = 65534;

#define SKIP_UNLESS_ROOT()                                                                                             \
    if (::getuid() != 0) GTEST_SKIP() << "only root can give a file or a process to another user"

// A listening Unix socket whose file is this user's, listened on by a child
// process that takes `listenerUser` first (SO_PEERCRED names the listener's
// user); the child answers one request with `answer`.
class ForeignListener {
public:
    ForeignListener(const std::filesystem::path& path, uid_t listenerUser, std::string answer) {
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        bound_ = ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        child_ = ::fork();
        if (child_ == 0) {
            ::alarm(10);
            if (::setresuid(listenerUser, listenerUser, listenerUser) != 0 || ::listen(listener, 1) != 0) ::_exit(2);
            (void)!::write(ready[1], "", 1);
            const int peer = ::accept(listener, nullptr, nullptr);
            if (peer < 0) ::_exit(3);
            char request[4096];
            (void)!::recv(peer, request, sizeof request, 0);
            (void)!::write(peer, answer.data(), answer.size());
            ::_exit(0);
        }
        ::close(listener);
        ::close(ready[1]);
        // Listening once the child says so (or has ended, failing).
        pollfd readable{ready[0], POLLIN, 0};
        char byte = 0;
        listening_ = ::poll(&readable, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        if (child_ <= 0) return;
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    bool ok() const { return bound_ && listening_; }

private:
    bool bound_ = false;
    bool listening_ = false;
    pid_t child_ = -1;
};

std::string swayAnswer(std::string_view payload) { return SwayIpc::frame(SwayIpc::runCommand, payload); }

// A made-up /proc entry of a process with a terminal and an environment.
void process(const TempDir& proc, int64_t pid) {
    const std::string folder = std::to_string(pid) + "/";
    proc.write(folder + "status", "Name:\tclaude\nPPid:\t1\n");
    proc.write(folder + "stat", std::to_string(pid) + " (claude) S 1 1 1 34816 -1 4194560\n");
    proc.write(folder + "comm", "claude\n");
    constexpr char environment[] = "TMUX=/tmp/tmux-0/default,1,0\0HOME=/root\0";
    proc.write(folder + "environ", std::string(environment, sizeof environment - 1));
}

} // namespace

// Each piece of a published socket path another user owns, or others may
// write, is refused; the same pieces as this user's, closed, are trusted.
TEST(OtherUsers, APublishedSocketIsTrustedOnlyWhenEveryPieceIsThisUsersAndClosed) {
    SKIP_UNLESS_ROOT();
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> change;
        const char* code; // nullptr: trusted
    };
    const auto chmodAt = [](const char* piece, mode_t mode) {
        return [=](const TempDir& t) { ASSERT_EQ(::chmod((t / piece).c_str(), mode), 0); };
    };
    const auto chownAt = [](const char* piece) {
        return [=](const TempDir& t) { ASSERT_EQ(::lchown((t / piece).c_str(), nobody, nobody), 0); };
    };
    const Case cases[] = {
        {"all this user's and closed", [](const TempDir&) {}, nullptr},
        {"socket readable by the group", chmodAt("sockets/daemon.sock", 0740), nullptr},
        {"socket writable by the group", chmodAt("sockets/daemon.sock", 0720), "mode"},
        {"socket writable by others", chmodAt("sockets/daemon.sock", 0702), "mode"},
        {"socket of another user", chownAt("sockets/daemon.sock"), "owner"},
        {"link of another user", chownAt("control/daemon.sock"), "owner"},
        {"socket folder of another user", chownAt("sockets"), "owner"},
        {"socket folder searchable by others", chmodAt("sockets", 0701), "mode"},
        {"control folder of another user", chownAt("control"), "owner"},
        {"control folder readable by others", chmodAt("control", 0755), nullptr},
        {"control folder writable by the group", chmodAt("control", 0770), "mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::filesystem::create_directories(t / "control");
        std::filesystem::create_directories(t / "sockets");
        ASSERT_EQ(::chmod((t / "control").c_str(), 0700), 0);
        ASSERT_EQ(::chmod((t / "sockets").c_str(), 0700), 0);
        ForeignListener listener(t / "sockets/daemon.sock", ::getuid(), "");
        ASSERT_TRUE(listener.ok());
        ASSERT_EQ(::chmod((t / "sockets/daemon.sock").c_str(), 0700), 0);
        std::filesystem::create_symlink(t / "sockets/daemon.sock", t / "control/daemon.sock");
        c.change(t);
        const auto resolution = PrivateSocketPath::resolve((t / "control/daemon.sock").string(), ::getuid());
        if (!c.code) {
            EXPECT_EQ(resolution.socket, (t / "sockets/daemon.sock").string());
            EXPECT_FALSE(resolution.refusal);
        } else {
            EXPECT_FALSE(resolution.socket);
            ASSERT_TRUE(resolution.refusal);
            EXPECT_EQ(resolution.refusal->code, c.code) << resolution.refusal->reason;
        }
    }
}

// sway's socket file is this user's, but the process listening on it is
// another's: nothing is sent to it. The same listener of this user answers.
TEST(OtherUsers, SwaysSocketIsUsedOnlyWhenThisUserListensOnIt) {
    SKIP_UNLESS_ROOT();
    for (const uid_t listenerUser : {::getuid(), nobody}) {
        SCOPED_TRACE(listenerUser);
        TempDir folder;
        ForeignListener listener(folder / "sway.sock", listenerUser, swayAnswer(R"([{"success":true}])"));
        ASSERT_TRUE(listener.ok());
        const SwayIpc sway((folder / "sway.sock").string());
        ASSERT_TRUE(sway.isAvailable()) << "the socket file is not this user's";
        const auto answer = sway.request(SwayIpc::runCommand, "[pid=42] focus");
        if (listenerUser == ::getuid())
            EXPECT_EQ(answer, R"([{"success":true}])");
        else
            EXPECT_FALSE(answer) << "asked a listener of another user";
    }
}

// Another user's process: its environment is not read, and a jump to it is
// refused as such (not as a process without a window).
TEST(OtherUsers, AnotherUsersProcessIsNeitherReadNorJumpedTo) {
    SKIP_UNLESS_ROOT();
    TempDir proc;
    process(proc, 40);
    process(proc, 41);
    ASSERT_EQ(::chown((proc / "41").c_str(), nobody, nobody), 0);
    const ProcessLineage lineage(proc.path().string());
    ASSERT_TRUE(lineage.environmentOf(40)) << "this user's process was not read";
    EXPECT_FALSE(lineage.environmentOf(41));

    const SessionJumper jumper(":99999", proc.path().string());
    EXPECT_NE(jumper.check(40).reason, SessionJumper::otherUser);
    EXPECT_EQ(jumper.check(41), (SessionJumpCheck{false, SessionJumper::otherUser}));
    EXPECT_FALSE(jumper.goTo(41));
}
