/*
 * Samples pixels near a window on an X display, each sampling bound by a time limit. The
 * constructor connects, picks the screen and interns atoms. Each public call makes a Read, and
 * every request waits through its await; once the deadline passes, later replies are discarded
 * unread. aroundWindow reads a band of the enclosing window around a tray icon, and dockOfProcess
 * reads three rows of a process's dock, kept between calls. When any pixels were read, each also
 * reports whether a compositor owns the screen's selection.
 */
#include "platform/X11PanelSampler.hpp"
#include "platform/X11Atom.hpp"
#include "platform/X11BoundedConnect.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <utility>

namespace brindleaf {

namespace {

// xcb replies are malloc'd, so Freed releases them with free.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Freed = std::unique_ptr<T, FreeReply>;

// The process named by a _NET_WM_PID reply; 0 without one.
std::uint32_t pidOf(xcb_get_property_reply_t* reply) {
    // Needs 32-bit format and at least one value; the first value is the pid.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply) < 4) return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
}

} // namespace

// One read: its replies share a deadline; once it has passed, no more waits.
struct X11PanelSampler::Read {
    xcb_connection_t* connection;
    std::chrono::steady_clock::time_point deadline;
    // Once set by a timeout or a connection error, every later await discards its reply without
    // waiting, so one slow answer costs the read at most one deadline.
    bool late = false;

    // Flushes, then polls for the reply. An error reply is freed and gives a null result.
    // Discarding a sequence makes xcb drop its reply when it arrives.
    template <typename T>
    Freed<T> await(unsigned sequence) {
        Freed<T> result;
        if (late) {
            xcb_discard_reply(connection, sequence);
            return result;
        }
        xcb_flush(connection);
        for (;;) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            // Reads what the server sent, without taking events off the queue.
            if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
                std::free(error);
                result.reset(static_cast<T*>(reply));
                return result;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (xcb_connection_has_error(connection) || left.count() <= 0) {
                late = true;
                xcb_discard_reply(connection, sequence);
                return result;
            }
            // The +1 makes the wait end just after the deadline, so the next pass finds no time
            // left and marks the read late.
            pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&descriptor, 1, static_cast<int>(left.count()) + 1);
        }
    }
};

X11PanelSampler::X11PanelSampler(const char* displayName, std::chrono::milliseconds timeLimit) : timeLimit_(timeLimit) {
    int screenNumber = 0;
    xcb_connection_t* connection =
        boundedX11Connect(displayName, &screenNumber, std::max(timeLimit, std::chrono::milliseconds(1000)));
    // connection_ stays null on failure, and every public method returns empty pixels.
    if (!connection) return;
    const xcb_screen_t* screen = screenOf(connection, screenNumber);
    if (!screen) {
        xcb_disconnect(connection);
        return;
    }
    connection_ = connection;
    root_ = screen->root;
    // appendImage copies each pixel as a host-order 32-bit word and reads only LSB-first images.
    lsbFirst_ = xcb_get_setup(connection)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    compositorSelection_ = internAtom(connection_, "_NET_WM_CM_S" + std::to_string(screenNumber));
    clientList_ = internAtom(connection_, "_NET_CLIENT_LIST");
    wmPid_ = internAtom(connection_, "_NET_WM_PID");
    windowType_ = internAtom(connection_, "_NET_WM_WINDOW_TYPE");
    dockType_ = internAtom(connection_, "_NET_WM_WINDOW_TYPE_DOCK");
}

X11PanelSampler::~X11PanelSampler() {
    if (connection_) xcb_disconnect(connection_);
}

// A failed reply counts as not composited.
bool X11PanelSampler::composited(Read& read) {
    auto owner = read.await<xcb_get_selection_owner_reply_t>(
        xcb_get_selection_owner(connection_, compositorSelection_).sequence);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

// Reads a Z-pixmap rectangle and appends each pixel outside the hole, row by row. The data must be
// exactly four bytes a pixel, e.g. 120 bytes for 10x3. A hole of zero size excludes nothing. Depth
// 24 pixels get an opaque alpha byte.
void X11PanelSampler::appendImage(Read& read, std::uint32_t window, int x, int y, int width, int height, int holeX,
                                  int holeY, int holeWidth, int holeHeight, std::vector<std::uint32_t>& out) {
    if (width <= 0 || height <= 0 || !lsbFirst_) return;
    auto image = read.await<xcb_get_image_reply_t>(
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u)
            .sequence);
    // Depth 24 or 32 at four bytes a pixel; other depths are not read.
    if (!image || (image->depth != 24 && image->depth != 32) ||
        xcb_get_image_data_length(image.get()) != width * height * 4)
        return;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column) {
            const int px = x + column, py = y + row;
            if (px >= holeX && px < holeX + holeWidth && py >= holeY && py < holeY + holeHeight) continue;
            std::uint32_t pixel = 0;
            std::memcpy(&pixel, data + 4 * (row * width + column), 4);
            if (image->depth == 24) pixel |= 0xff000000u;
            out.push_back(pixel);
        }
}

// Climbs at most 8 parents, never reaching the root, to the first window at least two pixels wider
// or taller than the icon. It then reads a band of 6 pixels around the icon, clipped to that
// window. E.g. a 24x24 icon at (100,4) in an 800x32 panel gives the rectangle 94..130 by 0..32,
// 1152 pixels, minus the 576 under the icon.
X11PanelSampler::Pixels X11PanelSampler::aroundWindow(std::uint32_t window) {
    Pixels pixels;
    if (!connection_ || !window) return pixels;
    Read read{connection_, std::chrono::steady_clock::now() + timeLimit_};
    auto own = read.await<xcb_get_geometry_reply_t>(xcb_get_geometry(connection_, window).sequence);
    if (!own) return pixels;
    // Up the window tree to the first window with room around the icon.
    xcb_window_t panel = window;
    Freed<xcb_get_geometry_reply_t> area;
    for (int level = 0; level < 8; ++level) {
        auto tree = read.await<xcb_query_tree_reply_t>(xcb_query_tree(connection_, panel).sequence);
        if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == root_) return pixels;
        panel = tree->parent;
        area = read.await<xcb_get_geometry_reply_t>(xcb_get_geometry(connection_, panel).sequence);
        if (!area) return pixels;
        if (area->width >= own->width + 2 || area->height >= own->height + 2) break;
    }
    // Also covers the climb ending after 8 levels without finding room.
    if (!area || (area->width < own->width + 2 && area->height < own->height + 2)) return pixels;
    auto at = read.await<xcb_translate_coordinates_reply_t>(
        xcb_translate_coordinates(connection_, window, panel, 0, 0).sequence);
    if (!at) return pixels;
    constexpr int band = 6;
    const int left = std::max(0, at->dst_x - band), top = std::max(0, at->dst_y - band);
    const int right = std::min<int>(area->width, at->dst_x + own->width + band);
    const int bottom = std::min<int>(area->height, at->dst_y + own->height + band);
    appendImage(read, panel, left, top, right - left, bottom - top, at->dst_x, at->dst_y, own->width, own->height,
                pixels.argb);
    if (!pixels.argb.empty()) pixels.composited = composited(read);
    return pixels;
}

// Reads _NET_CLIENT_LIST and sends the pid and window type requests for every client before
// awaiting any. Each reply is awaited even after a match, so none is left pending. The first dock
// with a matching pid wins; otherwise the docks of other processes go to dockHolding.
std::uint32_t X11PanelSampler::findDock(Read& read, std::uint32_t pid) {
    auto list = read.await<xcb_get_property_reply_t>(
        xcb_get_property(connection_, 0, root_, clientList_, XCB_ATOM_WINDOW, 0, 4096).sequence);
    if (!list || list->format != 32) return 0;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / 4;
    // Asked all at once, answered in order.
    std::vector<std::pair<unsigned, unsigned>> asked;
    for (int i = 0; i < count; ++i)
        asked.emplace_back(xcb_get_property(connection_, 0, windows[i], wmPid_, XCB_ATOM_CARDINAL, 0, 1).sequence,
                           xcb_get_property(connection_, 0, windows[i], windowType_, XCB_ATOM_ATOM, 0, 16).sequence);
    std::uint32_t found = 0;
    std::vector<std::uint32_t> otherDocks;
    for (int i = 0; i < count; ++i) {
        auto owner = read.await<xcb_get_property_reply_t>(asked[i].first);
        auto type = read.await<xcb_get_property_reply_t>(asked[i].second);
        // Reached only after both replies were taken.
        if (found || !type || type->format != 32) continue;
        const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
        const int typeCount = xcb_get_property_value_length(type.get()) / 4;
        if (std::find(types, types + typeCount, dockType_) == types + typeCount) continue;
        if (pidOf(owner.get()) == pid)
            found = windows[i];
        else
            otherDocks.push_back(windows[i]);
    }
    if (!found) found = dockHolding(read, otherDocks, pid);
    return found;
}

// The panel's plugins may run in processes of their own, each embedding its
// window in the panel (xfce4-panel runs its Status Tray, and with it the
// watcher, in such a process): the dock that holds a mapped window of the
// process, looked for level by level down each dock's window tree.
std::uint32_t X11PanelSampler::dockHolding(Read& read, const std::vector<std::uint32_t>& docks, std::uint32_t pid) {
    // Caps the children gathered over all levels together.
    constexpr std::size_t mostWindows = 512;
    std::vector<std::pair<xcb_window_t, std::uint32_t>> level; // (window, its dock)
    for (const std::uint32_t dock : docks) level.emplace_back(dock, dock);
    std::size_t seen = 0;
    // Each level's tree queries are sent together, then its pid and attribute requests. Every
    // window carries the dock it came from, so a match returns that dock rather than the inner
    // window.
    for (int depth = 0; depth < 8 && !level.empty() && !read.late; ++depth) {
        std::vector<unsigned> trees;
        for (const auto& entry : level) trees.push_back(xcb_query_tree(connection_, entry.first).sequence);
        std::vector<std::pair<xcb_window_t, std::uint32_t>> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            auto tree = read.await<xcb_query_tree_reply_t>(trees[i]);
            if (!tree) continue;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            const int childCount = xcb_query_tree_children_length(tree.get());
            for (int c = 0; c < childCount && seen < mostWindows; ++c, ++seen)
                next.emplace_back(children[c], level[i].second);
        }
        std::vector<std::pair<unsigned, unsigned>> asked;
        for (const auto& entry : next)
            asked.emplace_back(xcb_get_property(connection_, 0, entry.first, wmPid_, XCB_ATOM_CARDINAL, 0, 1).sequence,
                               xcb_get_window_attributes(connection_, entry.first).sequence);
        std::uint32_t found = 0;
        for (std::size_t i = 0; i < next.size(); ++i) {
            auto owner = read.await<xcb_get_property_reply_t>(asked[i].first);
            auto attributes = read.await<xcb_get_window_attributes_reply_t>(asked[i].second);
            if (!found && pidOf(owner.get()) == pid && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                found = next[i].second;
        }
        if (found) return found;
        level = std::move(next);
    }
    return 0;
}

// The dock found is kept for later calls with the same pid; a new pid drops it. A kept dock that
// no longer answers gives no pixels and starts a new search. Nothing found clears the cache.
X11PanelSampler::Pixels X11PanelSampler::dockOfProcess(std::uint32_t pid) {
    Pixels pixels;
    if (!connection_ || !pid) return pixels;
    Read read{connection_, std::chrono::steady_clock::now() + timeLimit_};
    if (pid != dockPid_) {
        dockPid_ = pid;
        dock_ = 0;
    }
    const auto sample = [&] {
        auto area = read.await<xcb_get_geometry_reply_t>(xcb_get_geometry(connection_, dock_).sequence);
        if (!area) return;
        const int width = std::min<int>(area->width, 2048);
        // Three one-pixel rows at a quarter, half and three quarters of the height; e.g. a height
        // of 30 gives rows 7, 15 and 22, each at most 2048 pixels wide.
        for (const int row : {area->height / 4, area->height / 2, area->height * 3 / 4})
            appendImage(read, dock_, 0, row, width, 1, 0, 0, 0, 0, pixels.argb);
    };
    // The dock found before, while it lasts; else looked for anew.
    if (dock_) sample();
    if (pixels.argb.empty()) {
        dock_ = findDock(read, pid);
        if (dock_) sample();
    }
    if (pixels.argb.empty()) {
        dock_ = 0;
        return pixels;
    }
    pixels.composited = composited(read);
    return pixels;
}

} // namespace brindleaf
