// The settings window on sway, on a screen 720 pixels high: whichever tab the
// user switches to, the window stays on the screen sway placed it on.
#include "platform/SwayIpc.hpp"
#include "tests/support/BuildDirectory.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/SpawnedProgram.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brindleaf::testing {
namespace {

// sway refuses to run as root: it and the program run as this plain user.
constexpr uid_t user = 4243;
// The same number sets sway's output mode (1280x720) and the bottom bound the test checks, so the
// two always agree.
constexpr int screenHeight = 720;

// The supplementary groups go first, then the group, then the user: once the uid is no longer
// root, setgroups and setresgid would lack the privilege to succeed. The && chain stops at the
// first failure and reports false. It runs as the pre-exec hook of both started programs and
// inside swayTree's child.
bool becomeUser() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0;
}

// sway's window tree, asked as the user that owns its socket; empty when it did not answer.
std::string swayTree(const std::string& socket) {
    // The fork keeps the test process root while only the child takes the plain user's identity.
    // O_CLOEXEC keeps both ends out of any program started meanwhile.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // If dropping to the user fails or sway gives no answer, the child writes nothing, so the
        // parent returns an empty string. The (void)! silences the unused-result warning on write.
        const auto tree = becomeUser() ? SwayIpc(socket).request(SwayIpc::getTree, "") : std::nullopt;
        if (tree) (void)!::write(out[1], tree->data(), tree->size());
        ::_exit(0);
    }
    ::close(out[1]);
    // Reading ends at end of file, which comes once the child exits and closes its end, because
    // the parent has already closed its own copy; otherwise read would block forever. The waitpid
    // after it reaps the child.
    std::string tree;
    char bytes[4096];
    for (ssize_t got; (got = ::read(out[0], bytes, sizeof(bytes))) > 0;) tree.append(bytes, static_cast<size_t>(got));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return tree;
}

// top is the window rect's y minus the title bar's height, so the title bar counts as part of the
// window. For example, y 30, deco height 24 and rect height 600 give top 6 and bottom 630.
struct Frame {
    std::string title;
    int top = 0, bottom = 0; // the title bar's top, the content's bottom
};

// The client windows of sway's tree with their frames on the screen.
std::vector<Frame> framesOf(const std::string& tree) {
    std::vector<Frame> frames;
    // With exceptions off, bad or empty input, including swayTree's empty answer, comes back
    // discarded, and the walk yields no frames.
    const auto json = nlohmann::json::parse(tree, nullptr, false);
    if (json.is_discarded()) return frames;
    // The walk is a std::function so the lambda can call itself. It descends into both tiled and
    // floating children, so a floating settings window is found as well.
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
        // Only nodes with a pid and a string name count as client windows. value() returns null
        // for a missing name, which is_string rejects.
        if (node.contains("pid") && node.value("name", nlohmann::json()).is_string()) {
            const auto& rect = node["rect"];
            const int top = rect.value("y", 0);
            frames.push_back({node["name"].get<std::string>(), top - node["deco_rect"].value("height", 0),
                              top + rect.value("height", 0)});
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            if (node.contains(children))
                for (const auto& child : node[children]) walk(child);
        }
    };
    walk(json);
    return frames;
}

// SetUp starts a headless sway as the plain user inside a temporary root, waits for its IPC and
// Wayland sockets, and builds the program's environment from them. Tests then start the program
// with startApp.
class SettingsWindowOnSway : public ::testing::Test {
protected:
    void SetUp() override {
        // These environment conditions skip the test rather than fail it.
        if (::getuid() != 0) GTEST_SKIP() << "needs root to run sway as a plain user";
        if (::access("/usr/bin/sway", X_OK) != 0) GTEST_SKIP() << "needs sway";
        const auto& root = folder_.path();
        // The root must be 0755 so the plain user can pass through it into its own home and run
        // folders. Those two folders are chowned to the user and made 0700.
        std::filesystem::permissions(root, std::filesystem::perms(0755));
        for (const char* name : {"home", "run"}) {
            std::filesystem::create_directory(root / name);
            ASSERT_EQ(::chown((root / name).c_str(), user, user), 0);
            std::filesystem::permissions(root / name, std::filesystem::perms(0700));
        }
        // With xwayland disabled, the program has no X display from sway and must draw through
        // Wayland.
        folder_.write("sway.config",
                      "xwayland disable\noutput HEADLESS-1 resolution 1280x" + std::to_string(screenHeight) + "\n");
        base_ = {"PATH=/usr/bin:/bin", "HOME=" + (root / "home").string(),
                 "XDG_RUNTIME_DIR=" + (root / "run").string()};
        auto swayEnvironment = base_;
        // These wlroots variables give sway only: a headless backend, no input devices and the
        // pixman software renderer.
        for (const char* setting : {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"})
            swayEnvironment.emplace_back(setting);
        sway_ = startProgram({"/usr/bin/sway", "-c", (root / "sway.config").string()}, swayEnvironment,
                             root / "sway.log", becomeUser);
        std::string socket, display;
        // found returns the first socket whose name has the prefix, skipping the ".lock" file that
        // sits beside the Wayland socket, or an empty string if none is found yet.
        const auto found = [&](std::string_view prefix) {
            for (const auto& entry : std::filesystem::directory_iterator(root / "run")) {
                const std::string name = entry.path().filename();
                if (name.starts_with(prefix) && !name.ends_with(".lock") && entry.is_socket()) return name;
            }
            return std::string();
        };
        // The names are assigned inside the predicate, so the values from the successful poll stay
        // in socket and display.
        ASSERT_TRUE(eventually([&] {
            return !(socket = found("sway-ipc.")).empty() && !(display = found("wayland-")).empty();
        })) << "sway made no sockets; its log is in "
            << (root / "sway.log");
        socket_ = (root / "run" / socket).string();
        appEnvironment_ = base_;
        for (const std::string& setting :
             {"WAYLAND_DISPLAY=" + display, "SWAYSOCK=" + socket_, std::string("QT_QPA_PLATFORM=wayland"),
              std::string("XDG_SESSION_TYPE=wayland")})
            appEnvironment_.push_back(setting);
    }

    void TearDown() override {
        // The program stops before sway. A pid of -1 means that process was never started.
        for (pid_t pid : {app_, sway_})
            if (pid > 0) stopProgram(pid);
    }

    // The program with these arguments, as sway's user.
    pid_t startApp(const std::string& flag) {
        // Each call starts a new process and returns its pid. The test's later calls expect that
        // process to pass its flag to the running copy and exit.
        return startProgram({(buildDirectory() / "app" / "brindleaf").string(), flag}, appEnvironment_,
                            folder_.path() / "app.log", becomeUser);
    }

    // The settings window's frame once its title names the tab.
    std::optional<Frame> settingsFrame(const std::string& tab) {
        std::optional<Frame> shown;
        // The result of eventually is ignored: if no window appears, shown stays empty. When
        // several windows match, the last one in tree order wins.
        eventually([&] {
            for (const auto& frame : framesOf(swayTree(socket_))) {
                // The tab name plus " —" must begin the title. For example, "General — …" matches
                // the General step.
                if (frame.title.starts_with(tab + " —")) shown = frame;
            }
            return shown.has_value();
        });
        return shown;
    }

    TempDir folder_;
    std::vector<std::string> base_, appEnvironment_;
    std::string socket_;
    pid_t sway_ = -1, app_ = -1;
};

TEST_F(SettingsWindowOnSway, EveryTabKeepsTheWindowOnA720PixelScreen) {
    // Opened on a short tab first, as sway centres it, then switched by later starts.
    app_ = startApp("--show-settings=about");
    // The first step has no flag because the first start's flag already opened About. The iCloud
    // flag's tab is titled Sync. General comes twice so the window returns to a tab shown earlier.
    const struct {
        const char* flag;
        const char* tab;
    } steps[] = {{nullptr, "About"},
                 {"--show-settings=general", "General"},
                 {"--show-settings=agents", "Agents"},
                 {"--show-settings=diagnostics", "Diagnostics"},
                 {"--show-settings=iCloud", "Sync"},
                 {"--show-settings=general", "General"}};
    // The first step's top is recorded, and every later step must match it.
    std::optional<int> top;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.tab);
        if (step.flag) {
            // The second start must end by itself; polling with WNOHANG lets eventually bound the
            // wait.
            const pid_t second = startApp(step.flag);
            int status = -1;
            ASSERT_TRUE(eventually([&] { return ::waitpid(second, &status, WNOHANG) == second; }))
                << "the second start did not end";
            // status is the raw wait status, so 0 means a normal exit with code 0.
            EXPECT_EQ(status, 0);
        }
        const auto frame = settingsFrame(step.tab);
        ASSERT_TRUE(frame) << "no settings window on the " << step.tab << " tab; the program's log is in "
                           << (folder_.path() / "app.log");
        // Together these keep the frame, title bar included, within the screen's 0 to 720 rows.
        EXPECT_GE(frame->top, 0);
        EXPECT_LE(frame->bottom, screenHeight) << "the window runs off the bottom of the screen";
        if (!top) top = frame->top;
        EXPECT_EQ(frame->top, *top) << "sway keeps the window where it placed it";
    }
}

} // namespace
} // namespace brindleaf::testing
