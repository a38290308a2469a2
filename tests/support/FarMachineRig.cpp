/*
 * Builds a two-sided ssh setup inside one temporary folder. It generates keys, writes the sshd
 * config and nss_wrapper user files, starts a private sshd on loopback and writes the near user's
 * ssh config, so the near brindleaf can reach the far side as "lab". Scripts in dir/bin act as far
 * programs. startEngine fakes a running engine on the far side with a sleeping process plus
 * transcript and registry files, and setStatus rewrites that registry, so it needs startEngine
 * first. NearWatch runs the near `--watch` through a PipedProgram and reads its JSON lines against
 * a deadline.
 */
#include "tests/support/FarMachineRig.hpp"

#include "tests/support/Eventually.hpp"
#include "tests/support/SpawnedProgram.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace brindleaf::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Now minus `secondsAgo`, truncated to whole seconds, in UTC with a fixed ".000" fraction; 62
// gives a time one minute and two seconds back.
std::string isoTimestamp(double secondsAgo) {
    const std::time_t seconds = std::time(nullptr) - std::time_t(secondsAgo);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text;
}

// The command name in /proc/<pid>/stat sits in parentheses and may hold spaces, so parsing starts
// after the last ')'; the +2 skips ") " to field 3. The loop then reads up to field 22, the
// process start time in clock ticks.
std::string processStartTicks(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
    }
    return field;
}

// Binding port 0 lets the kernel choose a free loopback port; getsockname reads it back. The
// socket is closed at once so sshd can bind that port itself.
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

// A probe for readiness: true as soon as something on loopback accepts a connection on `port`.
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
    // Only numeric /proc entries are processes; atoi yields 0 for the rest, which are skipped, as
    // is the test process itself. cmdline separates arguments with NULs, so a match is found
    // within a single argument.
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

// Under the sanitizers the preloaded nss_wrapper would come before the
// runtime; the test's own options pass on.
std::string asanOptions() {
    // The inherited options follow after a colon.
    std::string options = "verify_asan_link_order=0";
    if (const char* inherited = std::getenv("ASAN_OPTIONS")) options += std::string(":") + inherited;
    return options;
}

// The sanitizers' options as words of an `env` command, each after `separator`.
std::string sanitizerEnvironment(const std::string& separator) {
    // Values are single-quoted because these words end up in a shell script line; with separator "
    // " the result starts " ASAN_OPTIONS='verify_asan_link_order=0".
    std::string words = separator + "ASAN_OPTIONS='" + asanOptions() + "'";
    for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) words += separator + name + "='" + value + "'";
    return words;
}

} // namespace

// The order holds: keys, then the sshd config naming the port and files, then the passwd files
// sshd reads at start, then sshd itself, and only once it listens the client config and the far
// scripts.
FarMachineRig::FarMachineRig(std::filesystem::path brindleaf) : brindleaf_(std::move(brindleaf)) {
    const auto sshd = std::filesystem::path("/usr/sbin/sshd");
    if (!std::filesystem::exists(sshd)) throw std::runtime_error("no sshd: run tools/install-deps.sh");
    for (const char* key : {"host", "user", "stranger"})
        shellOutput("ssh-keygen -q -t ed25519 -N '' -C rig -f " + (dir_ / key).string());
    std::filesystem::copy_file(dir_ / "user.pub", dir_ / "authorized_keys");
    port_ = freeLoopbackPort();
    // PAM, password and keyboard-interactive logins are off, so the only way in is a key listed in
    // authorized_keys.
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
    // On the far side this user's home is the far home and its shell /bin/sh; the privilege
    // separation user is added only when the system has one, with its real uid and gid.
    std::string farUsers = user + ":x:" + uid + ":Far:" + farHome().string() + ":/bin/sh\n";
    if (const passwd* privsep = ::getpwnam("sshd"))
        farUsers += "sshd:x:" + std::to_string(privsep->pw_uid) + ":" + std::to_string(privsep->pw_gid) +
                    "::/run/sshd:/usr/sbin/nologin\n";
    writeFile(dir_ / "far.passwd", farUsers);
    writeFile(dir_ / "near.passwd", user + ":x:" + uid + ":Near:" + nearHome().string() + ":/bin/sh\n");
    // A single group file serves both sides.
    writeFile(dir_ / "group", "testers:x:" + std::to_string(::getgid()) + ":\nnogroup:x:65534:\n");

    // -D keeps sshd in the foreground as the started process, and -e sends its log to stderr,
    // which goes to sshd.log.
    const std::string daemon = sshd.string() + " -D -e -f " + (dir_ / "sshd_config").string();
    // As root sshd wants its privilege separation folder, made here in a
    // /run of its own so that nothing outside the test is touched.
    const std::string command =
        ::geteuid() == 0 ? "exec unshare --mount --propagation private sh -c 'mount -t tmpfs -o mode=755 tmpfs "
                           "/run && mkdir -m 755 /run/sshd && exec " +
                               daemon + "'"
                         : "exec " + daemon;
    // The nss_wrapper preload with far.passwd makes sshd see this user with the far home and
    // /bin/sh.
    sshd_ = startProgram({"/bin/sh", "-c", command},
                         {"PATH=/usr/bin:/bin:/usr/sbin", "LD_PRELOAD=libnss_wrapper.so",
                          "NSS_WRAPPER_PASSWD=" + (dir_ / "far.passwd").string(),
                          "NSS_WRAPPER_GROUP=" + (dir_ / "group").string()},
                         dir_ / "sshd.log");
    // Polls for up to 10 s; on failure the exception carries sshd's own log.
    if (!eventually([&] { return accepts(port_); }, std::chrono::seconds(10)))
        throw std::runtime_error("the private sshd never listened: " + readFile(dir_ / "sshd.log"));

    const std::string hostKey = readFile(dir_ / "host.pub");
    // The public key line is "type key comment"; cutting at the last space drops the comment. Both
    // hosts use HostKeyAlias lab, so the stranger passes the same host check and differs only in
    // its key.
    writeFile(nearHome() / ".ssh" / "known_hosts", "lab " + hostKey.substr(0, hostKey.rfind(' ')) + "\n");
    std::string config;
    for (const auto& [host, key] : {std::pair{"lab", "user"}, std::pair{"stranger", "stranger"}})
        config += std::string("Host ") + host + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port_) +
                  "\n  User " + user + "\n  IdentityFile " + (dir_ / key).string() +
                  "\n  IdentitiesOnly yes\n  HostKeyAlias lab\n  UserKnownHostsFile " +
                  (nearHome() / ".ssh" / "known_hosts").string() + "\n  StrictHostKeyChecking yes\n";
    writeFile(nearHome() / ".ssh" / "config", config);
    // ssh rejects a config file whose permissions are too open, so it is set to 0600.
    std::filesystem::permissions(nearHome() / ".ssh" / "config", std::filesystem::perms(0600));

    // The far program: the built one in the far home; its pid is kept for the test to end it.
    writeFile(farProgram(), "#!/bin/sh\necho $$ > " + (dir_ / "far.pid").string() + "\nexec env HOME=" +
                                farHome().string() + " XDG_CONFIG_HOME=" + (dir_ / "far-config").string() +
                                " LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD=" + (dir_ / "far.passwd").string() +
                                " NSS_WRAPPER_GROUP=" + (dir_ / "group").string() + " NSS_WRAPPER_DISABLE_DEEPBIND=1" +
                                sanitizerEnvironment(" ") + " " + brindleaf_.string() + " \"$@\"\n");
    // It writes on until its reader goes, so it ends with the link.
    writeFile(garbageProgram(), "#!/bin/sh\nwhile echo '<html>not a stream</html>'; do sleep 0.2; done\n");
    // Behaves like an older far brindleaf: a refusal of the format on stderr and exit status 2.
    writeFile(oldProgram(), "#!/bin/sh\necho 'brindleaf: unknown format --watch=sessions (json or text; see brindleaf "
                            "--help)' >&2\nexit 2\n");
    // The scripts are made executable so the far shell or a container command can run them
    // directly.
    for (const auto& script : {farProgram(), garbageProgram(), oldProgram()})
        std::filesystem::permissions(script, std::filesystem::perms(0755));
}

// Only sshd is stopped here; engine_ and then the temporary folder go as members, after this body.
FarMachineRig::~FarMachineRig() { stopProgram(sshd_); }

// The file name lies under the XDG_CONFIG_HOME that nearEnvironment sets, so the near program
// reads this list.
void FarMachineRig::setMachines(const nlohmann::json& machines) const {
    writeFile(dir_ / "near-config" / "brindleaf" / "com.quorvale.Brindleaf.json",
              nlohmann::json{{"remoteMachines.v1", machines}}.dump());
}

std::vector<std::string> FarMachineRig::nearEnvironment() const {
    // The near program gets only these variables, with its home, config, data and cache all inside
    // the rig's folder.
    std::vector<std::string> environment = {
        "PATH=/usr/bin:/bin", "HOME=" + nearHome().string(), "XDG_CONFIG_HOME=" + (dir_ / "near-config").string(),
        "XDG_DATA_HOME=" + (dir_ / "near-data").string(), "XDG_CACHE_HOME=" + (dir_ / "near-cache").string(),
        "LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_PASSWD=" + (dir_ / "near.passwd").string(),
        "NSS_WRAPPER_GROUP=" + (dir_ / "group").string(),
        // The sanitizer runtime refuses libraries loaded with RTLD_DEEPBIND.
        "NSS_WRAPPER_DISABLE_DEEPBIND=1", "ASAN_OPTIONS=" + asanOptions()};
    for (const char* name : {"UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    return environment;
}

void FarMachineRig::startEngine(const std::string& status) {
    // The transcript's cwd and the registry's cwd are both this folder, so the two files describe
    // the same session.
    const auto cwd = farHome() / "src" / "alpha";
    std::filesystem::create_directories(cwd);
    const std::string id = sessionID;
    writeFile(farHome() / ".claude" / "projects" / "-src-alpha" / (id + ".jsonl"),
              R"({"type":"ai-title","aiTitle":"alpha","sessionId":")" + id + "\"}\n" +
                  R"({"type":"user","sessionId":")" + id + R"(","cwd":")" + cwd.string() + R"(","timestamp":")" +
                  isoTimestamp(62) + R"(","message":{"role":"user","content":"Please fix the build"}})" + "\n");
    // /bin/sleep with argv[0] "claude" makes its command line look like the engine's, and it lasts
    // 600 s.
    engine_ = std::make_unique<ChildProcess>("/bin/sleep", std::vector<std::string>{"claude", "600"}, cwd);
    // The registry is written only once the process is seen under its new name.
    if (!waitForExec(engine_->pid(), "claude")) throw std::runtime_error("the engine process did not start");
    setStatus(status);
}

void FarMachineRig::setStatus(const std::string& status) const {
    const pid_t pid = engine_->pid();
    // procStart is the start time from /proc, so it agrees with the live process; "waiting" also
    // adds a waitingFor field.
    std::string text = R"({"pid":)" + std::to_string(pid) + R"(,"sessionId":")" + std::string(sessionID) +
                       R"(","cwd":")" + (farHome() / "src" / "alpha").string() + R"(","procStart":)" +
                       processStartTicks(pid) + R"(,"entrypoint":"cli","status":")" + status + "\"";
    if (status == "waiting") text += R"(,"waitingFor":"permission prompt")";
    text += "}";
    const auto folder = farHome() / ".claude" / "sessions";
    // Written under a temporary name and renamed in the same folder, so a reader sees either the
    // old registry or the new one whole.
    writeFile(folder / "engine.json.new", text);
    std::filesystem::rename(folder / "engine.json.new", folder / (std::to_string(pid) + ".json"));
}

ProgramRun FarMachineRig::runNear(const std::string& flag) const {
    return runProgram(brindleaf_, {"brindleaf", flag}, nearEnvironment());
}

bool FarMachineRig::nothingLeft() const {
    // Every rig script lives in dir/bin/, so any leftover ssh, shell or script naming one of them
    // shows up here.
    return eventually([&] { return processesMentioning(dir_.path().string() + "/bin/").empty(); },
                      std::chrono::seconds(10));
}

NearWatch::NearWatch(const FarMachineRig& rig)
    : program_(rig.brindleaf(), {"brindleaf", "--watch"}, rig.nearEnvironment(), rig.path("watch.stderr")) {}

NearWatch::~NearWatch() = default;

std::pair<bool, nlohmann::json> NearWatch::lineWhere(const std::function<bool(const nlohmann::json&)>& wanted,
                                                     double seconds) {
    // One deadline covers all lines; each nextLine gets only what remains, and once that is zero
    // or less it returns at once.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (auto line = program_.nextLine(std::chrono::duration<double>(deadline - Clock::now()).count())) {
        // Each line must be JSON, since nlohmann::json::parse throws otherwise; last_ keeps the
        // latest line to return on failure.
        last_ = nlohmann::json::parse(*line);
        if (wanted(last_)) return {true, last_};
    }
    return {false, last_};
}

int NearWatch::terminate() {
    program_.signal(SIGTERM);
    const auto status = program_.exitStatus(5);
    // Statuses of 128 and above mean death by a signal, as exitStatus encodes them; these and a
    // timeout both give -1.
    return status && *status < 128 ? *status : -1;
}

} // namespace brindleaf::testing
