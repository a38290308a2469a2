/*
 * Checks a far machine's settings and builds the argument list of the child process that reaches
 * it. refusal() screens the name, the destination or command, and the program, so that none of
 * them can be read as an option or be broken up by a shell. streamCommand() and goToCommand() both
 * pass through through(). That function either hands ssh a single command line for the far shell,
 * or appends the program and its argument to the container command, going through sh -c when the
 * program starts with "~/". The builders assume refusal() found nothing.
 */
#include "providers/remote/RemoteMachine.hpp"

#include <algorithm>

namespace brindleaf {

namespace {

// Bytes are cast to unsigned char so that bytes of 0x80 and above, as in UTF-8 text, are not
// negative and pass; tab and newline count as control characters.
bool hasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

bool hasSpace(std::string_view text) { return text.find_first_of(" \t\n\r\v\f") != std::string_view::npos; }

// Gives the first reason that applies, in this order: empty, leading "-", control characters,
// white space; for example ("the name", "-x", false) gives `the name begins with "-"`.
std::optional<std::string> wordRefusal(std::string_view what, std::string_view word, bool spacesAllowed) {
    if (word.empty()) return std::string(what) + " is empty";
    if (word.front() == '-') return std::string(what) + " begins with \"-\"";
    if (hasControl(word)) return std::string(what) + " holds control characters";
    if (!spacesAllowed && hasSpace(word)) return std::string(what) + " holds white space";
    return std::nullopt;
}

// No quote, space, "$" or backquote is allowed, so singleQuoted() never meets a character it would
// have to escape.
bool isProgramCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '/' || c == '+' || c == ',' || c == '@' || c == '%' || c == '=';
}

std::string singleQuoted(std::string_view text) {
    // Program paths hold no quote (refused before); the quotes keep the shell's hands off.
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.push_back('\'');
    quoted.append(text);
    quoted.push_back('\'');
    return quoted;
}

// No quote or space is allowed, so "--go-to=ID" stays one shell word once quoted.
bool isSessionIDCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == ':';
}

} // namespace

std::optional<std::string> RemoteMachine::refusal() const {
    if (auto refused = wordRefusal("the name", name, false)) return refused;
    // The two flags are equal when both are set or neither is, and either case is refused.
    if (destination.has_value() == !command.empty())
        return std::string("the machine needs either an ssh destination or a command");
    if (destination) {
        if (auto refused = wordRefusal("the destination", *destination, false)) return refused;
    } else {
        for (std::size_t i = 0; i < command.size(); ++i) {
            // Options of the command's own program come after it.
            if (i == 0) {
                if (auto refused = wordRefusal("the command", command[i], false)) return refused;
            } else if (hasControl(command[i])) {
                return std::string("the command holds control characters");
            }
        }
    }
    std::string_view path = program;
    // "~" is not a program character, so the prefix is taken off before the check:
    // "~/bin/brindleaf" checks "bin/brindleaf", and "~/" alone leaves an empty path, which is
    // refused.
    if (path.starts_with("~/")) path.remove_prefix(2);
    // The empty test comes first, so front() is reached only when the program is not empty.
    if (path.empty() || program.front() == '-' || !std::all_of(path.begin(), path.end(), isProgramCharacter))
        return std::string("the program must be a name or a path without white space or shell characters");
    return std::nullopt;
}

std::string RemoteMachine::shellProgram() const {
    // "~" inside quotes would not expand, so the home stands outside them: "~/bin/b" becomes
    // "$HOME"/'bin/b'.
    if (program.starts_with("~/")) {
        std::string word = "\"$HOME\"/";
        word.append(singleQuoted(std::string_view(program).substr(2)));
        return word;
    }
    return singleQuoted(program);
}

namespace {

std::vector<std::string> through(const RemoteMachine& machine, const std::string& argument) {
    // -T asks for no terminal, BatchMode forbids prompts, and the keep-alive of 15 s times 3 ends
    // a silent link after about 45 s; "--" ends ssh's own options.
    if (machine.destination)
        return {"ssh",
                "-T",
                "-o",
                "BatchMode=yes",
                "-o",
                "ConnectTimeout=10",
                "-o",
                "ServerAliveInterval=15",
                "-o",
                "ServerAliveCountMax=3",
                "--",
                *machine.destination,
                // ssh joins its arguments into one command for the far shell.
                machine.shellProgram() + " " + singleQuoted(argument)};
    std::vector<std::string> argv = machine.command;
    // Only a shell expands $HOME, so sh -c runs the line, and exec replaces the shell with the
    // program.
    if (machine.program.starts_with("~/")) {
        argv.insert(argv.end(), {"sh", "-c", "exec " + machine.shellProgram() + " " + singleQuoted(argument)});
    } else {
        // With no shell involved, the program and its argument go in as separate words, unquoted.
        argv.push_back(machine.program);
        argv.push_back(argument);
    }
    return argv;
}

} // namespace

std::vector<std::string> RemoteMachine::streamCommand() const { return through(*this, "--watch=sessions"); }

// An id must be 1 to 200 characters, all from the session id set; "a b" is absent because of its
// space.
std::optional<std::vector<std::string>> RemoteMachine::goToCommand(std::string_view sessionID) const {
    if (sessionID.empty() || sessionID.size() > 200 ||
        !std::all_of(sessionID.begin(), sessionID.end(), isSessionIDCharacter))
        return std::nullopt;
    return through(*this, "--go-to=" + std::string(sessionID));
}

} // namespace brindleaf
