#include "app/StatusLineOutput.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <unistd.h>

using namespace brindleaf;
using Step = StatusLineOutput::Step;

namespace {

// A non-blocking pipe, as the watch reopens its standard output.
struct Pipe {
    int reader = -1;
    int writer = -1;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            reader = ends[0];
            writer = ends[1];
        }
    }
    ~Pipe() {
        if (reader >= 0) ::close(reader);
        if (writer >= 0) ::close(writer);
    }
};

} // namespace

// Each outcome of one write: the line or a part of it, a full pipe to wait
// on, a reader gone (quiet: the watch ends with 0) and any other error.
TEST(StatusLineOutput, WritesWhatTheReaderTakesAndTellsAReaderGoneFromAFault) {
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    {
        Pipe pipe;
        ASSERT_GE(pipe.writer, 0);
        const std::string line = "1 working\n";
        std::size_t written = 0;
        EXPECT_EQ(StatusLineOutput::writeSome(pipe.writer, line, written), Step::wrote);
        EXPECT_EQ(written, line.size());

        // A full pipe takes a part, then nothing until it is read.
        const std::string large(::fcntl(pipe.writer, F_GETPIPE_SZ) + 100, 'x');
        written = 0;
        EXPECT_EQ(StatusLineOutput::writeSome(pipe.writer, large, written), Step::wrote);
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, large.size());
        const std::size_t before = written;
        EXPECT_EQ(StatusLineOutput::writeSome(pipe.writer, large, written), Step::mustWait);
        EXPECT_EQ(written, before);

        ::close(pipe.reader);
        pipe.reader = -1;
        written = 0;
        EXPECT_EQ(StatusLineOutput::writeSome(pipe.writer, line, written), Step::readerGone);
        EXPECT_EQ(written, 0u);
    }
    {
        Pipe pipe;
        ASSERT_GE(pipe.reader, 0);
        std::size_t written = 0;
        EXPECT_EQ(StatusLineOutput::writeSome(pipe.reader, "x\n", written), Step::failed); // not open for writing
        EXPECT_EQ(errno, EBADF);
    }
    ::signal(SIGPIPE, previous);
}
