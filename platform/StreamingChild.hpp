#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brindleaf {

// A long-running child whose standard output is a stream (ssh to a far
// machine, a container's exec), kept running on a thread of its own: started
// with standard input from /dev/null and no terminal, in a process group of
// its own; started again when it ends, after a pause that doubles from
// `firstPause` to `longestPause` and starts over once a child ran for
// `steadyAfter`; ended (the whole group) by stop() or the destructor, which
// return within about a second whatever the child does. A child that writes
// nothing for `silenceLimit` is ended as a link gone quiet.
class StreamingChild {
public:
    struct Timing {
        std::chrono::milliseconds firstPause{1000};
        std::chrono::milliseconds longestPause{60000};
        std::chrono::milliseconds steadyAfter{60000};
        std::chrono::milliseconds silenceLimit{45000};
    };
    struct Events {
        // A child started (its pid).
        std::function<void(long pid)> started;
        // Bytes it wrote on standard output.
        std::function<void(std::string_view bytes)> output;
        // It ended: why, in words ("exited with status 255", "was silent for
        // 45 s"), and the last line it wrote on standard error (may be empty).
        std::function<void(const std::string& why, const std::string& lastErrorLine)> ended;
    };

    StreamingChild(std::vector<std::string> arguments, Events events, Timing timing);
    StreamingChild(std::vector<std::string> arguments, Events events)
        : StreamingChild(std::move(arguments), std::move(events), Timing{}) {}
    ~StreamingChild();
    StreamingChild(const StreamingChild&) = delete;
    StreamingChild& operator=(const StreamingChild&) = delete;

    // Ends the child and stops starting new ones; events stop before it returns.
    void stop();
    // Tells the child's thread to end it and start no other, without
    // waiting (safe from any thread); stop() or the destructor then waits.
    void requestStop();

private:
    void run();
    // Runs one child until it ends or stop() is called; true when it ran long enough to count as steady.
    bool runOnce(bool& stopping);

    std::vector<std::string> arguments_;
    Events events_;
    Timing timing_;
    int stopFd_ = -1;
    std::thread thread_;
};

} // namespace brindleaf
