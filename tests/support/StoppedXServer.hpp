#pragma once

#include "tests/support/ChildProcess.hpp"
#include "tests/support/TempDir.hpp"

#include <memory>
#include <string>

namespace brindleaf::testing {

// An X server (Xvfb) that took a display number and was then stopped with
// SIGSTOP, as a stalled forwarded display or a hung XWayland: its sockets
// take connections, and it never answers one. Ended when the object goes.
class StoppedXServer {
public:
    enum class Listen { localOnly, alsoTcp };
    explicit StoppedXServer(Listen listen = Listen::localOnly);
    ~StoppedXServer();
    StoppedXServer(const StoppedXServer&) = delete;
    StoppedXServer& operator=(const StoppedXServer&) = delete;

    // ":N"; empty when the server did not start (problem() says why).
    const std::string& display() const { return display_; }
    const std::string& problem() const { return problem_; }

private:
    TempDir folder_;
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
    std::string problem_;
};

} // namespace brindleaf::testing
