/*
 * Opens a fresh X connection for each query or action, reads EWMH properties of the root and
 * client windows through it, and sends client messages to the window manager. Connection owns the
 * xcb connection for one call and disconnects it when the call returns. Its reply() flushes, then
 * polls the socket until the answer arrives, the connection fails or the time runs out, so atom()
 * and cardinals() give nothing rather than block. windowOf maps managed windows to their
 * processes, activeWindow reads the focus, and activate switches desktop, restores and requests
 * activation.
 */
#include "platform/X11WindowActivator.hpp"

#include "platform/X11Atom.hpp"
#include "platform/X11BoundedConnect.hpp"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>

namespace brindleaf {

namespace {

// Bounds the connect and each reply separately, so a call that makes several requests can wait
// several times this long in all.
constexpr auto answerWithin = std::chrono::seconds(1);

struct Connection {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;

    explicit Connection(const char* displayName) {
        int screenNumber = 0;
        connection = boundedX11Connect(displayName, &screenNumber, answerWithin);
        if (!connection) return;
        if (const xcb_screen_t* screen = screenOf(connection, screenNumber)) root = screen->root;
    }
    ~Connection() {
        if (connection) xcb_disconnect(connection);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    // root stays 0 when the screen number named no screen, so ok() rejects that case as well as a
    // failed or broken connection.
    bool ok() const { return connection && !xcb_connection_has_error(connection) && root; }

    // The reply to a request, waited for at most `answerWithin`.
    std::unique_ptr<void, decltype(&std::free)> reply(unsigned int sequence) const {
        std::unique_ptr<void, decltype(&std::free)> none(nullptr, &std::free);
        xcb_flush(connection);
        const auto deadline = std::chrono::steady_clock::now() + answerWithin;
        for (;;) {
            void* answer = nullptr;
            xcb_generic_error_t* error = nullptr;
            // Nonzero once the request is finished; on an X error the answer stays null and the
            // error is freed, so an error reads as no reply.
            if (xcb_poll_for_reply(connection, sequence, &answer, &error)) {
                std::free(error);
                return {answer, &std::free};
            }
            if (xcb_connection_has_error(connection)) return none;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The time left is truncated to whole milliseconds, so 0.6 ms left becomes 0 and ends
            // the wait.
            if (left.count() <= 0) return none;
            pollfd entry{xcb_get_file_descriptor(connection), POLLIN, 0};
            // The result of poll is not checked: any wake-up just loops back to test for the reply
            // and the deadline again.
            poll(&entry, 1, static_cast<int>(left.count()));
            // Reading the answer into xcb's queue; events are dropped.
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
        }
    }

    std::optional<xcb_atom_t> atom(const char* name) const {
        // only_if_exists is 0, so the server creates an atom it does not know yet instead of
        // answering None.
        const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        auto answer = reply(cookie.sequence);
        if (!answer) return std::nullopt;
        return static_cast<xcb_intern_atom_reply_t*>(answer.get())->atom;
    }

    // A property of 32-bit values.
    std::optional<std::vector<uint32_t>> cardinals(xcb_window_t window, const char* name, xcb_atom_t type) const {
        const auto property = atom(name);
        if (!property) return std::nullopt;
        // long_length counts 4-byte units, so at most 65536 values (256 KiB) are read and a longer
        // property is cut.
        const auto cookie = xcb_get_property(connection, 0, window, *property, type, 0, 1 << 16);
        auto answer = reply(cookie.sequence);
        if (!answer) return std::nullopt;
        auto* value = static_cast<xcb_get_property_reply_t*>(answer.get());
        if (value->format != 32) return std::nullopt;
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(value));
        // The value length is in bytes here, so 12 bytes give three values.
        return std::vector<uint32_t>(data, data + xcb_get_property_value_length(value) / 4);
    }

    // data must hold at most five values, the size of data32; unused words stay zero. When the
    // atom cannot be read, nothing is sent.
    void clientMessage(xcb_window_t window, const char* type, std::initializer_list<uint32_t> data) const {
        const auto messageType = atom(type);
        if (!messageType) return;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = *messageType;
        std::copy(data.begin(), data.end(), event.data.data32);
        // Sent to the root with the substructure masks so that the window manager receives it;
        // event.window names the window the message is about.
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    }
};

} // namespace

// Only the pointer is kept and each call connects with it again, so the string must outlive the
// activator.
X11WindowActivator::X11WindowActivator(const char* displayName) : displayName_(displayName) {}

bool X11WindowActivator::isAvailable() const { return Connection(displayName_).ok(); }

std::optional<X11WindowActivator::OwnedWindow> X11WindowActivator::windowOf(
    const std::vector<int64_t>& processes) const {
    Connection x(displayName_);
    if (!x.ok()) return std::nullopt;
    // Bottom to top: the last window of a process is its most recently raised.
    auto windows = x.cardinals(x.root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    // Without a stacking list, the last entry of the plain client list is taken, which need not be
    // the topmost window.
    if (!windows || windows->empty()) windows = x.cardinals(x.root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    if (!windows) return std::nullopt;
    std::vector<std::pair<uint32_t, int64_t>> owners;
    for (uint32_t window : *windows) {
        // One round trip per managed window, each bounded on its own.
        const auto pid = x.cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
        if (pid && !pid->empty()) owners.emplace_back(window, static_cast<int64_t>((*pid)[0]));
    }
    // The order of processes wins over stacking: with {10, 20} and windows of 20 above those of
    // 10, a window of 10 is returned.
    for (int64_t process : processes) {
        for (auto owner = owners.rbegin(); owner != owners.rend(); ++owner)
            if (owner->second == process) return OwnedWindow{owner->first, process};
    }
    return std::nullopt;
}

std::optional<uint32_t> X11WindowActivator::activeWindow() const {
    Connection x(displayName_);
    if (!x.ok()) return std::nullopt;
    const auto active = x.cardinals(x.root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    return (*active)[0];
}

bool X11WindowActivator::activate(uint32_t window) const {
    Connection x(displayName_);
    if (!x.ok()) return false;
    // The EWMH value for a window on every desktop, which needs no switch.
    constexpr uint32_t allDesktops = 0xFFFFFFFF;
    const auto desktop = x.cardinals(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
    const auto current = x.cardinals(x.root, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
    // Switches only when the window's desktop is known, is not all desktops, and differs from the
    // current one or the current one cannot be read.
    if (desktop && !desktop->empty() && (*desktop)[0] != allDesktops &&
        (!current || current->empty() || (*current)[0] != (*desktop)[0]))
        x.clientMessage(x.root, "_NET_CURRENT_DESKTOP", {(*desktop)[0], XCB_CURRENT_TIME});
    const auto hidden = x.atom("_NET_WM_STATE_HIDDEN");
    const auto state = x.cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    if (hidden && state && std::find(state->begin(), state->end(), *hidden) != state->end())
        xcb_map_window(x.connection, window); // a map request restores an iconic window (ICCCM 4.1.4)
    // Words: source indication 2 (a pager), CurrentTime as timestamp, and 0 for the requester's
    // active window.
    x.clientMessage(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0});
    // A round trip: the requests have reached the server when it answers.
    const auto sync = xcb_get_input_focus(x.connection);
    // True once the server answers the round trip; it says the requests arrived, not that the
    // window manager carried them out.
    return x.reply(sync.sequence) != nullptr;
}

} // namespace brindleaf
