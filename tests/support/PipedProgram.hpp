#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace brindleaf::testing {

// A program started with exactly the given arguments (argument 0 first) and
// environment, its standard input /dev/null, its standard output a pipe read
// here line by line, its standard error the file `errors`: a status bar's
// `brindleaf --watch`, or a near machine's. Killed and reaped at the end
// unless it ended before.
class PipedProgram {
public:
    PipedProgram(const std::filesystem::path& program, std::vector<std::string> arguments,
                 std::vector<std::string> environment, std::filesystem::path errors);
    ~PipedProgram();
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The next line without its line break, waiting at most `seconds` for
    // it; none when it does not come in time or the program closed its output.
    std::optional<std::string> nextLine(double seconds);
    // Closes the pipe's read end, as a status bar that goes away does.
    void closeReader();
    void signal(int number) const;
    // The exit status (128 + the signal when a signal ended it) once the
    // program has ended within `seconds`.
    std::optional<int> exitStatus(double seconds);
    // What it wrote on standard error so far.
    std::string errors() const;

private:
    std::filesystem::path errors_;
    pid_t pid_ = -1;
    int reader_ = -1;
    std::string buffer_;
    std::optional<int> status_;
};

} // namespace brindleaf::testing
