/*
 * Starts Xvfb through a shell that sends its descriptor 3 to a file and its output to a log, then
 * polls that file for up to 30 seconds until a whole line holding the display number is there.
 * Once it is, the server gets SIGSTOP, so its sockets still take connections but nothing answers.
 * Any failure leaves display_ empty and puts the reason in problem_.
 */
#include "tests/support/StoppedXServer.hpp"

#include "tests/support/Eventually.hpp"

#include <csignal>
#include <fstream>

namespace brindleaf::testing {

StoppedXServer::StoppedXServer(Listen listen) {
    const auto numberFile = folder_ / "display";
    const auto log = folder_ / "xvfb.log";
    // Xvfb writes its display number once it takes connections.
    const std::string listening = listen == Listen::alsoTcp ? "-listen tcp" : "-nolisten tcp";
    server_ = std::make_unique<ChildProcess>(
        "/bin/sh", std::vector<std::string>{"sh", "-c",
                                            "exec Xvfb -displayfd 3 -noreset -screen 0 640x480x24 " + listening +
                                                " 3>\"$0\" >\"$1\" 2>&1",
                                            numberFile.string(), log.string()});
    std::string number;
    const bool started = eventually(
        [&] {
            std::ifstream in(numberFile);
            std::string line;
            // A line that ends at end of file has no newline yet, so the number may still be half
            // written; it is read again on the next poll.
            if (!std::getline(in, line) || in.eof()) return false; // the newline ends the number
            number = line;
            return !number.empty();
        },
        std::chrono::seconds(30));
    if (!started) {
        problem_ = "Xvfb wrote no display number within 30 s; its log: " + readFile(log);
        return;
    }
    if (::kill(server_->pid(), SIGSTOP) != 0) {
        problem_ = "Xvfb could not be stopped";
        return;
    }
    display_ = ":" + number;
}

StoppedXServer::~StoppedXServer() {
    // A stopped process handles no other signal until it is continued, so it is resumed before
    // server_ ends it.
    if (server_) ::kill(server_->pid(), SIGCONT);
}

} // namespace brindleaf::testing
