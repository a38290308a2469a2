#include "platform/BoundedCommand.hpp"
#include "platform/ProcessLineage.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/ChildProcess.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace brindleaf;
using brindleaf::testing::TempDir;

namespace {

// A process folder of a made-up /proc: its status (with the parent) and stat
// (with the name in parentheses and the terminal).
void process(const TempDir& proc, int64_t pid, const std::string& name, int64_t parent, long terminal) {
    const std::string folder = std::to_string(pid) + "/";
    proc.write(folder + "status", "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" +
                                      std::to_string(pid) + "\nPPid:\t" + std::to_string(parent) + "\n");
    proc.write(folder + "stat", std::to_string(pid) + " (" + name + ") S " + std::to_string(parent) + " 1 1 " +
                                    std::to_string(terminal) + " -1 4194560\n");
    proc.write(folder + "comm", name + "\n");
}

// A process folder whose environ is a FIFO nobody writes to: reading it
// waits, as a read of a process's environment waits on its locked memory
// map, until the test lets it go.
class HangingEnvironment {
public:
    HangingEnvironment(const TempDir& proc, int64_t pid) : file_(proc / (std::to_string(pid) + "/environ")) {
        std::filesystem::create_directories(file_.parent_path());
        ok_ = ::mkfifo(file_.c_str(), 0600) == 0;
    }
    ~HangingEnvironment() { release(""); }
    bool ok() const { return ok_; }
    // Lets the read waiting there return; later reads find `environment`.
    void release(const std::string& environment) {
        if (released_) return;
        released_ = true;
        const int writer = ::open(file_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); // fails without a reader
        const auto next = file_.string() + ".next";
        brindleaf::testing::writeFile(next, environment);
        std::filesystem::rename(next, file_);
        if (writer >= 0) ::close(writer);
    }

private:
    std::filesystem::path file_;
    bool ok_ = false;
    bool released_ = false;
};

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

} // namespace

TEST(ProcessLineage, WalksUpByTheStatusParentWhateverTheNames) {
    TempDir proc;
    process(proc, 40, "sleep", 30, 34816);
    process(proc, 30, "tmux: server", 20, 0); // spaces in the name
    process(proc, 20, "a) b (c", 10, 0);      // parentheses too
    process(proc, 10, "xterm", 1, 0);
    process(proc, 50, "orphan", 99, 0); // parent gone
    const ProcessLineage lineage(proc.path());
    EXPECT_EQ(lineage.ancestry(40), (std::vector<int64_t>{40, 30, 20, 10}));
    EXPECT_EQ(lineage.ancestry(50), (std::vector<int64_t>{50}));
    EXPECT_TRUE(lineage.ancestry(60).empty());
    EXPECT_EQ(lineage.parentOf(30), 20);
    EXPECT_FALSE(lineage.parentOf(60));
    EXPECT_TRUE(lineage.hasTerminal(40));
    EXPECT_FALSE(lineage.hasTerminal(20));
    EXPECT_FALSE(lineage.hasTerminal(60));
    EXPECT_EQ(lineage.nameOf(30), "tmux: server");
    EXPECT_EQ(lineage.ownerOf(40), getuid());
    EXPECT_FALSE(lineage.ownerOf(60));
}

TEST(ProcessLineage, ReadsTheEnvironmentOfThisUsersProcesses) {
    const ProcessLineage lineage;
    setenv("BRINDLEAF_LINEAGE_TEST", "a=b", 1);
    brindleaf::testing::ChildProcess child("/bin/sleep", {"sleep", "30"});
    unsetenv("BRINDLEAF_LINEAGE_TEST");
    const auto own = lineage.environmentOf(child.pid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->at("BRINDLEAF_LINEAGE_TEST"), "a=b");
    EXPECT_FALSE(lineage.environmentOf(999999999));
    // Another user's process (pid 1 belongs to root) when the tests do not run as root.
    if (getuid() != 0) {
        EXPECT_FALSE(lineage.environmentOf(1));
    }
}

// Checks of processes whose environment reads hang: each hung read is given
// up once and named once, its process not read again until the read
// returns, and no more than three threads are ever held by such reads.
TEST(ProcessLineage, EnvironmentReadsThatHangAreGivenUpOnceAndHoldAtMostThreeThreads) {
    brindleaf::testing::CapturedLog log;
    TempDir proc;
    std::vector<std::unique_ptr<HangingEnvironment>> hanging;
    for (int64_t pid : {11, 12, 13, 14}) {
        hanging.push_back(std::make_unique<HangingEnvironment>(proc, pid));
        ASSERT_TRUE(hanging.back()->ok()) << "no FIFO for " << pid;
    }
    proc.write("15/environ", std::string("A=1\0B=2\0", 8));
    const ProcessLineage quick(proc.path(), std::chrono::milliseconds(100));
    const ProcessLineage patient(proc.path());
    const std::size_t threadsBefore = threadCount();

    for (int check = 0; check < 12; ++check) EXPECT_FALSE(quick.environmentOf(11)) << "check " << check;
    EXPECT_FALSE(quick.environmentOf(12));
    EXPECT_FALSE(quick.environmentOf(13));
    EXPECT_FALSE(patient.environmentOf(14)) << "read past the cap";
    EXPECT_FALSE(patient.environmentOf(15)) << "read past the cap";
    EXPECT_EQ(threadCount(), threadsBefore + 3) << "threads held by hung reads";
    const std::vector<std::string> given = {"process.environ.hung pid=11 held=1", "process.environ.hung pid=12 held=2",
                                            "process.environ.hung pid=13 held=3"};
    EXPECT_EQ(log->messages(), given);

    // 11's read returns: it is read again, and the others below the cap.
    hanging[0]->release(std::string("HOME=/h", 8));
    std::optional<std::map<std::string, std::string>> found;
    EXPECT_TRUE(brindleaf::testing::eventually([&] { return (found = patient.environmentOf(11)).has_value(); }))
        << "11 was not read again after its read returned";
    EXPECT_EQ(found.value_or(std::map<std::string, std::string>{{"HOME", "none"}}).at("HOME"), "/h");
    const auto other = patient.environmentOf(15);
    ASSERT_TRUE(other) << "a process was not read below the cap";
    EXPECT_EQ(other->at("B"), "2");
    EXPECT_FALSE(patient.environmentOf(12)) << "read again while its read hangs";
    EXPECT_EQ(log->messages(), given);
}

TEST(BoundedCommand, GivesTheOutputOfASuccessOnly) {
    EXPECT_EQ(BoundedCommand::run({"sh", "-c", "echo one; echo two >&2"}, 10), "one\n");
    EXPECT_FALSE(BoundedCommand::run({"sh", "-c", "echo partial; exit 3"}, 10));
    EXPECT_FALSE(BoundedCommand::run({"brindleaf-no-such-program"}, 10));
    EXPECT_FALSE(BoundedCommand::run({}, 10));
    // A program that outlives the bound is killed and gives nothing.
    EXPECT_FALSE(BoundedCommand::run({"sleep", "30"}, 0.05));
}
