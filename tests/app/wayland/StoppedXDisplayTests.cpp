// The built program in a desktop session whose X display does not answer (a
// stalled forwarded display, a hung XWayland: an Xvfb stopped by SIGSTOP as
// DISPLAY) beside a real Wayland compositor (headless weston as
// WAYLAND_DISPLAY): it runs on Wayland, takes a second start's flags, tells of
// Claude Code sessions that start waiting (one whose engine runs in a tmux
// pane, whose terminal it checks for being in view, and one without a
// terminal) through the real dunst, and ends on SIGTERM, each within its bound;
// with the display answering (the compositor's XWayland) it does the same on X.
#include "core/Date.hpp"
#include "platform/Base64.hpp"
#include "platform/ProcFsProcessTable.hpp"
#include "tests/app/wayland/HeadlessWeston.hpp"
#include "tests/app/wayland/WaylandProtocolLog.hpp"
#include "tests/app/x11/TrayRig.hpp"
#include "tests/providers/claude/ClaudeFixtures.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/PrivateSessionBus.hpp"
#include "tests/support/ProgramRun.hpp"
#include "tests/support/StoppedXServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

extern char** environ;

using namespace brindleaf;
using namespace brindleaf::testing;
using brindleaf::claudefixtures::Transcript;
using nlohmann::json;

namespace {

// The bounds of the waits: a start or a hand-over, a notification, the end.
constexpr double startBound = 6;
constexpr double notifyBound = 6;
constexpr int endBoundMs = 4000;

// Seconds left of `bound` since `since`.
double leftOf(double bound, std::chrono::steady_clock::time_point since) {
    return bound - std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string readIfThere(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? readFile(file) : std::string();
}

// Every character that is not an ASCII letter or digit becomes "-", as
// Claude Code names its project folders.
std::string projectKey(std::string path) {
    for (char& c : path)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    return path;
}

// A tmux server of the test's own whose one pane runs a process named
// "claude" (as a session's engine shows in the process table).
class TmuxPane {
public:
    TmuxPane(const std::filesystem::path& socket, const std::filesystem::path& cwd) : socket_(socket.string()) {
        TrayRig::run("tmux -f /dev/null -S " + socket_ + " new-session -d -x 80 -y 24 -c " + cwd.string() +
                     " -- /bin/bash -c 'exec -a claude /bin/sleep 600'");
        waitUntil([&] {
            pid_ =
                std::atoi(TrayRig::run("tmux -S " + socket_ + " list-panes -a -F '#{pane_pid}' 2>/dev/null").c_str());
            return pid_ > 0 && waitForExec(pid_, "claude", 100);
        });
    }
    ~TmuxPane() { TrayRig::run("tmux -S " + socket_ + " kill-server 2>/dev/null"); }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;
    pid_t pid() const { return pid_; }

private:
    std::string socket_;
    pid_t pid_ = 0;
};

// The real dunst on the session bus, drawing on an X display that answers
// (the compositor's XWayland), read back with dunstctl.
class NotificationDesk {
public:
    explicit NotificationDesk(const std::string& display, const TempDir& home) {
        writeFile(home.path() / "dunstrc", "[global]\n    monitor = 0\n    follow = none\n"
                                           "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n"
                                           "[urgency_critical]\n    timeout = 0\n");
        dunst_ = std::make_unique<ChildProcess>(
            "/usr/bin/env", std::vector<std::string>{"env", "-u", "WAYLAND_DISPLAY", "DISPLAY=" + display,
                                                     "HOME=" + home.path().string(), "dunst", "-config",
                                                     (home.path() / "dunstrc").string()});
        ready_ = waitUntil([] { return displayed() >= 0; });
    }
    bool isReady() const { return ready_; }
    static int displayed() {
        const auto text = TrayRig::run("dunstctl count displayed 2>/dev/null");
        return text.empty() ? -1 : std::atoi(text.c_str());
    }

private:
    std::unique_ptr<ChildProcess> dunst_;
    bool ready_ = false;
};

// Claude Code sessions of the rig's home: a transcript each and the engines'
// registry, whose files are replaced whole.
class ClaudeHome {
public:
    explicit ClaudeHome(std::filesystem::path home) : home_(std::move(home)) {}

    void add(const std::string& id, const std::filesystem::path& cwd, pid_t engine) {
        Transcript transcript(id, cwd.string());
        transcript.prompt("the task of " + id.substr(0, 4), std::floor(currentDate()) - 3);
        writeFile(home_ / ".claude" / "projects" / projectKey(cwd.string()) / (id + ".jsonl"), transcript.text());
        engines_[id] = {engine, cwd.string()};
        set(id, "busy");
    }
    void set(const std::string& id, const std::string& status) {
        const auto& [pid, cwd] = engines_.at(id);
        const double now = currentDate();
        json file = {{"pid", pid},
                     {"sessionId", id},
                     {"cwd", cwd},
                     {"startedAt", static_cast<int64_t>(now * 1000)},
                     {"procStart", std::to_string(ProcFsProcessTable().startTicks(pid).value_or(0))},
                     {"version", "2.1.346"},
                     {"kind", "interactive"},
                     {"entrypoint", "cli"},
                     {"status", status},
                     {"updatedAt", static_cast<int64_t>(now * 1000)},
                     {"statusUpdatedAt", static_cast<int64_t>(now * 1000)}};
        if (status == "waiting") file["waitingFor"] = "permission prompt";
        const auto folder = home_ / ".claude" / "sessions";
        const auto path = folder / (std::to_string(pid) + ".json");
        writeFile(folder / ".next", file.dump());
        std::filesystem::rename(folder / ".next", path);
    }

private:
    std::filesystem::path home_;
    std::map<std::string, std::pair<pid_t, std::string>> engines_;
};

// The ids of the sessions in the status the program saved last (its local
// cloud record); empty before it saved one.
std::set<std::string> savedSessions(const std::filesystem::path& root) {
    const auto record =
        json::parse(readIfThere(root / "data" / "brindleaf" / "cloud" / "iCloud.com.quorvale.Brindleaf" / "private" /
                                "records" / "current.json"),
                    nullptr, false);
    if (record.is_discarded() || !record.contains("fields")) return {};
    const auto bytes = record["fields"]["payloadData"].value("bytes", std::string());
    const auto payload = json::parse(Base64::decode(bytes).value_or(""), nullptr, false);
    std::set<std::string> ids;
    if (payload.is_discarded() || !payload.contains("sessions")) return ids;
    for (const auto& session : payload["sessions"]) ids.insert(session.value("id", std::string()));
    return ids;
}

const std::string inPane = "a0000000-0000-4000-8000-000000000001";
const std::string alone = "b0000000-0000-4000-8000-000000000002";

// What DISPLAY names beside the compositor.
enum class Display { stopped, answering };

// The program started as a desktop starts it, with `display` as DISPLAY: it
// shows its launch flag's window and a second start's, tells of each session
// that starts waiting, and ends on SIGTERM, each within its bound. On an X
// display that does not answer its windows are the compositor's, else X
// windows on XWayland.
void startsHandsOverNotifiesAndEnds(Display display) {
    StoppedXServer stopped;
    ASSERT_TRUE(stopped.problem().empty()) << stopped.problem();
    TrayRig rig;
    PrivateSessionBus bus;
    ASSERT_TRUE(bus.isReady()) << "the session bus did not start";
    bus.makeSessionBus();
    HeadlessWeston weston(rig.root() / "run", rig.root() / "weston");
    ASSERT_TRUE(weston.problem().empty()) << weston.problem();
    TempDir dunstHome;
    NotificationDesk desk(weston.xDisplay(), dunstHome);
    ASSERT_TRUE(desk.isReady()) << "dunst did not come up on the session bus";

    // Two Claude Code sessions at work before the program starts.
    const auto home = rig.root() / "home";
    const auto paneFolder = home / "work" / "project-a";
    const auto aloneFolder = home / "work" / "project-b";
    std::filesystem::create_directories(paneFolder);
    std::filesystem::create_directories(aloneFolder);
    TmuxPane pane(rig.root() / "tmux.sock", paneFolder);
    ASSERT_GT(pane.pid(), 0) << "the tmux pane's process did not become \"claude\"";
    ChildProcess engine("/bin/sleep", {"claude", "600"}, aloneFolder);
    ASSERT_TRUE(waitForExec(engine.pid(), "claude"));
    ClaudeHome claude(home);
    claude.add(inPane, paneFolder, pane.pid());
    claude.add(alone, aloneFolder, engine.pid());

    const bool stalled = display == Display::stopped;
    ::setenv("DISPLAY", (stalled ? stopped.display() : weston.xDisplay()).c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", HeadlessWeston::socketName, 1);
    const auto errors = rig.root() / "app.err";
    // Qt adds the application's name to the titles it gives the compositor.
    const auto shown = [&](const std::string& title) {
        return stalled ? WaylandProtocolLog::shownToplevels(readIfThere(errors)).count(title + " — Brindleaf") > 0
                       : rig.isWindowShown(title);
    };
    const auto started = std::chrono::steady_clock::now();
    ::setenv("LD_PRELOAD", "libnss_wrapper.so", 1);
    ChildProcess app("/bin/sh", {"sh", "-c", "f=$1; shift; exec env WAYLAND_DEBUG=client \"$@\" 2>\"$f\"", "sh",
                                 errors.string(), TrayRig::program().string(), "--show-settings=about"});
    ::unsetenv("LD_PRELOAD");
    ASSERT_TRUE(waitUntil([&] { return shown("About"); }, leftOf(startBound, started)))
        << "no settings window " << startBound
        << " s after the start; the program said: " << WaylandProtocolLog::otherLines(readIfThere(errors));

    const auto secondStarted = std::chrono::steady_clock::now();
    std::vector<std::string> environment{"LD_PRELOAD=libnss_wrapper.so"};
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    const auto second = runProgram(TrayRig::program(), {TrayRig::program().string(), "--show-popover"}, environment);
    EXPECT_EQ(second.exitStatus, 0) << second.standardError;
    EXPECT_TRUE(waitUntil([&] { return shown("Brindleaf Dashboard"); }, leftOf(startBound, secondStarted)))
        << "the running copy opened no dashboard " << startBound << " s after the second start";

    // Each session that starts waiting is told, the one in the pane first:
    // its terminal's being in view is checked on the X display.
    ASSERT_TRUE(waitUntil([&] {
        return savedSessions(rig.root().path()) == std::set{inPane, alone};
    })) << "the program never saved a status with both sessions";
    ASSERT_EQ(NotificationDesk::displayed(), 0);
    int told = 0;
    for (const auto& id : {inPane, alone}) {
        SCOPED_TRACE(id == inPane ? "the engine in a tmux pane" : "the engine without a terminal");
        const auto waiting = std::chrono::steady_clock::now();
        claude.set(id, "waiting");
        ++told;
        EXPECT_TRUE(waitUntil([&] { return NotificationDesk::displayed() == told; }, leftOf(notifyBound, waiting)))
            << NotificationDesk::displayed() << " notifications shown " << notifyBound << " s after the wait began";
    }

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_TRUE(app.waitForExit(endBoundMs)) << "SIGTERM did not end the program within " << endBoundMs << " ms";
}

} // namespace

TEST(StoppedXDisplayTests, WithAnXDisplayThatDoesNotAnswerItRunsOnWaylandWithinItsBounds) {
    startsHandsOverNotifiesAndEnds(Display::stopped);
}

// The same with the display answering (the compositor's XWayland): it runs on X.
TEST(StoppedXDisplayTests, WithAnXDisplayThatAnswersItRunsOnXWithinTheSameBounds) {
    startsHandsOverNotifiesAndEnds(Display::answering);
}
