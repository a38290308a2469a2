// Which processes here are the user's link to a far machine: an ssh to its
// destination or its container command, never Brindleaf's own links.
#include "app/FarSessionJumper.hpp"

#include <gtest/gtest.h>

using namespace brindleaf;

namespace {

using Words = std::vector<std::string>;

} // namespace

TEST(FarSessionJumper, TheDestinationOfAnSshCommandLine) {
    const struct {
        Words arguments;
        std::optional<std::string> destination;
    } rows[] = {
        {{"ssh", "lab"}, "lab"},
        {{"/usr/bin/ssh", "-t", "ana@lab", "tmux", "attach"}, "ana@lab"},
        {{"ssh", "-p", "2222", "lab"}, "lab"},
        {{"ssh", "-p2222", "lab"}, "lab"},
        {{"ssh", "-o", "ProxyJump=gate", "-i", "key", "lab", "-L"}, "lab"},
        {{"ssh", "-tJ", "gate", "lab"}, "lab"}, // a value option last in a cluster takes the next word
        {{"ssh", "-4Av", "lab"}, "lab"},
        {{"ssh", "--", "-odd"}, "-odd"},
        {{"ssh", "-p"}, std::nullopt},
        {{"ssh"}, std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(FarSessionJumper::sshDestination(row.arguments), row.destination);
}

TEST(FarSessionJumper, WhichProcessesLinkToAMachine) {
    const RemoteMachine lab{.name = "lab", .destination = "lab"};
    const RemoteMachine anaAtLab{.name = "lab", .destination = "ana@lab"};
    const RemoteMachine box{.name = "box", .command = {"podman", "exec", "-i", "box"}};
    const RemoteMachine distrobox{.name = "dev", .command = {"distrobox", "enter", "dev", "--"}};
    const struct {
        Words arguments;
        const RemoteMachine& machine;
        bool link;
    } rows[] = {
        {{"ssh", "lab"}, lab, true},
        {{"/usr/bin/ssh", "-t", "lab", "tmux", "attach"}, lab, true},
        {{"ssh", "ana@lab"}, lab, true}, // a bare host: any user's login
        {{"ssh", "ssh://ana@lab"}, lab, true},
        {{"ssh", "ana@lab"}, anaAtLab, true},
        {{"ssh", "bob@lab"}, anaAtLab, false},
        {{"ssh", "lab"}, anaAtLab, false},
        {{"ssh", "lab2"}, lab, false},
        {{"ssh", "-p", "lab", "other"}, lab, false}, // "lab" is the port's value
        {{"mosh", "lab"}, lab, false},
        {{"scp", "lab:f", "."}, lab, false},
        // Brindleaf's own links are not the user's terminal.
        {{"ssh", "-T", "--", "lab", "'brindleaf' '--watch=sessions'"}, lab, false},
        {{"ssh", "-T", "--", "lab", "'brindleaf' '--go-to=s-1'"}, lab, false},
        {{"podman", "exec", "-it", "box", "bash"}, box, true},
        {{"/usr/bin/podman", "exec", "-it", "box", "bash"}, box, true},
        {{"podman", "exec", "-it", "other", "bash"}, box, false},
        {{"docker", "exec", "-it", "box", "bash"}, box, false},
        {{"podman", "exec", "-i", "box", "brindleaf", "--watch=sessions"}, box, false},
        {{"distrobox", "enter", "dev"}, distrobox, true},
        {{}, lab, false},
    };
    for (const auto& row : rows) {
        std::string line;
        for (const auto& word : row.arguments) line += word + ' ';
        EXPECT_EQ(FarSessionJumper::isLinkTo(row.arguments, row.machine), row.link) << line << "→ " << row.machine.name;
    }
}
