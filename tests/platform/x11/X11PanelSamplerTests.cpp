// Reading a panel's pixels for the process that runs a tray's watcher, on the
// test's X server and its window manager: a panel of the process's own, and a
// panel of another process that a window of this one is embedded in (a panel
// plugin run in a process of its own, as xfce4-panel's Status Tray is).
#include "platform/X11PanelSampler.hpp"
#include "tests/support/Eventually.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace brindleaf;
using brindleaf::testing::eventually;

namespace {

constexpr std::uint32_t panelColour = 0x202020, plugColour = 0xf0f0f0;
// Process ids only as the windows name them; no such processes are needed.
constexpr std::uint32_t panelPid = 3999001, pluginPid = 3999002, appPid = 3999003;

class Desktop {
public:
    Desktop() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~Desktop() { xcb_disconnect(connection_); }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool isConnected() const { return !xcb_connection_has_error(connection_); }

    // A mapped window of the process, with the window type given (none: a
    // child window, unmanaged).
    xcb_window_t window(xcb_window_t parent, int x, int y, int width, int height, std::uint32_t colour,
                        std::uint32_t pid, const char* type) {
        const xcb_window_t id = xcb_generate_id(connection_);
        const std::uint32_t values[] = {colour};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, parent ? parent : root_, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL, values);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        if (type) {
            const xcb_atom_t kind = atom(type);
            xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                                1, &kind);
        }
        xcb_map_window(connection_, id);
        xcb_flush(connection_);
        return id;
    }

    void unmap(xcb_window_t window) {
        xcb_unmap_window(connection_, window);
        roundTrip();
    }

    bool isManaged(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
            nullptr);
        if (!reply) return false;
        const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        const bool listed = std::find(windows, windows + count, window) != windows + count;
        std::free(reply);
        return listed;
    }

private:
    xcb_atom_t atom(const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    void roundTrip() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

// The share of the pixels in the panel's colour.
double panelShare(const X11PanelSampler::Pixels& pixels) {
    if (pixels.argb.empty()) return 0;
    const auto count = std::count(pixels.argb.begin(), pixels.argb.end(), 0xff000000u | panelColour);
    return double(count) / double(pixels.argb.size());
}

} // namespace

TEST(X11PanelSamplerTests, ReadsThePanelOfTheProcessOrThePanelItsWindowIsEmbeddedIn) {
    Desktop desktop;
    ASSERT_TRUE(desktop.isConnected());
    const xcb_window_t panel = desktop.window(0, 0, 0, 240, 24, panelColour, panelPid, "_NET_WM_WINDOW_TYPE_DOCK");
    const xcb_window_t plug = desktop.window(panel, 210, 2, 20, 20, plugColour, pluginPid, nullptr);
    const xcb_window_t app = desktop.window(0, 300, 300, 200, 100, plugColour, appPid, "_NET_WM_WINDOW_TYPE_NORMAL");
    ASSERT_TRUE(eventually([&] { return desktop.isManaged(panel) && desktop.isManaged(app); }))
        << "the window manager did not list the panel and the application window";

    X11PanelSampler sampler;
    ASSERT_TRUE(sampler.isConnected());
    EXPECT_GT(panelShare(sampler.dockOfProcess(panelPid)), 0.8) << "the panel of the process itself";
    EXPECT_GT(panelShare(sampler.dockOfProcess(pluginPid)), 0.8) << "the panel the plugin's window is embedded in";
    // A process whose only window is an ordinary one shows no panel.
    EXPECT_TRUE(X11PanelSampler().dockOfProcess(appPid).argb.empty());

    // The plugin's window taken out of the panel: the panel no longer shows it.
    desktop.unmap(plug);
    EXPECT_TRUE(X11PanelSampler().dockOfProcess(pluginPid).argb.empty());
    EXPECT_GT(panelShare(X11PanelSampler().dockOfProcess(panelPid)), 0.8);
}
