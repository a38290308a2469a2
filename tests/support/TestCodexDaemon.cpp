/*
 * Runs a WebSocket JSON-RPC server on a Unix socket, with every socket operation on one io_context
 * thread. Public methods hand work to that thread through Impl::run and wait for it, while plain
 * setters and counters take Impl::lock. Each accepted connection becomes a Session that completes
 * the WebSocket handshake, reads one message at a time, records methods and answers, and replies
 * after the configured delay through a write queue. A connection taken while a front end is
 * pending is only held open. die() closes everything and removes the socket file, and listen()
 * binds it again.
 */
#include "tests/support/TestCodexDaemon.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace brindleaf::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Socket = net::local::stream_protocol::socket;
using json = nlohmann::json;

namespace {

// Requests the daemon sends itself are numbered from here, so a client message with no method and
// an integer id of at least 1000 counts as an answer to one; smaller ids are dropped.
constexpr int firstRequestID = 1000;

// The thread record that thread/read and thread/started carry. activeFlags appears only for the
// "active" type, and a missing path or name becomes JSON null rather than being left out.
json threadObject(const TestCodexDaemon::Thread& thread) {
    json status = {{"type", thread.type}};
    if (thread.type == "active") status["activeFlags"] = thread.flags;
    return {{"id", thread.id},
            {"status", status},
            {"cwd", thread.cwd},
            {"path", thread.path ? json(*thread.path) : json(nullptr)},
            {"name", thread.name ? json(*thread.name) : json(nullptr)},
            {"ephemeral", thread.ephemeral},
            {"preview", ""},
            {"modelProvider", "openai"},
            {"cliVersion", "0.171.0"}};
}

// The same status shape as threadObject, for when only the type and flags are at hand, as in
// changeStatus.
json statusObject(const std::string& type, const std::vector<std::string>& flags) {
    json status = {{"type", type}};
    if (type == "active") status["activeFlags"] = flags;
    return status;
}

} // namespace

// Only the daemon thread touches the socket fields (acceptor, sessions, frontEnd, nextRequestID).
// The fields from lock down are also read by test threads, so they are always used under lock.
struct TestCodexDaemon::Impl {
    // The sessions set and the `self` captured by each pending handler keep a session alive. It
    // goes away only after end() removes it and the last handler returns.
    struct Session : std::enable_shared_from_this<Session> {
        Session(Impl& impl, Socket socket) : impl(impl), stream(std::move(socket)) {}

        // A failed handshake ends the session without noteEnd, so it counts as accepted but
        // neither as a handshake nor as a cut-off end.
        void begin() {
            auto self = shared_from_this();
            stream.async_accept([self](const beast::error_code& error) {
                if (error) return self->end();
                self->stream.text(true);
                self->read();
            });
        }

        // Reads one whole message, handles it, and only then starts the next read, so messages are
        // handled in arrival order. A read error is the only place a client's end gets counted.
        void read() {
            auto self = shared_from_this();
            stream.async_read(buffer, [self](const beast::error_code& error, std::size_t) {
                if (error) {
                    self->impl.noteEnd(error);
                    return self->end();
                }
                const std::string text = beast::buffers_to_string(self->buffer.data());
                // The buffer is emptied so the next message does not get appended to this one.
                self->buffer.consume(self->buffer.size());
                self->handle(text);
                self->read();
            });
        }

        // A write error and a read error can both call this; erasing a session that is already
        // gone changes nothing.
        void end() {
            beast::error_code ignored;
            stream.next_layer().close(ignored);
            impl.sessions.erase(shared_from_this());
        }

        // Beast allows one async_write in flight per stream, so messages queue in outbox and
        // writeNext sends them one after another in order.
        void send(std::string text) {
            outbox.push_back(std::move(text));
            if (!writing) writeNext();
        }

        void writeNext() {
            if (outbox.empty()) {
                writing = false;
                return;
            }
            writing = true;
            auto self = shared_from_this();
            stream.async_write(net::buffer(outbox.front()), [self](const beast::error_code& error, std::size_t) {
                if (error) return self->end();
                self->outbox.pop_front();
                self->writeNext();
            });
        }

        // Parsing does not throw: invalid JSON and non-object messages are dropped without a
        // trace.
        void handle(const std::string& text) {
            const json message = json::parse(text, nullptr, false);
            if (!message.is_object()) return;
            const bool hasID = message.contains("id");
            if (!message.contains("method")) {
                if (hasID && message["id"].is_number_integer() && message["id"].get<int>() >= firstRequestID) {
                    std::lock_guard<std::mutex> guard(impl.lock);
                    impl.answers.push_back(text);
                }
                return;
            }
            // Every message with a method is recorded, notifications included and before any
            // delay, so methodsReceived also lists requests that are never answered.
            const std::string method = message["method"].is_string() ? message["method"].get<std::string>() : "";
            {
                std::lock_guard<std::mutex> guard(impl.lock);
                impl.methods.push_back(method);
            }
            if (!hasID) return;
            const json id = message["id"];
            const json params = message.value("params", json::object());
            double delay = 0;
            {
                std::lock_guard<std::mutex> guard(impl.lock);
                // The delay is read once for each request, so changing it later does not move
                // answers that are already scheduled.
                delay = impl.delay;
            }
            // A negative delay drops the request after recording it, so the client never gets an
            // answer.
            if (delay < 0) return;
            auto self = shared_from_this();
            auto answer = [self, id, method, params] { self->answer(id, method, params); };
            // A zero delay answers at once, within this handler. Otherwise a timer waits, for
            // example 0.25 becomes 250 ms, and its shared_ptr is captured so the timer outlives
            // this function.
            if (delay == 0) return answer();
            auto timer = std::make_shared<net::steady_timer>(stream.get_executor());
            timer->expires_after(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay)));
            timer->async_wait([timer, answer](const beast::error_code& error) {
                if (!error) answer();
            });
        }

        void error(const json& id, int code, const std::string& text) {
            send(json{{"id", id}, {"error", {{"code", code}, {"message", text}}}}.dump());
        }

        // The stream may have been closed by die() while a delayed answer was waiting, so that
        // answer is dropped. Before initialize, every other method gets -32600.
        void answer(const json& id, const std::string& method, const json& params) {
            if (!stream.is_open()) return;
            if (!initialized && method != "initialize") return error(id, -32600, "Not initialized");
            // The lock is held for the whole answer because it reads threads; send() only queues
            // text and never takes the lock.
            std::lock_guard<std::mutex> guard(impl.lock);
            if (method == "initialize") {
                initialized = true;
                send(json{{"id", id}, {"result", {{"userAgent", "codex_cli_rs/0.171.0"}}}}.dump());
                // After the initialize result, the client also gets one status change for each
                // thread known at that moment, in table order.
                for (const auto& thread : impl.threads)
                    send(
                        json{{"method", "thread/status/changed"},
                             {"params", {{"threadId", thread.id}, {"status", statusObject(thread.type, thread.flags)}}}}
                            .dump());
            } else if (method == "thread/loaded/list") {
                // The cursor is a decimal index into threads. Example with 5 threads and page size
                // 2: no cursor gives ids 0 and 1 with nextCursor "2", and cursor "4" gives id 4
                // with nextCursor null.
                std::size_t offset = 0;
                if (params.contains("cursor") && params["cursor"].is_string())
                    offset = std::stoul(params["cursor"].get<std::string>());
                // A page size of 0 puts every thread on one page, so nextCursor is null; with no
                // threads the page is empty.
                const std::size_t page = impl.pageSize ? impl.pageSize : impl.threads.size();
                json data = json::array();
                std::size_t index = offset;
                for (; index < impl.threads.size() && index < offset + page; ++index)
                    data.push_back(impl.threads[index].id);
                const json next = index < impl.threads.size() ? json(std::to_string(index)) : json(nullptr);
                send(json{{"id", id}, {"result", {{"data", data}, {"nextCursor", next}}}}.dump());
            } else if (method == "thread/read") {
                // The first thread whose id matches is returned; an id that is missing or unknown
                // gives -32602.
                const std::string wanted = params.value("threadId", "");
                for (const auto& thread : impl.threads)
                    if (thread.id == wanted)
                        return send(json{{"id", id}, {"result", {{"thread", threadObject(thread)}}}}.dump());
                error(id, -32602, "thread not found");
            } else {
                error(id, -32601, "method not found");
            }
        }

        Impl& impl;
        websocket::stream<Socket> stream;
        beast::flat_buffer buffer;
        std::deque<std::string> outbox;
        bool writing = false;
        bool initialized = false;
    };

    explicit Impl(std::filesystem::path path) : socketPath(std::move(path)) {}

    // Runs `job` on the daemon's thread and waits for it.
    void run(const std::function<void()>& job) {
        std::promise<void> done;
        net::post(context, [&] {
            job();
            done.set_value();
        });
        done.get_future().wait();
    }

    // A leftover socket file would make the bind fail, so it is removed first, and the socket is
    // then limited to its owner with mode 0600.
    void listen() {
        std::error_code ignored;
        std::filesystem::remove(socketPath, ignored);
        acceptor.emplace(context, net::local::stream_protocol::endpoint(socketPath.string()));
        ::chmod(socketPath.c_str(), 0600);
        acceptNext();
    }

    // Each accept queues the next one. Once die() closes the acceptor the error ends this chain,
    // and only listen() starts it again.
    void acceptNext() {
        acceptor->async_accept([this](const beast::error_code& error, Socket socket) {
            if (error) return;
            // A connection that comes in while a front end is expected is taken as that front end.
            // It is neither counted in accepted nor made a session.
            if (frontEndComing) {
                // The front end's end: kept open, never read.
                frontEndComing = false;
                frontEnd.emplace(std::move(socket));
                acceptNext();
                return;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                ++accepted;
            }
            auto session = std::make_shared<Session>(*this, std::move(socket));
            sessions.insert(session);
            session->begin();
            acceptNext();
        });
    }

    void dropFrontEnd() {
        beast::error_code ignored;
        if (frontEnd) frontEnd->close(ignored);
        frontEnd.reset();
        if (frontEndClient >= 0) ::close(frontEndClient);
        frontEndClient = -1;
    }

    // Closing the sockets makes their pending reads fail with operation_aborted, which noteEnd
    // ignores, so the daemon's own stop is not counted as a client cutting off. Their later end()
    // calls find the set already empty.
    void die() {
        dropFrontEnd();
        if (acceptor) {
            beast::error_code ignored;
            acceptor->close(ignored);
            acceptor.reset();
        }
        // Iterates over a copy of the sessions set.
        for (const auto& session : std::set<std::shared_ptr<Session>>(sessions)) {
            beast::error_code ignored;
            session->stream.next_layer().close(ignored);
        }
        sessions.clear();
        std::error_code ignored;
        std::filesystem::remove(socketPath, ignored);
    }

    // Sessions that have not initialized get no notifications or requests.
    void broadcast(const json& message) {
        const std::string text = message.dump();
        for (const auto& session : sessions)
            if (session->initialized) session->send(text);
    }

    // A client's end as the daemon's log would judge it; its own cuts are not counted.
    void noteEnd(const beast::error_code& error) {
        if (error == net::error::operation_aborted || error == net::error::bad_descriptor) return;
        std::lock_guard<std::mutex> guard(lock);
        ++(error == websocket::error::closed ? handshakes : cutOff);
    }

    std::filesystem::path socketPath;
    net::io_context context;
    // Keeps context.run() going when nothing is pending, for example between stop() and start(),
    // so run() keeps working.
    net::executor_work_guard<net::io_context::executor_type> work{context.get_executor()};
    std::optional<net::local::stream_protocol::acceptor> acceptor;
    std::set<std::shared_ptr<Session>> sessions;
    bool frontEndComing = false;
    std::optional<Socket> frontEnd;
    int frontEndClient = -1;
    // Only read and advanced on the daemon thread, inside sendRequest's job.
    int nextRequestID = firstRequestID;
    std::thread thread;

    mutable std::mutex lock;
    std::vector<Thread> threads;
    std::size_t pageSize = 0;
    double delay = 0;
    std::size_t accepted = 0;
    std::size_t handshakes = 0;
    std::size_t cutOff = 0;
    std::vector<std::string> methods;
    std::vector<std::string> answers;
};

// listen() queues the first accept before the thread starts running the context, so no connection
// comes in before it is ready.
TestCodexDaemon::TestCodexDaemon(std::filesystem::path socketPath)
    : socketPath_(std::move(socketPath)), impl_(std::make_unique<Impl>(socketPath_)) {
    impl_->listen();
    impl_->thread = std::thread([impl = impl_.get()] { impl->context.run(); });
}

// die() runs on the daemon thread. The work guard would keep run() from returning on its own, so
// the context is stopped before the join.
TestCodexDaemon::~TestCodexDaemon() {
    impl_->run([this] { impl_->die(); });
    impl_->context.stop();
    impl_->thread.join();
}

// The setters only take the lock; the new values apply to the next request that gets handled.
void TestCodexDaemon::setThreads(std::vector<Thread> threads) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->threads = std::move(threads);
}

void TestCodexDaemon::setPageSize(std::size_t size) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->pageSize = size;
}

void TestCodexDaemon::setAnswerDelay(double seconds) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->delay = seconds;
}

// Every thread with a matching id is updated. The notification is broadcast even when no thread
// matches, and it is sent after the lock is released.
void TestCodexDaemon::changeStatus(const std::string& id, const std::string& type, std::vector<std::string> flags) {
    impl_->run([&] {
        {
            std::lock_guard<std::mutex> guard(impl_->lock);
            for (auto& thread : impl_->threads)
                if (thread.id == id) {
                    thread.type = type;
                    thread.flags = flags;
                }
        }
        impl_->broadcast({{"method", "thread/status/changed"},
                          {"params", {{"threadId", id}, {"status", statusObject(type, flags)}}}});
    });
}

// The thread is appended to the table, so thread/loaded/list shows it last.
void TestCodexDaemon::startThread(const Thread& thread) {
    impl_->run([&] {
        {
            std::lock_guard<std::mutex> guard(impl_->lock);
            impl_->threads.push_back(thread);
        }
        impl_->broadcast({{"method", "thread/started"}, {"params", {{"thread", threadObject(thread)}}}});
    });
}

void TestCodexDaemon::closeThread(const std::string& id) {
    impl_->run([&] {
        {
            std::lock_guard<std::mutex> guard(impl_->lock);
            // Every thread with this id is removed, and the notification goes out even when none
            // matched.
            std::erase_if(impl_->threads, [&](const Thread& thread) { return thread.id == id; });
        }
        impl_->broadcast({{"method", "thread/closed"}, {"params", {{"threadId", id}}}});
    });
}

void TestCodexDaemon::renameThread(const std::string& id, const std::string& name) {
    impl_->run([&] {
        {
            std::lock_guard<std::mutex> guard(impl_->lock);
            for (auto& thread : impl_->threads)
                if (thread.id == id) thread.name = name;
        }
        impl_->broadcast({{"method", "thread/name/updated"}, {"params", {{"threadId", id}, {"threadName", name}}}});
    });
}

// Ids go up from 1000 for the life of the daemon, stop() and start() included. The params are the
// same for every request; only the method changes.
void TestCodexDaemon::sendRequest(const std::string& method) {
    impl_->run([&] {
        impl_->broadcast({{"id", impl_->nextRequestID++},
                          {"method", method},
                          {"params", {{"threadId", "any"}, {"itemId", "call-1"}, {"command", "rm -rf build"}}}});
    });
}

void TestCodexDaemon::stop() {
    impl_->run([this] { impl_->die(); });
}

void TestCodexDaemon::start() {
    impl_->run([this] { impl_->listen(); });
}

// Does nothing while a front end is held or pending. The flag is set before connecting so the
// acceptor treats this connection as the front end.
void TestCodexDaemon::holdFrontEnd() {
    bool held = false;
    impl_->run([&] { held = impl_->frontEnd.has_value() || impl_->frontEndComing; });
    if (held) return;
    impl_->run([&] { impl_->frontEndComing = true; });
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero-initialized address and the length of size - 1 keep sun_path terminated even when
    // the path is cut short.
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("the front end could not connect to " + socketPath_.string());
    // Accepted on the daemon's thread; bounded like every wait here.
    for (int i = 0; i < 4000; ++i) {
        impl_->run([&] { held = impl_->frontEnd.has_value(); });
        if (held) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The client descriptor is stored even when the accept never came, so dropFrontEnd() can close
    // it later.
    impl_->run([&] { impl_->frontEndClient = client; });
    if (!held) throw std::runtime_error("the daemon never accepted the front end");
}

void TestCodexDaemon::releaseFrontEnd() {
    impl_->run([this] { impl_->dropFrontEnd(); });
}

// sessions belongs to the daemon thread, so it is counted there rather than under the lock.
std::size_t TestCodexDaemon::openConnections() const {
    std::size_t count = 0;
    impl_->run([&] { count = impl_->sessions.size(); });
    return count;
}

// Counts every client connection, those that failed the handshake included, but not the front end.
std::size_t TestCodexDaemon::acceptedConnections() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->accepted;
}

std::size_t TestCodexDaemon::closingHandshakes() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->handshakes;
}

std::size_t TestCodexDaemon::endsWithoutHandshake() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->cutOff;
}

// Returns copies taken under the lock, so the caller can keep them while the daemon goes on
// recording.
std::vector<std::string> TestCodexDaemon::methodsReceived() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->methods;
}

std::vector<std::string> TestCodexDaemon::answersToRequests() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->answers;
}

} // namespace brindleaf::testing
