// Far machines through a real OpenSSH server: each test starts a private
// sshd as its own user on a free loopback port, with its own host key and
// authorized key, that sees the user (nss_wrapper) at home in a far home
// with /bin/sh as its shell. The near program reads its ssh settings from its user's
// ~/.ssh/config (a home of its own through nss_wrapper: Host lab → the
// port, the key, a known_hosts of its own); the far program is the built
// one, started by a script that gives it a far home where a Claude Code
// engine runs.
#include "tests/support/BuildDirectory.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ProgramRun.hpp"
#include "tests/support/SpawnedProgram.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brindleaf::testing;

namespace {

using Clock = std::chrono::steady_clock;
const std::string sessionID = "33333333-cccc-4ccc-8ccc-333333333333";

std::string isoTimestamp(double secondsAgo) {
    const std::time_t seconds = std::time(nullptr) - std::time_t(secondsAgo);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

std::string processStartTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
    }
    return field;
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The processes whose command line holds `text`.
std::vector<pid_t> processesMentioning(const std::string& text) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        std::string line = readFile("/proc/" + std::to_string(pid) + "/cmdline");
        if (line.find(text) != std::string::npos) found.push_back(pid);
    }
    if (proc) ::closedir(proc);
    return found;
}

// The rig: a private sshd, the near user's home and ssh settings, a far home
// with one Claude Code engine, and the far program's script.
class SshRig {
public:
    SshRig() {
        const auto sshd = std::filesystem::path("/usr/sbin/sshd");
        if (!std::filesystem::exists(sshd)) throw std::runtime_error("no sshd: run tools/install-deps.sh");
        for (const char* key : {"host", "user", "stranger"})
            shellOutput("ssh-keygen -q -t ed25519 -N '' -C rig -f " + (dir_ / key).string());
        std::filesystem::copy_file(dir_ / "user.pub", dir_ / "authorized_keys");
        port_ = freeLoopbackPort();
        writeFile(dir_ / "sshd_config", "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                                            (dir_ / "host").string() + "\nAuthorizedKeysFile " +
                                            (dir_ / "authorized_keys").string() +
                                            "\nUsePAM no\nStrictModes no\nPasswordAuthentication no\n"
                                            "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                            "PermitUserRC no\nPidFile none\nLogLevel ERROR\n");
        // The users as sshd and the near ssh see them (through nss_wrapper):
        // this user, at home in the far home with a plain /bin/sh on the far
        // side (no startup file of the real user's runs), at home in the near
        // home on the near side.
        const std::string uid = std::to_string(::getuid()) + ":" + std::to_string(::getgid());
        const passwd* self = ::getpwuid(::getuid());
        if (!self) throw std::runtime_error("this user has no name");
        const std::string user = self->pw_name;
        std::string farUsers = user + ":x:" + uid + ":Far:" + farHome().string() + ":/bin/sh\n";
        if (const passwd* privsep = ::getpwnam("sshd"))
            farUsers += "sshd:x:" + std::to_string(privsep->pw_uid) + ":" + std::to_string(privsep->pw_gid) +
                        "::/run/sshd:/usr/sbin/nologin\n";
        writeFile(dir_ / "far.passwd", farUsers);
        writeFile(dir_ / "near.passwd", user + ":x:" + uid + ":Near:" + nearHome().string() + ":/bin/sh\n");
        writeFile(dir_ / "group", "testers:x:" + std::to_string(::getgid()) + ":\nnogroup:x:65534:\n");

        const std::string daemon = sshd.string() + " -D -e -f " + (dir_ / "sshd_config").string();
        // As root sshd wants its privilege separation folder, made here in a
        // /run of its own so that nothing outside the test is touched.
        const std::string command =
            ::geteuid() == 0 ? "exec unshare --mount --propagation private sh -c 'mount -t tmpfs -o mode=755 tmpfs "
                               "/run && mkdir -m 755 /run/sshd && exec " +
                                   daemon + "'"
                             : "exec " + daemon;
        sshd_ = startProgram({"/bin/sh", "-c", command},
                             {"PATH=/usr/bin:/bin:/usr/sbin", "LD_PRELOAD=libnss_wrapper.so",
                              "NSS_WRAPPER_PASSWD=" + (dir_ / "far.passwd").string(),
                              "NSS_WRAPPER_GROUP=" + (dir_ / "group").string()},
                             dir_ / "sshd.log");
        if (!eventually([&] { return accepts(port_); }, std::chrono::seconds(10)))
            throw std::runtime_error("the private sshd never listened: " + readFile(dir_ / "sshd.log"));

        const std::string hostKey = readFile(dir_ / "host.pub");
        writeFile(nearHome() / ".ssh" / "known_hosts", "lab " + hostKey.substr(0, hostKey.rfind(' ')) + "\n");
        std::string config;
        for (const auto& [host, key] : {std::pair{"lab", "user"}, std::pair{"stranger", "stranger"}})
            config += std::string("Host ") + host + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
                      "\n  User " + user + "\n  IdentityFile " + (dir_ / key).string() +
                      "\n  IdentitiesOnly yes\n  HostKeyAlias lab\n  UserKnownHostsFile " +
                      (nearHome() / ".ssh" / "known_hosts").string() + "\n  StrictHostKeyChecking yes\n";
        writeFile(nearHome() / ".ssh" / "config", config);
        std::filesystem::permissions(nearHome() / ".ssh" / "config", std::filesystem::perms(0600));

        // The far program: the built one in the far home; its pid is kept for the test to end it.
        writeFile(farProgram(),
                  "#!/bin/sh\necho $$ > " + (dir_ / "far.pid").string() + "\nexec env HOME=" + farHome().string() +
                      " XDG_CONFIG_HOME=" + (dir_ / "far-config").string() +
                      " LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD=" + (dir_ / "far.passwd").string() +
                      " NSS_WRAPPER_GROUP=" + (dir_ / "group").string() + " " +
                      (buildDirectory() / "app" / "brindleaf").string() + " \"$@\"\n");
        // It writes on until its reader goes, so it ends with the link.
        writeFile(garbageProgram(), "#!/bin/sh\nwhile echo '<html>not a stream</html>'; do sleep 0.2; done\n");
        for (const auto& script : {farProgram(), garbageProgram()})
            std::filesystem::permissions(script, std::filesystem::perms(0755));
    }

    ~SshRig() { stopProgram(sshd_); }

    std::filesystem::path nearHome() const { return dir_ / "near"; }
    std::filesystem::path farHome() const { return dir_ / "far"; }
    std::filesystem::path farProgram() const { return dir_ / "bin" / "brindleaf"; }
    std::filesystem::path garbageProgram() const { return dir_ / "bin" / "garbage"; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    // The near settings: the list of machines as the settings file holds it.
    void setMachines(const nlohmann::json& machines) const {
        writeFile(dir_ / "near-config" / "brindleaf" / "com.quorvale.Brindleaf.json",
                  nlohmann::json{{"remoteMachines.v1", machines}}.dump());
    }

    std::vector<std::string> nearEnvironment() const {
        return {"PATH=/usr/bin:/bin",
                "HOME=" + nearHome().string(),
                "XDG_CONFIG_HOME=" + (dir_ / "near-config").string(),
                "XDG_DATA_HOME=" + (dir_ / "near-data").string(),
                "XDG_CACHE_HOME=" + (dir_ / "near-cache").string(),
                "LD_PRELOAD=libnss_wrapper.so",
                "NSS_WRAPPER_PASSWD=" + (dir_ / "near.passwd").string(),
                "NSS_WRAPPER_GROUP=" + (dir_ / "group").string(),
                "ASAN_OPTIONS=verify_asan_link_order=0"};
    }

    // A Claude Code engine in the far home, its registry saying `status`.
    void startEngine(const std::string& status) {
        const auto cwd = farHome() / "src" / "alpha";
        std::filesystem::create_directories(cwd);
        writeFile(farHome() / ".claude" / "projects" / "-src-alpha" / (sessionID + ".jsonl"),
                  R"({"type":"ai-title","aiTitle":"alpha","sessionId":")" + sessionID + "\"}\n" +
                      R"({"type":"user","sessionId":")" + sessionID + R"(","cwd":")" + cwd.string() +
                      R"(","timestamp":")" + isoTimestamp(62) +
                      R"(","message":{"role":"user","content":"Please fix the build"}})" + "\n");
        engine_ = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"claude", "600"}, cwd);
        ASSERT_TRUE(waitForExec(engine_->pid(), "claude")) << "the engine process did not start";
        setStatus(status);
    }

    void setStatus(const std::string& status) const {
        const pid_t pid = engine_->pid();
        std::string text = R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + sessionID + R"(","cwd":")" +
                           (farHome() / "src" / "alpha").string() + R"(","procStart":)" + processStartTicks(pid) +
                           R"(,"entrypoint":"cli","status":")" + status + "\"";
        if (status == "waiting") text += R"(,"waitingFor":"permission prompt")";
        text += "}";
        const auto folder = farHome() / ".claude" / "sessions";
        writeFile(folder / "engine.json.new", text);
        std::filesystem::rename(folder / "engine.json.new", folder / (std::to_string(pid) + ".json"));
    }

    // The near program run to its end.
    ProgramRun runNear(const std::string& flag) const {
        return runProgram(buildDirectory() / "app" / "brindleaf", {"brindleaf", flag}, nearEnvironment());
    }

    // No near child (ssh, the container command) nor far program is left.
    bool nothingLeft() const {
        return eventually([&] { return processesMentioning(dir_.path().string() + "/bin/").empty(); },
                          std::chrono::seconds(10));
    }

private:
    TempDir dir_;
    int port_ = 0;
    pid_t sshd_ = -1;
    std::unique_ptr<ChildProcess> engine_;
};

// `brindleaf --watch` with its output a pipe read here.
class NearWatch {
public:
    explicit NearWatch(const SshRig& rig) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> argv = {"brindleaf", "--watch"};
        std::vector<std::string> env = rig.nearEnvironment();
        auto argvPointers = cStringArray(argv);
        auto envPointers = cStringArray(env);
        const std::string program = (buildDirectory() / "app" / "brindleaf").string();
        const int errors = ::open(rig.path("watch.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(errors, STDERR_FILENO);
            ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
            ::execve(program.c_str(), argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(errors);
        reader_ = out[0];
    }
    ~NearWatch() {
        ::close(reader_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The first line for which `wanted` holds, within `seconds`; the last line read otherwise.
    std::pair<bool, nlohmann::json> lineWhere(const std::function<bool(const nlohmann::json&)>& wanted,
                                              double seconds) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < deadline) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                last_ = nlohmann::json::parse(buffer_.substr(0, newline));
                buffer_.erase(0, newline + 1);
                if (wanted(last_)) return {true, last_};
                continue;
            }
            pollfd readable{reader_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&readable, 1, int(std::max<long>(0, left.count()))) <= 0) continue;
            char chunk[4096];
            const ssize_t count = ::read(reader_, chunk, sizeof chunk);
            if (count <= 0) break;
            buffer_.append(chunk, std::size_t(count));
        }
        return {false, last_};
    }

    // Ends it as a session's end does; its exit status within 5 s.
    int terminate() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended =
            eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(5));
        pid_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int reader_ = -1;
    std::string buffer_;
    nlohmann::json last_;
};

bool says(const nlohmann::json& line, const std::string& text, const std::string& tooltipPart) {
    return line.value("text", "") == text && line.value("tooltip", "").find(tooltipPart) != std::string::npos;
}

TEST(RemoteMachinesOverSsh, WatchShowsTheFarSessionItsChangeTheLinkDroppedAndBackAndLeavesNoChild) {
    SshRig rig;
    rig.startEngine("busy");
    rig.setMachines({{{"name", "lab"}, {"destination", "lab"}, {"program", rig.farProgram().string()}}});
    NearWatch watch(rig);

    auto [connected, line] =
        watch.lineWhere([](const auto& l) { return says(l, "1 working", "Claude Code on lab: "); }, 30);
    ASSERT_TRUE(connected) << "the far session never showed as working on lab; last line " << line.dump()
                           << "; near errors: " << readFile(rig.path("watch.stderr"));

    rig.setStatus("waiting");
    std::tie(connected, line) =
        watch.lineWhere([](const auto& l) { return says(l, "1 waiting", "Claude Code on lab: "); }, 20);
    ASSERT_TRUE(connected) << "the far change never showed; last line " << line.dump();

    // The link drops: the far program is killed, ssh ends.
    const pid_t far = std::atoi(readFile(rig.path("far.pid")).c_str());
    ASSERT_GT(far, 0) << "the far program wrote no pid";
    ::kill(far, SIGKILL);
    std::tie(connected, line) = watch.lineWhere(
        [](const auto& l) {
            return l.value("class", "") == "unknown" && says(l, "unknown", "lab: not reachable since ");
        },
        20);
    ASSERT_TRUE(connected) << "the dropped link did not show as not reachable (never idle, never waiting); last line "
                           << line.dump();

    // And back, by itself, after its pause.
    std::tie(connected, line) =
        watch.lineWhere([](const auto& l) { return says(l, "1 waiting", "Claude Code on lab: "); }, 20);
    ASSERT_TRUE(connected) << "the link did not come back; last line " << line.dump();

    EXPECT_EQ(watch.terminate(), 0);
    EXPECT_TRUE(rig.nothingLeft()) << "an ssh child or the far program outlived --watch";
}

TEST(RemoteMachinesOverSsh, DumpListsEachMachinesSessionsOrItsFaultInWordsAndLeavesNoChild) {
    SshRig rig;
    rig.startEngine("waiting");
    const std::string program = rig.farProgram().string();
    const std::string touched = rig.path("proxy-ran").string();
    rig.setMachines({
        {{"name", "lab"}, {"destination", "lab"}, {"program", program}},
        // The container form: a command that needs no engine, then the program and its flag.
        {{"name", "box"}, {"command", {"env", "BOX=1", "sh", "-c", "exec \"$@\"", "sh"}}, {"program", program}},
        {{"name", "stranger"}, {"destination", "stranger"}, {"program", program}},
        {{"name", "bare"}, {"destination", "lab"}, {"program", rig.path("nowhere/brindleaf").string()}},
        {{"name", "noisy"}, {"destination", "lab"}, {"program", rig.garbageProgram().string()}},
        {{"name", "sneaky"}, {"destination", "-oProxyCommand=touch " + touched}},
        {{"name", "off"}, {"destination", "lab"}, {"program", program}, {"enabled", false}},
    });

    const auto startedAt = Clock::now();
    const auto run = rig.runNear("--dump-status-json");
    ASSERT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_LT(Clock::now() - startedAt, std::chrono::seconds(15)) << "the dump waited past its bound";
    const auto dump = nlohmann::json::parse(run.standardOutput);

    std::map<std::string, nlohmann::json> machines;
    for (const auto& machine : dump.at("machines")) machines[machine.at("name")] = machine;
    EXPECT_EQ(machines.size(), 6u) << dump.at("machines").dump() << " (a disabled machine is not listed)";
    EXPECT_EQ(machines["lab"].value("state", ""), "connected");
    EXPECT_EQ(machines["box"].value("state", ""), "connected");
    EXPECT_EQ(machines["stranger"].value("state", ""), "notReachable");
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
    EXPECT_EQ(machines["sneaky"].value("state", ""), "refused");
    EXPECT_NE(machines["sneaky"].value("reason", "").find("begins with \"-\""), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(touched)) << "an option-like destination reached ssh";

    // One far session reached as two machines shows twice, each under its machine, with its own id.
    std::vector<std::string> shown;
    for (const auto& session : dump.at("sessions"))
        if (session.contains("machine"))
            shown.push_back(session.at("machine").get<std::string>() + "/" + session.at("id").get<std::string>());
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"box/" + sessionID, "lab/" + sessionID})) << run.standardOutput;
    for (const auto& provider : dump.at("providers"))
        EXPECT_NE(provider.at("name"), "lab") << "a machine is listed among the agents";

    EXPECT_TRUE(rig.nothingLeft()) << "a child of the dump outlived it";

    // The text dump: the far session's line ends with its machine, and a line per machine.
    const auto text = rig.runNear("--dump-status");
    EXPECT_NE(text.standardOutput.find("\t" + sessionID + "\t"), std::string::npos) << text.standardOutput;
    EXPECT_NE(text.standardOutput.find("\tlab\n"), std::string::npos) << text.standardOutput;
    EXPECT_NE(text.standardOutput.find("machine\tstranger\tnotReachable\tstranger: not reachable since "),
              std::string::npos)
        << text.standardOutput;
    EXPECT_NE(text.standardError.find("brindleaf: noisy: unreadable \u2014 "), std::string::npos) << text.standardError;
    EXPECT_TRUE(rig.nothingLeft()) << "a child of the text dump outlived it";
}

} // namespace
