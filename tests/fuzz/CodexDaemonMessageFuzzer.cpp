// One JSON-RPC message of the Codex daemon: decoded or unknown, never more
// than it holds; and no text passes the check of what may be sent unless it
// is a request or notification of an allowed method.
#include "providers/codex/CodexDaemonProtocol.hpp"
#include "tests/fuzz/FuzzInput.hpp"

using namespace brindleaf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text(data, size);
    const auto message = CodexDaemonProtocol::parse(text);
    using Kind = CodexDaemonProtocol::Incoming::Kind;
    if (message.kind == Kind::unknown && (message.thread || !message.threadIDs.empty()))
        fuzz::fail("an unknown message with a result");
    if (message.thread && message.thread->status.id.empty()) fuzz::fail("a thread without an id");
    if (CodexDaemonProtocol::mayBeSent(text)) {
        if (message.kind != Kind::request && message.kind != Kind::notification) fuzz::fail("an answer may be sent");
        if (!CodexDaemonProtocol::isAllowedMethod(message.method)) fuzz::fail("a method not allowed may be sent");
    }
    return 0;
}
