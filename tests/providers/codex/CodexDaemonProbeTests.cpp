// The Codex daemon's thread statuses over its control socket: the exchange,
// following notifications, a daemon that dies and comes back, one that is
// slow or silent, and sockets that are not to be trusted.
#include "platform/Logger.hpp"
#include "platform/MemoryLogSink.hpp"
#include "providers/codex/CodexDaemonConnection.hpp"
#include "providers/codex/CodexDaemonProtocol.hpp"
#include "providers/codex/CodexDaemonStatusProbe.hpp"
#include "tests/providers/codex/CodexDaemonHome.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace brindleaf;
using namespace brindleaf::testing;
namespace fs = std::filesystem;
using Mode = CodexDaemonStatusProbe::Mode;
using Thread = TestCodexDaemon::Thread;

namespace {

class CodexDaemonProbe : public ::testing::Test {
protected:
    void SetUp() override { Logger::setSink(log); }
    void TearDown() override { Logger::setSink(nullptr); }

    std::size_t logged(const std::string& prefix) const {
        const auto messages = log->messages();
        return std::count_if(messages.begin(), messages.end(),
                             [&](const std::string& message) { return message.rfind(prefix, 0) == 0; });
    }

    static const CodexOfficialThreadStatus* find(const std::vector<CodexOfficialThreadStatus>& statuses,
                                                 const std::string& id) {
        for (const auto& status : statuses)
            if (status.id == id) return &status;
        return nullptr;
    }

    // Every method a client sent was one it may send.
    static void expectOnlyReads(const TestCodexDaemon& daemon) {
        for (const auto& method : daemon.methodsReceived())
            EXPECT_TRUE(CodexDaemonProtocol::isAllowedMethod(method)) << "sent " << method;
    }

    std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
};

Thread thread(std::string id, std::string type, std::vector<std::string> flags = {}) {
    Thread t;
    t.id = std::move(id);
    t.type = std::move(type);
    t.flags = std::move(flags);
    t.path = "/work/rollouts/" + t.id + ".jsonl";
    return t;
}

Thread ephemeralThread(std::string id) {
    Thread t;
    t.id = std::move(id);
    t.type = "active";
    t.ephemeral = true;
    return t;
}

} // namespace

TEST_F(CodexDaemonProbe, FollowsTheDaemonAndLeavesItsRequestsUnanswered) {
    CodexDaemonHome home;
    home.daemon->setThreads({thread("a", "active", {"waitingOnApproval"}), thread("b", "idle"), ephemeralThread("e")});
    CodexDaemonStatusProbe probe(home.options(Mode::follow));
    std::atomic<int> changes{0};
    probe.setChangeHandler([&] { ++changes; });
    const auto snapshot = [&] { return probe.fetchSnapshot(0); };

    ASSERT_TRUE(eventually([&] { return probe.isConnected(); })) << "the follower never read the daemon's threads";
    auto statuses = snapshot();
    ASSERT_EQ(statuses.size(), 2u) << "the ephemeral thread is not a session";
    ASSERT_TRUE(find(statuses, "a"));
    EXPECT_TRUE(find(statuses, "a")->live);
    EXPECT_EQ(find(statuses, "a")->state, CodexOfficialThreadRunState::active);
    EXPECT_EQ(find(statuses, "a")->wait, CodexThreadWait::approval);
    EXPECT_EQ(find(statuses, "a")->rolloutPath, "/work/rollouts/a.jsonl");
    EXPECT_EQ(find(statuses, "b")->state, CodexOfficialThreadRunState::idle);
    // The handler is called just after the connection is marked as made.
    EXPECT_TRUE(eventually([&] { return changes.load() >= 1; })) << "being connected is a change";

    const int before = changes.load();
    home.daemon->changeStatus("b", "active", {"waitingOnUserInput"});
    ASSERT_TRUE(eventually([&] {
        auto now = snapshot();
        return find(now, "b") && find(now, "b")->wait == CodexThreadWait::userInput;
    }));
    EXPECT_GT(changes.load(), before);

    home.daemon->startThread(thread("c", "idle"));
    ASSERT_TRUE(eventually([&] { return find(snapshot(), "c") != nullptr; })) << "a started thread is read";
    home.daemon->renameThread("c", "Fix the build");
    ASSERT_TRUE(eventually([&] {
        auto now = snapshot();
        return find(now, "c") && find(now, "c")->title == "Fix the build";
    }));
    home.daemon->closeThread("a");
    ASSERT_TRUE(eventually([&] { return find(snapshot(), "a") == nullptr; }));

    // The user answers in Codex; an answer of ours (even an error) could count as a decline.
    home.daemon->sendRequest("item/commandExecution/requestApproval");
    home.daemon->sendRequest("item/commandExecution/requestApproval");
    home.daemon->sendRequest("item/tool/requestUserInput");
    // The client's messages arrive in order: once the read of a thread
    // started after the requests is in, any answer would be too.
    home.daemon->startThread(thread("d", "idle"));
    ASSERT_TRUE(eventually([&] { return find(snapshot(), "d") != nullptr; })) << "the thread after the requests";
    EXPECT_TRUE(home.daemon->answersToRequests().empty()) << home.daemon->answersToRequests().front();
    EXPECT_EQ(logged("codex.daemon.request.unanswered method=item/commandExecution/requestApproval"), 1u);
    EXPECT_EQ(logged("codex.daemon.request.unanswered method=item/tool/requestUserInput"), 1u);

    // One connection, each thread read once, nothing that acts on a thread.
    expectOnlyReads(*home.daemon);
    const auto methods = home.daemon->methodsReceived();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "initialize"), 1);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "initialized"), 1);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "thread/read"), 5)
        << "a, b, e on connecting; c, d on starting";
    EXPECT_EQ(home.daemon->acceptedConnections(), 1u);
    EXPECT_EQ(logged("codex.daemon.connected"), 1u);
}

TEST_F(CodexDaemonProbe, FindsTheDaemonAgainWhenItDiesAndComesBack) {
    CodexDaemonHome home;
    home.daemon->setThreads({thread("a", "active")});
    CodexDaemonStatusProbe probe(home.options(Mode::follow));
    ASSERT_TRUE(eventually([&] { return probe.isConnected(); }));

    home.daemon->stop();
    ASSERT_TRUE(eventually([&] { return !probe.isConnected(); })) << "the daemon's end went unnoticed";
    EXPECT_TRUE(probe.fetchSnapshot(0).empty()) << "a gone daemon's statuses are no longer current";
    // The probe says so just after it stopped counting as connected.
    EXPECT_TRUE(eventually([&] { return logged("codex.daemon.lost") >= 1u; })) << "the loss was never logged";
    EXPECT_EQ(logged("codex.daemon.lost"), 1u);

    home.daemon->setThreads({thread("a", "idle")});
    home.daemon->start();
    home.daemon->holdFrontEnd();
    ASSERT_TRUE(eventually([&] { return probe.isConnected(); })) << "the returned daemon was not found";
    auto statuses = probe.fetchSnapshot(0);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses.front().state, CodexOfficialThreadRunState::idle);
    EXPECT_TRUE(eventually([&] { return logged("codex.daemon.connected") >= 2u; }))
        << "the second connection was never logged";
    EXPECT_EQ(logged("codex.daemon.connected"), 2u);
    EXPECT_EQ(logged("codex.daemon.lost"), 1u);
    expectOnlyReads(*home.daemon);
}

TEST_F(CodexDaemonProbe, OnceReadsEveryPageAndCloses) {
    CodexDaemonHome home;
    std::vector<Thread> threads;
    for (int i = 0; i < 5; ++i) threads.push_back(thread("t" + std::to_string(i), "idle"));
    home.daemon->setThreads(threads);
    home.daemon->setPageSize(2);
    CodexDaemonStatusProbe probe(home.options(Mode::once));

    EXPECT_EQ(probe.fetchSnapshot(0).size(), 5u);
    ASSERT_TRUE(eventually([&] { return home.daemon->openConnections() == 0; })) << "the connection stayed open";
    const auto methods = home.daemon->methodsReceived();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "thread/loaded/list"), 3);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "thread/read"), 5);
    expectOnlyReads(*home.daemon);
    EXPECT_EQ(logged("codex.daemon."), 0u) << "a headless read says nothing";
}

TEST_F(CodexDaemonProbe, ASlowOrSilentDaemonHoldsNothingUp) {
    {
        // Never answering: the headless read ends at its bound with nothing.
        CodexDaemonHome home;
        home.daemon->setThreads({thread("a", "active")});
        home.daemon->setAnswerDelay(-1);
        CodexDaemonStatusProbe probe(home.options(Mode::once));
        EXPECT_TRUE(probe.fetchSnapshot(0).empty());
        ASSERT_TRUE(eventually([&] { return home.daemon->openConnections() == 0; }));
    }
    {
        // Answering late: the follower gets there, and scans meanwhile return at once.
        CodexDaemonHome home;
        home.daemon->setThreads({thread("a", "active"), thread("b", "idle")});
        home.daemon->setAnswerDelay(0.05);
        CodexDaemonStatusProbe probe(home.options(Mode::follow));
        EXPECT_LE(probe.fetchSnapshot(0).size(), 2u);
        ASSERT_TRUE(eventually([&] { return probe.fetchSnapshot(0).size() == 2; }));
    }
}

// The daemon logs, into Codex's own files, every client that goes without
// the WebSocket closing handshake: each way a connection of ours ends offers it.
TEST_F(CodexDaemonProbe, EveryEndOfAConnectionIsAClosingHandshake) {
    CodexDaemonHome home;
    home.daemon->setThreads({thread("a", "active")});
    const auto ended = [&](std::size_t handshakes) {
        return eventually(
            [&] { return home.daemon->closingHandshakes() + home.daemon->endsWithoutHandshake() >= handshakes; });
    };
    {
        CodexDaemonStatusProbe once(home.options(Mode::once));
        EXPECT_EQ(once.fetchSnapshot(0).size(), 1u);
        EXPECT_EQ(once.fetchSnapshot(0).size(), 1u);
        ASSERT_TRUE(ended(2)) << "the headless reads' connections never ended";
        EXPECT_EQ(home.daemon->closingHandshakes(), 2u) << "a headless read cut its connection off";
    }
    {
        CodexDaemonStatusProbe follow(home.options(Mode::follow));
        ASSERT_TRUE(eventually([&] { return follow.isConnected(); })) << "the daemon was not followed";
    }
    ASSERT_TRUE(ended(3)) << "the follower's connection outlived its probe";
    EXPECT_EQ(home.daemon->closingHandshakes(), 3u) << "the follower cut its connection off at its end";
    {
        // A daemon that does not answer in time is left, and connected to again.
        home.daemon->setAnswerDelay(-1);
        auto options = home.options(Mode::follow);
        options.initialSyncBound = 0.05;
        options.firstRetry = 0.05;
        CodexDaemonStatusProbe follow(options);
        ASSERT_TRUE(ended(4)) << "the silent daemon was never left";
        EXPECT_EQ(home.daemon->closingHandshakes(), 4u) << "leaving a silent daemon cut the connection off";
    }
    EXPECT_EQ(home.daemon->endsWithoutHandshake(), 0u);
}

// Each piece that someone else could have put there or could change is
// passed over, with one log line however often it is met.
TEST_F(CodexDaemonProbe, PassesOverSocketsOthersCouldHavePlaced) {
    struct Case {
        const char* what;
        std::function<void(CodexDaemonHome&)> spoil;
        const char* code;
    };
    const Case cases[] = {
        {"socket open to others", [](CodexDaemonHome& h) { fs::permissions(h.socket(), fs::perms(0666)); }, "mode"},
        {"socket folder open to the group",
         [](CodexDaemonHome& h) { fs::permissions(h.socketFolder(), fs::perms(0750)); }, "mode"},
        {"control folder writable by others",
         [](CodexDaemonHome& h) { fs::permissions(h.controlFolder(), fs::perms(0777)); }, "mode"},
        {"link to a file",
         [](CodexDaemonHome& h) {
             writeFile(h.socketFolder() / "plain", "");
             fs::remove(h.link());
             fs::create_symlink(h.socketFolder() / "plain", h.link());
         },
         "not-socket"},
        {"socket folder is a link",
         [](CodexDaemonHome& h) {
             fs::create_directory_symlink(h.socketFolder(), h.socketRoot.path() / "alias");
             fs::remove(h.link());
             fs::create_symlink(h.socketRoot.path() / "alias" / "app-server-control.sock", h.link());
         },
         "link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        CodexDaemonHome home;
        home.daemon->setThreads({thread("a", "active", {"waitingOnApproval"})});
        c.spoil(home);
        CodexDaemonStatusProbe probe(home.options(Mode::once));
        EXPECT_TRUE(probe.fetchSnapshot(0).empty());
        EXPECT_TRUE(probe.fetchSnapshot(0).empty());
        EXPECT_EQ(home.daemon->acceptedConnections(), 0u) << "connected to a socket that is not to be trusted";
        EXPECT_EQ(logged("codex.daemon.refused"), 1u);
        const auto messages = log->messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.front().find(std::string("reason=") + c.code), std::string::npos) << messages.front();
    }
}

TEST_F(CodexDaemonProbe, PassesOverAnotherUsersSocket) {
    CodexDaemonHome home;
    home.daemon->setThreads({thread("a", "active", {"waitingOnApproval"})});
    auto options = home.options(Mode::follow);
    if (::getuid() == 0) {
        // Root gives the socket and its link to "nobody"; the probe expects root.
        ASSERT_EQ(::lchown(home.socket().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::lchown(home.link().c_str(), 65534, 65534), 0);
    } else {
        // Otherwise everything is ours, and the probe stands for another user.
        options.user = ::getuid() + 1;
    }
    CodexDaemonStatusProbe probe(options);
    ASSERT_TRUE(eventually([&] { return logged("codex.daemon.refused") == 1; })) << "the refusal was not logged";
    EXPECT_NE(log->messages().front().find("reason=owner"), std::string::npos) << log->messages().front();
    EXPECT_FALSE(probe.isConnected());
    EXPECT_TRUE(probe.fetchSnapshot(0).empty());
    EXPECT_EQ(home.daemon->acceptedConnections(), 0u);
}

TEST_F(CodexDaemonProbe, NoDaemonIsNoNews) {
    TempDir codexHome;
    CodexDaemonStatusProbe::Options options;
    options.codexHome = codexHome.path().string();
    options.mode = Mode::once;
    options.user = ::getuid();
    CodexDaemonStatusProbe probe(options);
    EXPECT_TRUE(probe.fetchSnapshot(0).empty());
    EXPECT_TRUE(log->messages().empty());
}

TEST(CodexDaemonProtocolTests, ReadsThreadsStatusesAndRequests) {
    using Kind = CodexDaemonProtocol::Incoming::Kind;
    auto read = CodexDaemonProtocol::parse(
        R"({"id":7,"result":{"thread":{"id":"t","status":{"type":"active","activeFlags":["waitingOnUserInput","waitingOnApproval"]},"path":"/r.jsonl","cwd":"/w","name":null,"ephemeral":false}}})");
    ASSERT_EQ(read.kind, Kind::response);
    EXPECT_EQ(read.id, 7);
    ASSERT_TRUE(read.thread);
    EXPECT_EQ(read.thread->status.wait, CodexThreadWait::approval) << "an approval comes first";
    EXPECT_FALSE(read.thread->status.title);
    EXPECT_FALSE(read.thread->ephemeral);

    auto list = CodexDaemonProtocol::parse(R"({"id":2,"result":{"data":["a","b"],"nextCursor":"2"}})");
    EXPECT_EQ(list.threadIDs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(list.nextCursor, "2");

    // A last page may carry an empty cursor: asking again with it would page for ever.
    auto last = CodexDaemonProtocol::parse(R"({"id":3,"result":{"data":["c"],"nextCursor":""}})");
    EXPECT_FALSE(last.nextCursor);

    // A thread without a rollout (no path, or an empty one) and without the flag is no session.
    for (const char* path : {R"("path":"")", R"("path":null)"}) {
        auto thread = CodexDaemonProtocol::parse(
            std::string(R"({"id":8,"result":{"thread":{"id":"t","status":"idle",)") + path + "}}}");
        ASSERT_TRUE(thread.thread) << path;
        EXPECT_TRUE(thread.thread->ephemeral) << path;
    }

    auto request = CodexDaemonProtocol::parse(R"({"id":"req-1","method":"item/tool/requestUserInput","params":{}})");
    EXPECT_EQ(request.kind, Kind::request);

    auto changed = CodexDaemonProtocol::parse(
        R"({"method":"thread/status/changed","params":{"threadId":"t","status":{"type":"idle"}}})");
    EXPECT_EQ(changed.kind, Kind::notification);
    ASSERT_TRUE(changed.status);
    EXPECT_EQ(changed.status->state, CodexOfficialThreadRunState::idle);

    EXPECT_EQ(CodexDaemonProtocol::parse("not json").kind, Kind::unknown);
    EXPECT_EQ(CodexDaemonProtocol::threadReadRequest(3, "a\"b"),
              R"({"method":"thread/read","id":3,"params":{"threadId":"a\"b","includeTurns":false}})");
}

TEST(CodexDaemonProtocolTests, OnlyAllowedMethodsMayBeSent) {
    const std::pair<std::string, bool> cases[] = {
        {CodexDaemonProtocol::initializeRequest(1, "1.0"), true},
        {CodexDaemonProtocol::initializedNotification(), true},
        {CodexDaemonProtocol::loadedListRequest(2, std::string("c")), true},
        {CodexDaemonProtocol::threadReadRequest(3, "t"), true},
        {R"({"method":"turn/start","id":4,"params":{"threadId":"t"}})", false},
        {R"({"method":"thread/archive","id":5,"params":{"threadId":"t"}})", false},
        {R"({"id":"req-1","error":{"code":-32601,"message":"no"}})", false},
        {R"({"id":"req-1","result":{"decision":"decline"}})", false},
        {R"({"method":"thread/read","id":6,"result":{}})", false},
        {R"({"id":7})", false},
        {"not json", false},
    };
    for (const auto& [message, allowed] : cases) EXPECT_EQ(CodexDaemonProtocol::mayBeSent(message), allowed) << message;
}

// The daemon names its threads after its first client: the probe connects
// only once another client has held it, and never counts its own end.
TEST_F(CodexDaemonProbe, NeverTheDaemonsFirstClient) {
    CodexDaemonHome home;
    home.daemon->setThreads({thread("a", "active", {"waitingOnApproval"})});
    home.daemon->releaseFrontEnd();
    CodexDaemonStatusProbe once(home.options(Mode::once));
    EXPECT_TRUE(once.fetchSnapshot(0).empty());
    EXPECT_EQ(home.daemon->acceptedConnections(), 0u) << "connected to a daemon nobody else held";

    home.daemon->holdFrontEnd();
    EXPECT_EQ(once.fetchSnapshot(0).size(), 1u);
    EXPECT_EQ(home.daemon->acceptedConnections(), 1u);

    CodexDaemonStatusProbe follow(home.options(Mode::follow));
    ASSERT_TRUE(eventually([&] { return follow.isConnected(); })) << "the front end's daemon was not followed";
    // The follower's own connection is a client of the daemon too; a second
    // probe counts it, the first never does.
    ASSERT_TRUE(eventually([&] { return home.daemon->openConnections() == 1; }));
    const std::string socket = home.socket().string();
    EXPECT_EQ(CodexDaemonStatusProbe::clientConnections("/proc/net/unix", socket).size(), 2u);
    home.daemon->releaseFrontEnd();
    EXPECT_EQ(CodexDaemonStatusProbe::clientConnections("/proc/net/unix", socket).size(), 1u);
    EXPECT_TRUE(CodexDaemonStatusProbe::clientConnections("/proc/net/unix", socket + "x").empty());
    EXPECT_TRUE(CodexDaemonStatusProbe::clientConnections("/nonexistent/table", socket).empty());
    expectOnlyReads(*home.daemon);
}

TEST(CodexDaemonProbeEvents, OnlyTheControlFolderAppearingInCodexsHomeCallsForAnAttempt) {
    using Folder = CodexDaemonStatusProbe::WatchedFolder;
    EXPECT_TRUE(CodexDaemonStatusProbe::eventCallsForAttempt(Folder::home, "app-server-control"));
    EXPECT_FALSE(CodexDaemonStatusProbe::eventCallsForAttempt(Folder::home, "state_5.sqlite-wal"));
    EXPECT_FALSE(CodexDaemonStatusProbe::eventCallsForAttempt(Folder::home, "sessions"));
    EXPECT_TRUE(CodexDaemonStatusProbe::eventCallsForAttempt(Folder::controlFolder, "app-server-control.sock"));
    EXPECT_TRUE(CodexDaemonStatusProbe::eventCallsForAttempt(Folder::socketFolder, "0123abcd"));
}

// Whatever a caller hands it, the connection writes only the reading methods:
// no method that acts on a thread, no answer to the daemon's request.
TEST_F(CodexDaemonProbe, TheConnectionSendsOnlyTheReadingMethods) {
    CodexDaemonHome home;
    home.daemon->setThreads({thread("a", "active", {"waitingOnApproval"})});
    home.daemon->sendRequest("item/commandExecution/requestApproval");
    boost::asio::io_context context;
    bool ready = false;
    CodexDaemonConnection::Events events;
    events.ready = [&] { ready = true; };
    const auto connection = CodexDaemonConnection::start(context, home.socket().string(), "1.0", events);
    const auto runUntil = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            context.run_for(std::chrono::milliseconds(5));
        return condition();
    };
    ASSERT_TRUE(runUntil([&] { return ready; })) << "the connection never read the daemon's threads";

    connection->send(R"({"method":"turn/interrupt","id":90,"params":{"threadId":"a"}})");
    connection->send(R"({"id":0,"result":{"decision":"accept"}})");
    connection->send(R"({"id":0,"error":{"code":-32601,"message":"no"}})");
    // Messages arrive in order: once this read is in, the ones before it would be too.
    connection->send(CodexDaemonProtocol::threadReadRequest(91, "a"));
    const auto reads = [&] {
        const auto methods = home.daemon->methodsReceived();
        return std::count(methods.begin(), methods.end(), "thread/read");
    };
    ASSERT_TRUE(runUntil([&] { return reads() == 2; })) << "the allowed read after the refused messages never came";
    expectOnlyReads(*home.daemon);
    EXPECT_TRUE(home.daemon->answersToRequests().empty()) << home.daemon->answersToRequests().front();
    connection->close();
}

// Codex's home changes all the time (its databases, its sessions): only the
// control folder's appearance there calls for a look at the daemon.
TEST_F(CodexDaemonProbe, CodexsOwnFilesChangingDoNotCallForAnAttempt) {
    CodexDaemonHome home;
    home.daemon->setThreads({thread("a", "active")});
    ASSERT_EQ(CodexDaemonStatusProbe::clientConnections("/proc/net/unix", home.socket().string()).size(), 1u)
        << "the front end's connection is not in the system's table";
    std::ifstream real("/proc/net/unix");
    const std::string clients((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
    // The probe's table of Unix sockets is a pipe at first: the first attempt
    // reads it empty (no client, so it leaves the daemon) when this test says.
    TempDir tables;
    const fs::path table = tables / "unix";
    ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0);
    auto options = home.options(Mode::follow);
    options.socketTable = table.string();
    options.clientSettle = 0;
    // The probe looks again by itself only after half a minute (also where
    // no file events can be had: the system's inotify instances all taken).
    options.clientPoll = 30;
    options.firstRetry = 3600;
    CodexDaemonStatusProbe probe(options);
    ASSERT_TRUE(eventually([&] {
        const int writer = ::open(table.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) return false;
        ::close(writer);
        return true;
    })) << "the probe never read the table of sockets";
    // From now on every read finds the front end's connection, settled at once.
    fs::remove(table);
    writeFile(table, clients);

    // Written again and again: some writes come after the probe watches the folders.
    for (int i = 0; i < 20; ++i) {
        writeFile(home.codexHome / "state_5.sqlite-wal", std::to_string(i));
        writeFile(home.codexHome / ("rollout-" + std::to_string(i) + ".jsonl"), "{}");
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_FALSE(probe.isConnected()) << "a file of Codex's own called for an attempt";
    EXPECT_EQ(home.daemon->acceptedConnections(), 0u);

    // Something in the control folder does (or, without file events, the next look).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    for (int written = 0; !probe.isConnected() && std::chrono::steady_clock::now() < deadline; ++written) {
        writeFile(home.controlFolder() / "app-server-control.lock", std::to_string(written));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(probe.isConnected()) << "neither the control folder's change nor the next look found the daemon";
}
