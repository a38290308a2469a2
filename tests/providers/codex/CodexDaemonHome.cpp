/*
 * Builds, for tests, a Codex home laid out as the daemon leaves it: a control folder and a private
 * socket folder with set modes, a test daemon on the socket, and a link to the socket from the
 * control folder. The front end's connection is held open. options() aims a probe at this home
 * with short timings, and eventually() polls a condition.
 */
#include "tests/providers/codex/CodexDaemonHome.hpp"

#include <chrono>
#include <thread>
#include <unistd.h>

namespace brindleaf::testing {

namespace fs = std::filesystem;

// ownHome is declared before codexHome, so it is built first and its path is valid here.
CodexDaemonHome::CodexDaemonHome(std::optional<fs::path> home) : codexHome(home ? *home : ownHome.path()) {
    fs::create_directories(controlFolder());
    // Explicit modes keep the umask from deciding them. The probe tests loosen these modes to
    // trigger refusals.
    fs::permissions(controlFolder(), fs::perms(0755));
    fs::create_directories(socketFolder());
    fs::permissions(socketFolder(), fs::perms(0700));
    daemon = std::make_unique<TestCodexDaemon>(socket());
    // The link is made after the daemon starts, so it points at a socket that exists.
    fs::create_symlink(socket(), link());
    // The front end is held because the probe will not be the daemon's first client.
    daemon->holdFrontEnd();
}

CodexDaemonStatusProbe::Options CodexDaemonHome::options(CodexDaemonStatusProbe::Mode mode) const {
    CodexDaemonStatusProbe::Options options;
    options.codexHome = codexHome.string();
    options.clientVersion = "1.0.0";
    options.mode = mode;
    options.user = ::getuid();
    // Settle and poll times are in seconds and kept short, so the tests finish quickly.
    options.clientSettle = 0.05;
    options.onceClientSettle = 0.02;
    options.clientPoll = 0.05;
    return options;
}

bool eventually(const std::function<bool()>& condition) {
    // The deadline is 20 s, with checks every 5 ms. A condition that holds on the first check
    // returns at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace brindleaf::testing
