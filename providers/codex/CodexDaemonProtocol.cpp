/*
 * Builds the four outgoing JSON-RPC messages by string concatenation and decodes each incoming
 * frame into an Incoming. A missing or mistyped member leaves the matching field empty instead of
 * failing the message. member and text turn simdjson lookups into optionals. statusOf and threadOf
 * read the status and thread objects that both thread/read results and notifications carry.
 * mayBeSent parses any outgoing text again, so a message built elsewhere is checked against the
 * same method list as the builders here.
 */
#include "providers/codex/CodexDaemonProtocol.hpp"

#include "core/TolerantJSON.hpp"
#include "core/UnknownAgentValues.hpp"
#include "providers/codex/CodexAppServerStatusParser.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace brindleaf {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Yields nullopt both when the element is not an object and when the key is absent, so lookups can
// be chained on values of any type without checking first.
std::optional<element> member(const element& object, std::string_view key) {
    element value;
    if (object.type() != element_type::OBJECT || object[key].get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
}

std::optional<std::string> text(const std::optional<element>& value) {
    if (!value || value->type() != element_type::STRING) return std::nullopt;
    return std::string(value->get_string().value_unsafe());
}

// Accepts a bare string state or an object with a "type" member; an unknown state name drops the
// whole status. Flags are read only for the active state, and approval wins when both wait flags
// appear: ["waitingOnUserInput","waitingOnApproval"] gives CodexThreadWait::approval. Any other
// flag is passed to UnknownAgentValues and otherwise ignored.
std::optional<CodexDaemonProtocol::Status> statusOf(const element& value) {
    CodexDaemonProtocol::Status status;
    std::optional<std::string> type = value.type() == element_type::STRING ? text(value) : text(member(value, "type"));
    if (!type) return std::nullopt;
    auto state = codexOfficialThreadRunStateFromString(*type);
    if (!state) return std::nullopt;
    status.state = *state;
    if (status.state != CodexOfficialThreadRunState::active) return status;
    bool approval = false;
    bool userInput = false;
    simdjson::dom::array flags;
    if (auto found = member(value, "activeFlags"); found && found->get_array().get(flags) == simdjson::SUCCESS) {
        for (element flag : flags) {
            if (flag.type() != element_type::STRING) continue;
            const std::string_view name = flag.get_string().value_unsafe();
            approval = approval || name == "waitingOnApproval";
            userInput = userInput || name == "waitingOnUserInput";
            if (name != "waitingOnApproval" && name != "waitingOnUserInput")
                UnknownAgentValues::shared().note("Codex", "", UnknownAgentValues::Kind::daemonFlag, name);
        }
    }
    status.wait = approval ? CodexThreadWait::approval : userInput ? CodexThreadWait::userInput : CodexThreadWait::none;
    return status;
}

// A thread without a non-empty id or a readable status yields nullopt, so callers get no thread
// rather than a partial one. Every thread built here is live. It needs the user's attention when
// it waits on approval or input, or is in systemError. The optional strings stay empty when their
// members are absent or not strings.
std::optional<CodexDaemonProtocol::Thread> threadOf(const element& value) {
    auto id = text(member(value, "id"));
    if (!id || id->empty()) return std::nullopt;
    auto statusValue = member(value, "status");
    if (!statusValue) return std::nullopt;
    auto status = statusOf(*statusValue);
    if (!status) return std::nullopt;
    CodexDaemonProtocol::Thread thread;
    thread.status.id = std::move(*id);
    thread.status.state = status->state;
    thread.status.wait = status->wait;
    thread.status.live = true;
    thread.status.needsUserAttention =
        status->wait != CodexThreadWait::none || status->state == CodexOfficialThreadRunState::systemError;
    thread.status.title = text(member(value, "name"));
    thread.status.cwd = text(member(value, "cwd"));
    thread.status.rolloutPath = text(member(value, "path"));
    if (auto updated = member(value, "updatedAt"))
        thread.status.lastActivityAt = CodexAppServerStatusParser::parseDate(*updated);
    thread.status.model = text(member(value, "model"));
    thread.status.reasoningEffort = text(member(value, "reasoningEffort"));
    auto ephemeral = member(value, "ephemeral");
    // Without the flag, a thread without a rollout is taken for an ephemeral one.
    if (ephemeral && ephemeral->type() == element_type::BOOL)
        thread.ephemeral = ephemeral->get_bool().value_unsafe();
    else
        thread.ephemeral = !thread.status.rolloutPath || thread.status.rolloutPath->empty();
    return thread;
}

} // namespace

std::string CodexDaemonProtocol::quoted(std::string_view value) {
    // Bytes that are not UTF-8 become U+FFFD rather than an exception.
    return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool CodexDaemonProtocol::isAllowedMethod(std::string_view method) {
    return method == "initialize" || method == "initialized" || method == "thread/loaded/list" ||
           method == "thread/read";
}

std::string CodexDaemonProtocol::initializeRequest(int64_t id, std::string_view clientVersion) {
    return "{\"method\":\"initialize\",\"id\":" + std::to_string(id) +
           ",\"params\":{\"clientInfo\":{\"name\":\"brindleaf\",\"title\":\"Brindleaf\",\"version\":" +
           quoted(clientVersion) + "},\"capabilities\":null}}";
}

std::string CodexDaemonProtocol::initializedNotification() { return "{\"method\":\"initialized\"}"; }

// The cursor member is left out for the first page, giving "params":{}; later pages pass the
// previous nextCursor back unchanged.
std::string CodexDaemonProtocol::loadedListRequest(int64_t id, const std::optional<std::string>& cursor) {
    return "{\"method\":\"thread/loaded/list\",\"id\":" + std::to_string(id) + ",\"params\":{" +
           (cursor ? "\"cursor\":" + quoted(*cursor) : std::string()) + "}}";
}

std::string CodexDaemonProtocol::threadReadRequest(int64_t id, std::string_view threadID) {
    return "{\"method\":\"thread/read\",\"id\":" + std::to_string(id) +
           ",\"params\":{\"threadId\":" + quoted(threadID) + ",\"includeTurns\":false}}";
}

// Text that does not parse, a non-object, and any object with a "result" or "error" member are
// refused before the method is looked at; a message without a string method is refused too.
bool CodexDaemonProtocol::mayBeSent(std::string_view message) {
    simdjson::dom::parser parser;
    element root;
    if (TolerantJSON::parse(parser, message.data(), message.size()).get(root) != simdjson::SUCCESS) return false;
    if (root.type() != element_type::OBJECT || member(root, "result") || member(root, "error")) return false;
    const auto method = text(member(root, "method"));
    return method && isAllowedMethod(*method);
}

CodexDaemonProtocol::Incoming CodexDaemonProtocol::parse(std::string_view body) {
    Incoming incoming;
    simdjson::dom::parser parser;
    element root;
    if (TolerantJSON::parse(parser, body.data(), body.size()).get(root) != simdjson::SUCCESS) return incoming;
    if (root.type() != element_type::OBJECT) return incoming;
    const auto id = member(root, "id");
    const auto method = text(member(root, "method"));
    // An id together with a method makes a request of the daemon's; only its method is kept, since
    // no request is ever answered.
    if (id && method) {
        incoming.kind = Incoming::Kind::request;
        incoming.method = *method;
        return incoming;
    }
    if (method) {
        incoming.kind = Incoming::Kind::notification;
        incoming.method = *method;
        const auto params = member(root, "params");
        if (!params) return incoming;
        if (auto threadID = text(member(*params, "threadId"))) incoming.threadID = *threadID;
        if (auto status = member(*params, "status")) incoming.status = statusOf(*status);
        if (auto thread = member(*params, "thread")) {
            incoming.thread = threadOf(*thread);
            if (incoming.thread && incoming.threadID.empty()) incoming.threadID = incoming.thread->status.id;
        }
        // "threadName" is tried before "name". hasName is set as soon as either key is present,
        // even with a null or non-string value, so a cleared name (name empty) can be told apart
        // from a notification that says nothing about the name.
        for (const char* key : {"threadName", "name"}) {
            if (auto name = member(*params, key)) {
                incoming.hasName = true;
                incoming.name = text(name);
                break;
            }
        }
        return incoming;
    }
    // From here on a message is a response. An id that is not an integer leaves id empty, so it
    // matches none of ours, and an object with neither method nor id stays unknown.
    if (!id) return incoming;
    if (id->type() == element_type::INT64)
        incoming.id = id->get_int64().value_unsafe();
    else if (id->type() == element_type::UINT64)
        incoming.id = static_cast<int64_t>(id->get_uint64().value_unsafe());
    if (member(root, "error")) {
        incoming.kind = Incoming::Kind::errorResponse;
        return incoming;
    }
    const auto result = member(root, "result");
    if (!result) return incoming;
    incoming.kind = Incoming::Kind::response;
    simdjson::dom::array data;
    if (auto found = member(*result, "data"); found && found->get_array().get(data) == simdjson::SUCCESS) {
        for (element entry : data)
            if (entry.type() == element_type::STRING)
                incoming.threadIDs.emplace_back(entry.get_string().value_unsafe());
    }
    incoming.nextCursor = text(member(*result, "nextCursor"));
    // An empty nextCursor counts as none, so it marks the last page.
    if (incoming.nextCursor && incoming.nextCursor->empty()) incoming.nextCursor.reset();
    if (auto thread = member(*result, "thread")) incoming.thread = threadOf(*thread);
    // The version is the text between the first slash and the next space: "codex_cli_rs/0.171.0
    // (…)" gives "0.171.0". With no space after the slash, substr's clamped count takes the rest
    // of the string; with no slash, agentVersion stays empty.
    if (auto agent = text(member(*result, "userAgent"))) {
        if (const auto slash = agent->find('/'); slash != std::string::npos)
            incoming.agentVersion = agent->substr(slash + 1, agent->find(' ', slash) - slash - 1);
    }
    return incoming;
}

} // namespace brindleaf
