#include "platform/X11BoundedConnect.hpp"

#include <X11/Xauth.h>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace brindleaf {

namespace {

using Clock = std::chrono::steady_clock;

// The address families of the authority file (X11/X.h's, without its macros).
constexpr unsigned short familyInternet = 0;
constexpr unsigned short familyInternet6 = 6;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Connects a non-blocking socket by the deadline; the socket, or -1.
int connectBy(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
    for (;;) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (::connect(fd, address, length) == 0) return fd;
        if (errno == EINPROGRESS) {
            pollfd entry{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            if (::poll(&entry, 1, millisecondsLeft(deadline)) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
                return fd;
            ::close(fd);
            return -1;
        }
        ::close(fd);
        // A local server whose backlog is full (it takes no connections now):
        // tried again until the deadline.
        if (errno != EAGAIN || millisecondsLeft(deadline) == 0) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int connectLocal(const std::string& path, bool abstract, Clock::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return connectBy(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline);
}

int connectTcp(const std::string& host, int display, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    // Resolving a name can itself wait on the network: numeric hosts and
    // /etc/hosts names are the usual ones for a display (ssh's "localhost:10").
    if (::getaddrinfo(host.c_str(), std::to_string(6000 + display).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0 && millisecondsLeft(deadline) > 0; at = at->ai_next)
        fd = connectBy(at->ai_family, at->ai_addr, at->ai_addrlen, deadline);
    ::freeaddrinfo(found);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// The user's cookie for the connected display, found as xcb finds it: by
// this host's name for a local socket or a loopback address, else by the
// peer's address.
Xauth* cookieFor(int fd, int display) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    unsigned short family = FamilyLocal;
    std::string address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0) {
        if (peer.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(peer).sin_addr;
            if ((ntohl(in.s_addr) >> 24) != 127) {
                family = familyInternet;
                address.assign(reinterpret_cast<const char*>(&in), 4);
            }
        } else if (peer.ss_family == AF_INET6) {
            const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
            if (IN6_IS_ADDR_V4MAPPED(&in6)) {
                if (in6.s6_addr[12] != 127) {
                    family = familyInternet;
                    address.assign(reinterpret_cast<const char*>(in6.s6_addr) + 12, 4);
                }
            } else if (!IN6_IS_ADDR_LOOPBACK(&in6)) {
                family = familyInternet6;
                address.assign(reinterpret_cast<const char*>(in6.s6_addr), 16);
            }
        }
    }
    if (family == FamilyLocal) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) != 0) return nullptr;
        address = host;
    }
    const std::string number = std::to_string(display);
    char cookieName[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {cookieName};
    const int lengths[] = {static_cast<int>(sizeof cookieName - 1)};
    return XauGetBestAuthByAddr(family, static_cast<unsigned>(address.size()), address.data(),
                                static_cast<unsigned>(number.size()), number.data(), 1, names, lengths);
}

// xcb's connection setup on a connected socket; the socket is shut down
// (the setup then fails) when no answer came by the deadline.
xcb_connection_t* setUpBy(int fd, xcb_auth_info_t* auth, Clock::time_point deadline) {
    // The watchdog's own descriptor of the socket: xcb closes `fd` when the
    // setup fails, and that number may be someone else's by then.
    const int spare = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (spare < 0) {
        ::close(fd);
        return nullptr;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!changed.wait_until(lock, deadline, [&] { return done; })) ::shutdown(spare, SHUT_RDWR);
    });
    xcb_connection_t* connection = xcb_connect_to_fd(fd, auth);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    watchdog.join();
    ::close(spare);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return connection;
}

} // namespace

xcb_connection_t* boundedX11Connect(const char* displayName, int* screenNumber, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    const char* name = displayName ? displayName : std::getenv("DISPLAY");
    if (!name || !*name) return nullptr;
    char* parsedHost = nullptr;
    int display = 0;
    int screen = 0;
    if (!xcb_parse_display(name, &parsedHost, &display, &screen)) return nullptr;
    std::string host = parsedHost ? parsedHost : "";
    std::free(parsedHost);
    if (host.rfind("tcp/", 0) == 0) host.erase(0, 4);

    int fd = -1;
    if (!host.empty() && host.front() == '/') {
        fd = connectLocal(host, false, deadline); // a socket named by its path
    } else if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
        fd = connectLocal(path, true, deadline);
        if (fd < 0) fd = connectLocal(path, false, deadline);
    } else {
        fd = connectTcp(host, display, deadline);
    }
    if (fd < 0) return nullptr;

    Xauth* cookie = cookieFor(fd, display);
    xcb_auth_info_t auth{};
    if (cookie) {
        auth.namelen = cookie->name_length;
        auth.name = cookie->name;
        auth.datalen = cookie->data_length;
        auth.data = cookie->data;
    }
    xcb_connection_t* connection = setUpBy(fd, cookie ? &auth : nullptr, deadline);
    if (cookie) XauDisposeAuth(cookie);
    if (connection && screenNumber) *screenNumber = screen;
    return connection;
}

} // namespace brindleaf
