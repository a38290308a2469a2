/*
 * Runs a program with its stdout on a pipe read here line by line, its stderr in a file and its
 * stdin on /dev/null. nextLine buffers raw reads and returns one complete line at a time within a
 * deadline. exitStatus polls waitpid and caches the result. The destructor closes the pipe and, if
 * the child was never reaped, kills and reaps it.
 */
#include "tests/support/PipedProgram.hpp"

#include "tests/support/ProgramRun.hpp"
#include "tests/support/TempDir.hpp"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace brindleaf::testing {

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

PipedProgram::PipedProgram(const std::filesystem::path& program, std::vector<std::string> arguments,
                           std::vector<std::string> environment, std::filesystem::path errors)
    : errors_(std::move(errors)) {
    int out[2];
    // With O_CLOEXEC the pipe ends close on exec; only the dup2 copy on stdout, which has no such
    // flag, stays in the child.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The argument and environment arrays are built before fork, so the child only duplicates
    // descriptors and execs.
    auto argvPointers = cStringArray(arguments);
    auto envPointers = cStringArray(environment);
    const std::string path = program.string();
    const int errorFile = ::open(errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(errorFile, STDERR_FILENO);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::execve(path.c_str(), argvPointers.data(), envPointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(errorFile);
    // The parent keeps only the read end, so the pipe reports end of file once the child and its
    // descendants close their output.
    reader_ = out[0];
}

PipedProgram::~PipedProgram() {
    closeReader();
    // A child that exitStatus has already reaped is left alone.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<std::string> PipedProgram::nextLine(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        // Complete lines already buffered come first; a trailing piece without a newline is never
        // returned, even at end of file.
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || reader_ < 0) return std::nullopt;
        pollfd readable{reader_, POLLIN, 0};
        // On a timeout or an interrupted poll the loop goes round again and checks the deadline.
        if (::poll(&readable, 1, int(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t count = ::read(reader_, chunk, sizeof chunk);
        if (count <= 0) return std::nullopt; // the program closed its output
        buffer_.append(chunk, std::size_t(count));
    }
}

void PipedProgram::closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
}

void PipedProgram::signal(int number) const { ::kill(pid_, number); }

std::optional<int> PipedProgram::exitStatus(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    // Checks every 5 ms without blocking; a signal death is stored as 128 + the signal number, so
    // SIGTERM gives 143.
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        else if (Clock::now() >= deadline)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

// Reads the stderr file as it stands at the moment of the call.
std::string PipedProgram::errors() const { return readFile(errors_); }

} // namespace brindleaf::testing
