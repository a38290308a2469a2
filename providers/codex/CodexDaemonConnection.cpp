/*
 * Keeps a websocket over a local socket to the Codex daemon and mirrors the statuses of its loaded
 * threads. start connects, shakes hands and sends initialize; its reply triggers the initialized
 * notification, paged list requests and one thread/read per thread not yet known, and the
 * connection turns ready once the last page is in and no read is outstanding. After that,
 * notifications keep the thread map current and each change republishes a copy under lock_ for
 * threads() and isReady(). Every async handler holds a shared pointer to the connection and
 * returns at once after ended is set, and failures reach events.lost at most once.
 */
#include "providers/codex/CodexDaemonConnection.hpp"

#include "core/UnknownAgentValues.hpp"
#include "platform/Logger.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <map>
#include <set>
#include <unordered_map>

namespace brindleaf {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Socket = net::local::stream_protocol::socket;

struct CodexDaemonConnection::State {
    // Remembers what each request id asked, so that a response is routed by its id; threadID is
    // filled only for reads.
    enum class Asked { initialize, list, read };
    struct Pending {
        Asked asked;
        std::string threadID;
    };

    State(net::io_context& context, std::string version, Events events)
        : stream(context), closeTimer(context), clientVersion(std::move(version)), events(std::move(events)) {}

    websocket::stream<Socket> stream;
    net::steady_timer closeTimer;
    std::string clientVersion;
    Events events;
    beast::flat_buffer buffer;
    // One async_write at a time: messages queue here, and writing is true while one is in flight.
    std::deque<std::string> outbox;
    bool writing = false;
    // Set by close; every handler returns early once it is true.
    bool ended = false;
    // True only after the last page of the loaded list has been answered.
    bool listed = false;
    int64_t nextID = 1;
    std::unordered_map<int64_t, Pending> pending;
    std::set<std::string> reading; // threads with a thread/read under way
    // Threads the daemon reported as ephemeral; they are never stored and never read again until
    // thread/closed.
    std::set<std::string> ephemeral;
    // Ordered by id, so the copies notifyChanged publishes come in id order.
    std::map<std::string, CodexOfficialThreadStatus> threads;
};

CodexDaemonConnection::CodexDaemonConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}

CodexDaemonConnection::~CodexDaemonConnection() = default;

// The connection is owned by a shared_ptr before begin runs, because begin calls shared_from_this.
std::shared_ptr<CodexDaemonConnection> CodexDaemonConnection::start(net::io_context& context,
                                                                    const std::string& socketPath,
                                                                    std::string clientVersion, Events events) {
    std::shared_ptr<CodexDaemonConnection> connection(
        new CodexDaemonConnection(std::make_unique<State>(context, std::move(clientVersion), std::move(events))));
    connection->begin(socketPath);
    return connection;
}

// Connects, sets the message size limit and User-Agent, shakes hands at localhost and only then
// switches to text frames, sends initialize and starts reading.
void CodexDaemonConnection::begin(const std::string& socketPath) {
    auto self = shared_from_this();
    state_->stream.next_layer().async_connect(
        net::local::stream_protocol::endpoint(socketPath), [self](const beast::error_code& error) {
            if (self->state_->ended) return;
            if (error) return self->fail("connect-error");
            auto& stream = self->state_->stream;
            stream.read_message_max(maxMessageBytes);
            stream.set_option(websocket::stream_base::decorator(
                [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "brindleaf"); }));
            stream.async_handshake("localhost", "/", [self](const beast::error_code& error) {
                if (self->state_->ended) return;
                if (error) return self->fail("handshake-error");
                self->state_->stream.text(true);
                const int64_t id = self->state_->nextID++;
                self->state_->pending.emplace(id, State::Pending{State::Asked::initialize, {}});
                self->send(CodexDaemonProtocol::initializeRequest(id, self->state_->clientVersion));
                self->readNext();
            });
        });
}

// When already ended or never opened, the socket is closed and closed runs at once; otherwise the
// closing handshake races a timer of closeBound, and closed runs when async_close completes either
// way.
void CodexDaemonConnection::close(std::function<void()> closed) {
    if (state_->ended || !state_->stream.is_open()) {
        state_->ended = true;
        closeSocket();
        if (closed) closed();
        return;
    }
    state_->ended = true;
    // The daemon logs a connection that ends without the closing handshake
    // into Codex's own files: the handshake is offered, and waited for briefly.
    auto self = shared_from_this();
    state_->closeTimer.expires_after(closeBound);
    state_->closeTimer.async_wait([self](const beast::error_code& error) {
        // Cancelling the timer gives an error, so only a timer that really expired closes the
        // socket here.
        if (!error) self->closeSocket();
    });
    state_->stream.async_close(websocket::close_code::normal,
                               [self, closed = std::move(closed)](const beast::error_code&) {
                                   self->state_->closeTimer.cancel();
                                   self->closeSocket();
                                   if (closed) closed();
                               });
}

// Errors on closing are discarded.
void CodexDaemonConnection::closeSocket() {
    beast::error_code ignored;
    state_->stream.next_layer().close(ignored);
}

// ready_ and threads_ are guarded by lock_, so these readers may run on another thread.
bool CodexDaemonConnection::isReady() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ready_;
}

std::vector<CodexOfficialThreadStatus> CodexDaemonConnection::threads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
}

// close sets ended first, so a second failure returns early and lost fires at most once.
void CodexDaemonConnection::fail(const std::string& reason) {
    if (state_->ended) return;
    close();
    if (state_->events.lost) state_->events.lost(reason);
}

// Keeps exactly one read outstanding; each message is copied out, the buffer emptied, and reading
// continues unless handling ended the connection. Peer close and end of file report closed,
// anything else read-error.
void CodexDaemonConnection::readNext() {
    auto self = shared_from_this();
    state_->stream.async_read(state_->buffer, [self](const beast::error_code& error, std::size_t) {
        if (self->state_->ended) return;
        if (error)
            return self->fail(error == websocket::error::closed || error == net::error::eof ? "closed" : "read-error");
        const std::string text = beast::buffers_to_string(self->state_->buffer.data());
        self->state_->buffer.consume(self->state_->buffer.size());
        self->handle(text);
        if (!self->state_->ended) self->readNext();
    });
}

namespace {

// Logs the first time the process meets `key`.
void logOnce(const std::string& key, const std::string& line, bool error) {
    // Shared by all connections; the key is recorded under the lock and the line is logged outside
    // it.
    static std::mutex lock;
    static std::set<std::string> logged;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!logged.insert(key).second) return;
    }
    const Logger logger("Codex");
    if (error)
        logger.error(line);
    else
        logger.notice(line);
}

} // namespace

// A message mayBeSent rejects is dropped and logged once with its first 80 characters; otherwise
// it is queued, and writing starts only if none is in flight.
void CodexDaemonConnection::send(std::string message) {
    if (!CodexDaemonProtocol::mayBeSent(message)) {
        logOnce("send", "codex.daemon.unsendable message=" + message.substr(0, 80), true);
        return;
    }
    state_->outbox.push_back(std::move(message));
    if (!state_->writing) writeNext();
}

void CodexDaemonConnection::writeNext() {
    if (state_->outbox.empty() || state_->ended) {
        state_->writing = false;
        return;
    }
    state_->writing = true;
    auto self = shared_from_this();
    // The front message is popped only after its write completes, so its buffer stays alive during
    // async_write.
    state_->stream.async_write(net::buffer(state_->outbox.front()),
                               [self](const beast::error_code& error, std::size_t) {
                                   if (self->state_->ended) return;
                                   if (error) return self->fail("write-error");
                                   self->state_->outbox.pop_front();
                                   self->writeNext();
                               });
}

void CodexDaemonConnection::requestList(const std::optional<std::string>& cursor) {
    const int64_t id = state_->nextID++;
    // The pending entry is made before sending, so the reply always finds it.
    state_->pending.emplace(id, State::Pending{State::Asked::list, {}});
    send(CodexDaemonProtocol::loadedListRequest(id, cursor));
}

void CodexDaemonConnection::requestRead(const std::string& threadID) {
    // Empty ids and threads already being read are skipped, so repeated notifications about one
    // unknown thread send a single read.
    if (threadID.empty() || state_->reading.count(threadID)) return;
    state_->reading.insert(threadID);
    const int64_t id = state_->nextID++;
    state_->pending.emplace(id, State::Pending{State::Asked::read, threadID});
    send(CodexDaemonProtocol::threadReadRequest(id, threadID));
}

// Turns ready once: the list complete and no read outstanding; then the snapshot is published and
// ready fires. Before that, notifyChanged updates the copy but never fires changed.
void CodexDaemonConnection::checkReady() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ready_ || !state_->listed || !state_->reading.empty()) return;
        ready_ = true;
    }
    notifyChanged();
    if (state_->events.ready) state_->events.ready();
}

void CodexDaemonConnection::notifyChanged() {
    // The copy is built outside the lock and only swapped in under it.
    std::vector<CodexOfficialThreadStatus> copy;
    copy.reserve(state_->threads.size());
    for (const auto& [id, status] : state_->threads) copy.push_back(status);
    bool ready = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        threads_ = std::move(copy);
        ready = ready_;
    }
    if (ready && state_->events.changed) state_->events.changed();
}

void CodexDaemonConnection::handle(const std::string& text) {
    using Kind = CodexDaemonProtocol::Incoming::Kind;
    CodexDaemonProtocol::Incoming incoming = CodexDaemonProtocol::parse(text);
    switch (incoming.kind) {
    case Kind::unknown:
        return;
    case Kind::request:
        // Whatever the daemon asks (an approval, say), the user answers it in
        // Codex: any answer of ours, even an error, could count as a decline.
        logOnce("request " + incoming.method, "codex.daemon.request.unanswered method=" + incoming.method, false);
        return;
    case Kind::response:
    case Kind::errorResponse: {
        // Responses with no id or an id not pending are ignored.
        if (!incoming.id) return;
        auto found = state_->pending.find(*incoming.id);
        if (found == state_->pending.end()) return;
        // The entry is removed before dispatch, so a repeated reply to the same id is ignored.
        const State::Pending asked = std::move(found->second);
        state_->pending.erase(found);
        const bool failed = incoming.kind == Kind::errorResponse;
        switch (asked.asked) {
        case State::Asked::initialize:
            if (failed) return fail("initialize-refused");
            // On success the daemon's version is recorded, initialized is sent and listing starts
            // from the first page.
            UnknownAgentValues::shared().setAgentVersion("Codex", incoming.agentVersion);
            send(CodexDaemonProtocol::initializedNotification());
            requestList(std::nullopt);
            return;
        case State::Asked::list:
            if (failed) return fail("list-refused");
            // With two pages, listed stays false after the first and checkReady returns early
            // until the second answers.
            for (const auto& id : incoming.threadIDs)
                if (!state_->threads.count(id) && !state_->ephemeral.count(id)) requestRead(id);
            if (incoming.nextCursor)
                requestList(incoming.nextCursor);
            else
                state_->listed = true;
            checkReady();
            return;
        case State::Asked::read:
            // The read ends even on failure, so one failed read cannot keep the connection from
            // becoming ready.
            state_->reading.erase(asked.threadID);
            if (!failed && incoming.thread) {
                CodexDaemonProtocol::Thread& thread = *incoming.thread;
                if (thread.ephemeral) {
                    state_->ephemeral.insert(thread.status.id);
                } else {
                    state_->threads.insert_or_assign(thread.status.id, std::move(thread.status));
                    notifyChanged();
                }
            }
            checkReady();
            return;
        }
        return;
    }
    case Kind::notification:
        break;
    }
    const std::string& id = incoming.threadID;
    if (incoming.method == "thread/started") {
        requestRead(id);
    } else if (incoming.method == "thread/closed") {
        // Forgets the thread in both sets; changed fires only if it had been stored.
        state_->ephemeral.erase(id);
        if (state_->threads.erase(id)) notifyChanged();
    } else if (incoming.method == "thread/status/changed" && incoming.status) {
        // A status change for an unknown, non-ephemeral thread triggers a read rather than a
        // partial record, and one that changes neither state nor wait is ignored.
        if (state_->ephemeral.count(id)) return;
        auto found = state_->threads.find(id);
        if (found == state_->threads.end()) return requestRead(id);
        CodexOfficialThreadStatus& status = found->second;
        if (status.state == incoming.status->state && status.wait == incoming.status->wait) return;
        status.state = incoming.status->state;
        status.wait = incoming.status->wait;
        // Recomputed from the new values: a wait or a system error needs the user.
        status.needsUserAttention =
            status.wait != CodexThreadWait::none || status.state == CodexOfficialThreadRunState::systemError;
        notifyChanged();
    } else if (incoming.method == "thread/name/updated" && incoming.hasName) {
        // Renames apply only to stored threads and only when the name differs.
        auto found = state_->threads.find(id);
        if (found == state_->threads.end() || found->second.title == incoming.name) return;
        found->second.title = incoming.name;
        notifyChanged();
    }
}

} // namespace brindleaf
