// Connections to X displays that answer and to one whose server is stopped
// (a real Xvfb held by SIGSTOP): the first is made with the user's cookie,
// the second given up within its bound, by every way a display is named.
#include "platform/X11BoundedConnect.hpp"
#include "platform/X11WindowActivator.hpp"
#include "tests/support/StoppedXServer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace brindleaf;
using brindleaf::testing::StoppedXServer;

namespace {

// Far past the one-second bound: a call still running then never gives up.
constexpr auto givesUpWithin = std::chrono::seconds(10);

// Runs `call` on a thread of its own; whether it returned within the wait
// (a call that hangs is left behind rather than holding up the test).
bool returnsWithin(std::function<void()> call, std::chrono::seconds wait) {
    auto done = std::make_shared<std::promise<void>>();
    auto returned = done->get_future();
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    return returned.wait_for(wait) == std::future_status::ready;
}

} // namespace

TEST(X11BoundedConnectTests, TheRigsDisplayIsReachedWithItsCookieAndAStoppedOneGivenUpHoweverNamed) {
    // The rig's server admits only holders of its cookie (XAUTHORITY).
    int screen = -1;
    xcb_connection_t* answering = boundedX11Connect(nullptr, &screen, std::chrono::seconds(5));
    EXPECT_NE(answering, nullptr) << "the rig's display was not reached with the cookie of XAUTHORITY";
    EXPECT_EQ(screen, 0);
    if (answering) xcb_disconnect(answering);
    EXPECT_TRUE(X11WindowActivator().isAvailable());

    StoppedXServer stopped(StoppedXServer::Listen::alsoTcp);
    ASSERT_EQ(stopped.problem(), "");
    const std::string number = stopped.display().substr(1);
    for (const std::string& name : {":" + number, "unix:" + number + ".0", "localhost:" + number}) {
        SCOPED_TRACE(name);
        bool connected = true;
        EXPECT_TRUE(returnsWithin(
            [&connected, name] {
                xcb_connection_t* connection = boundedX11Connect(name.c_str(), nullptr, std::chrono::seconds(1));
                connected = connection != nullptr;
                if (connection) xcb_disconnect(connection);
            },
            givesUpWithin))
            << "the connection to a stopped server was not given up";
        EXPECT_FALSE(connected);
    }
    // The window checks over such a display find nothing, and say so in time.
    std::optional<uint32_t> active = 1;
    EXPECT_TRUE(returnsWithin(
        [&active, name = stopped.display()] { active = X11WindowActivator(name.c_str()).activeWindow(); },
        givesUpWithin))
        << "the active window of a stopped server was waited for without end";
    EXPECT_EQ(active, std::nullopt);
}
