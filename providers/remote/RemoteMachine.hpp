#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindleaf {

// A machine whose agents are shown beside this one's: reached over the user's
// own OpenSSH (a Host of ~/.ssh/config or user@host; ports, keys and jumps
// come from the ssh configuration) or, for a container, through a command
// that runs a program inside it ("podman exec -i box"). Its far side runs
// `PROGRAM --watch=sessions`.
struct RemoteMachine {
    static constexpr std::string_view defaultProgram = "brindleaf";

    // The name shown to the user ("lab"); it keys the machine's sessions.
    std::string name{};
    // Exactly one of the two.
    std::optional<std::string> destination{};
    std::vector<std::string> command{};
    // The far program where it is not on the non-interactive PATH: a bare
    // name or a path without white space or shell characters; a leading "~/"
    // stands for the far user's home.
    std::string program{defaultProgram};
    bool enabled = true;

    // Why the machine cannot be used as it is, in words; absent when it can.
    // Nothing that could become an option of ssh or of the command passes: a
    // name, destination or command word that begins with "-" or holds white
    // space or control characters (a command's words may hold spaces).
    std::optional<std::string> refusal() const;

    // The child that streams the far side's sessions:
    //   ssh -T -o BatchMode=yes -o ConnectTimeout=10 -o ServerAliveInterval=15
    //       -o ServerAliveCountMax=3 -- DESTINATION PROGRAM --watch=sessions
    // or the command followed by PROGRAM --watch=sessions. Only for a machine
    // without a refusal.
    std::vector<std::string> streamCommand() const;
    // The same way to `PROGRAM --go-to=ID`; absent when the id is not one a
    // session can have (letters, digits, "-", "_", ".", ":" only).
    std::optional<std::vector<std::string>> goToCommand(std::string_view sessionID) const;

    // The program as one word of a POSIX shell command: '…', a leading "~/" as "$HOME"/'…'.
    std::string shellProgram() const;

    bool operator==(const RemoteMachine&) const = default;
};

} // namespace brindleaf
