// The Codex daemon connection on a real Unix socket: the fuzzer plays the
// daemon, answers the WebSocket handshake properly and then sends the input
// as it is (frames of any kind, control frames, cut-short frames, messages
// of any text) and ends the connection. The connection must end with a lost
// event, whatever came, without a fault.
#include "providers/codex/CodexDaemonConnection.hpp"
#include "tests/fuzz/FuzzInput.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/beast/websocket/detail/hybi13.hpp>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace brindleaf;

namespace {

// The daemon's listening socket, made once.
class Listener {
public:
    Listener() {
        ::signal(SIGPIPE, SIG_IGN);
        char folder[] = "/tmp/brindleaf-fuzz-daemon-XXXXXX";
        if (!::mkdtemp(folder)) fuzz::fail("cannot make the socket's folder");
        path_ = std::string(folder) + "/control.sock";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 4) != 0)
            fuzz::fail("cannot listen");
    }
    ~Listener() {
        ::close(fd_);
        ::unlink(path_.c_str());
        ::rmdir(path_.substr(0, path_.rfind('/')).c_str());
    }
    const std::string& path() const { return path_; }
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

bool readable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Listener listener;
    boost::asio::io_context context;
    bool lost = false;
    CodexDaemonConnection::Events events;
    events.lost = [&](const std::string&) { lost = true; };
    auto connection = CodexDaemonConnection::start(context, listener.path(), "fuzz", events);

    // Accept, then read the handshake request while the client writes it.
    int peer = -1;
    for (int round = 0; round < 1000 && peer < 0; ++round) {
        context.poll();
        if (readable(listener.fd(), 1)) peer = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (peer < 0) fuzz::fail("the connection never came");
    std::string request;
    for (int round = 0; round < 1000 && request.find("\r\n\r\n") == std::string::npos; ++round) {
        context.poll();
        if (!readable(peer, 1)) continue;
        char bytes[4096];
        const ssize_t got = ::read(peer, bytes, sizeof bytes);
        if (got <= 0) break;
        request.append(bytes, std::size_t(got));
    }
    const auto keyAt = request.find("Sec-WebSocket-Key: ");
    if (keyAt == std::string::npos) fuzz::fail("no handshake request");
    const auto keyEnd = request.find("\r\n", keyAt);
    boost::beast::websocket::detail::sec_ws_accept_type accept;
    boost::beast::websocket::detail::make_sec_ws_accept(accept, request.substr(keyAt + 19, keyEnd - keyAt - 19));
    std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         std::string(accept.data(), accept.size()) + "\r\n\r\n";
    answer.append(reinterpret_cast<const char*>(data), size);
    std::size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t count = ::send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += std::size_t(count);
            continue;
        }
        if (count < 0 && errno != EAGAIN) break;
        context.poll();
        char drain[65536];
        while (readable(peer, 0) && ::read(peer, drain, sizeof drain) > 0) {
        }
    }
    ::close(peer);
    context.run();
    if (!lost && connection->isReady()) return 0; // a whole exchange can end ready and then lose the peer
    if (!lost) fuzz::fail("the connection ended without saying so");
    return 0;
}
