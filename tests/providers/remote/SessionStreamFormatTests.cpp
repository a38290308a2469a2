/*
 * Checks the remote session stream's line format and the helpers around it.
 * SessionStreamFormat::encode and parse must round-trip a full record, accept newer minor versions
 * and unknown fields, and turn each bad line into a Refusal whose reason names the problem without
 * echoing the line's bytes. plainText flattens remote text to one line of valid UTF-8,
 * StreamLineSplitter caps how much of one line it buffers, and RemoteMachine validates its
 * settings before it builds the ssh or custom argv that runs the remote program.
 */
#include "providers/remote/RemoteMachine.hpp"
#include "providers/remote/SessionStreamFormat.hpp"
#include "providers/remote/StreamLineSplitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace brindleaf {
namespace {

namespace Format = SessionStreamFormat;

// Fills each optional part of a session (a stop, a context usage, a pid and a pane) and adds a
// second session with only waitingFor, so the round trip covers every field.
SessionStreamRecord sampleRecord() {
    SessionStreamRecord record;
    record.host = "far-host";
    record.at = 1'800'000'000.25;
    record.state = AgentRunState::complete;
    record.reasons = {"Codex did not answer in time"};
    SessionStreamEntry waiting;
    waiting.session = AgentSession({.id = "0199-abc",
                                    .provider = "Codex",
                                    .title = "Fix the build",
                                    .cwd = "/srv/app",
                                    .lastActivityAt = 1'800'000'000.0,
                                    .evidence = "Codex stopped: usage limit",
                                    .needsUserAttention = true,
                                    .stop = SessionStop{SessionStopKind::usageLimit, "You've hit your usage limit",
                                                        1'800'003'600.0},
                                    .context = SessionContextUsage{63'000, 100'000}});
    waiting.activity = "Stopped";
    waiting.enginePID = 4242;
    waiting.tmuxPane = "%3";
    SessionStreamEntry asking;
    asking.session = AgentSession({.id = "0199-def",
                                   .provider = "Codex",
                                   .evidence = "rollout has pending tool call",
                                   .needsUserAttention = true,
                                   .waitingFor = "Codex waits for your answer"});
    asking.activity = "Waiting for your choice";
    record.sessions = {waiting, asking};
    return record;
}

// Records a failure when the line does not parse to a Refusal, then returns an empty Refusal so
// that std::get cannot throw and the caller's checks still run.
Format::Refusal refusalOf(const std::string& line) {
    auto parsed = Format::parse(line);
    EXPECT_TRUE(std::holds_alternative<Format::Refusal>(parsed)) << line.substr(0, 200);
    return std::holds_alternative<Format::Refusal>(parsed) ? std::get<Format::Refusal>(parsed) : Format::Refusal{};
}

TEST(SessionStreamFormat, ARecordComesBackAsItWentAndUnknownFieldsAndMinorVersionsPass) {
    const auto record = sampleRecord();
    auto parsed = Format::parse(Format::encode(record));
    ASSERT_TRUE(std::holds_alternative<SessionStreamRecord>(parsed));
    EXPECT_EQ(std::get<SessionStreamRecord>(parsed), record);

    // Version 1.7 with extra fields at record and session level still parses; the idle second
    // session is filtered out, which leaves one.
    auto later = Format::parse(R"({"format":"brindleaf-sessions","version":"1.7","kind":"snapshot","host":"h",)"
                               R"("state":"inProgress","newField":{"x":1},"sessions":[{"id":"a","agent":"Claude Code",)"
                               R"("status":"working","future":[1,2]},{"id":"b","status":"idle"}]})");
    ASSERT_TRUE(std::holds_alternative<SessionStreamRecord>(later));
    EXPECT_EQ(std::get<SessionStreamRecord>(later).sessions.size(), 1u) << "an idle session is not shown";
}

TEST(SessionStreamFormat, BadLinesAreRefusedWithAReasonThatQuotesNoneOfTheirBytes) {
    const std::string head = R"({"format":"brindleaf-sessions","version":"1.0","kind":"snapshot","host":"h","sessions":)";
    std::string many = head + "[";
    // Builds 501 entries, s0 through s500, one more than the limit named in the expected reason.
    for (int i = 0; i <= 500; ++i) many += std::string(i ? "," : "") + R"({"id":"s)" + std::to_string(i) + R"("})";
    many += "]}";
    // The first case mixes markup with an escape byte; the checks below require that no reason
    // contains either of them.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not json <b>\x1b[31m", "a line is not JSON"},
        {R"({"format":"brindleaf-sessions","version":"2.0","kind":"snapshot"})", "format 2"},
        {head + "[" + R"({"id":"a","title":")" + std::string(4097, 'x') + R"("}]})", "longer than 4096"},
        {many, "more than 500 sessions"},
        {head + "[[[[[[[[[[[[]]]]]]]]]]]]}", "nests deeper"},
        {head + R"([{"id":7}]})", "\"id\" is not a text"},
        {R"({"format":"other","version":"1.0"})", "not a sessions record"},
    };
    for (const auto& [line, words] : cases) {
        const auto refusal = refusalOf(line);
        EXPECT_NE(refusal.reason.find(words), std::string::npos) << refusal.reason;
        EXPECT_EQ(refusal.reason.find("<b>"), std::string::npos);
        EXPECT_EQ(refusal.reason.find('\x1b'), std::string::npos);
    }
}

TEST(SessionStreamFormat, FarTextsArePlainOneLineUTF8) {
    // Trace: the newline, the tab, the escape byte and each of the two multi-byte sequences turn
    // into one space, the "[2J" after the escape byte is kept as text, and the trailing \xff,
    // which is not valid UTF-8, becomes \xef\xbf\xbd.
    EXPECT_EQ(Format::plainText("a\nb\tc\x1b[2J\xc2\x85" "d\xe2\x80\xa8" "e\xff"), "a b c [2J d e\xef\xbf\xbd");
}

TEST(StreamLineSplitter, AnOverlongLineIsDroppedToItsBreakAndNeverHeldWhole) {
    // With a limit of 8 bytes, "ab" is emitted without its carriage return and "cd" waits. The
    // 5000 x's overflow the limit, so pending stays at most 8 instead of growing. The y's and the
    // newline end that overlong line, which is reported once through the second callback and never
    // emitted, and then "ef" comes out normally.
    StreamLineSplitter splitter(8);
    std::vector<std::string> lines;
    int tooLong = 0;
    auto line = [&](std::string_view text) { lines.emplace_back(text); };
    auto over = [&] { ++tooLong; };
    splitter.feed("ab\r\ncd", line, over);
    splitter.feed(std::string(5000, 'x'), line, over);
    EXPECT_LE(splitter.pending(), 8u);
    splitter.feed(std::string(5000, 'y') + "\nef\n", line, over);
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "ef"}));
    EXPECT_EQ(tooLong, 1);
}

TEST(RemoteMachine, NothingThatCouldBecomeAnOptionPassesAndTheProgramIsOneQuotedWord) {
    // Each case pairs settings with words its refusal must contain: a leading dash that could be
    // taken as an option, white space or control characters, shell characters in the program, or
    // neither a destination nor a command.
    const std::vector<std::pair<RemoteMachine, std::string>> refused = {
        {{.name = "lab", .destination = "-oProxyCommand=touch /tmp/x"}, "begins with \"-\""},
        {{.name = "-lab", .destination = "lab"}, "begins with \"-\""},
        {{.name = "lab", .destination = "lab host"}, "white space"},
        {{.name = "lab\x07", .destination = "lab"}, "control characters"},
        {{.name = "lab", .command = {"-x", "box"}}, "begins with \"-\""},
        {{.name = "lab", .destination = "lab", .program = "brindleaf; rm -rf ~"}, "shell characters"},
        {{.name = "lab", .destination = "lab", .program = "$(id)"}, "shell characters"},
        {{.name = "lab"}, "either"},
    };
    for (const auto& [machine, words] : refused) {
        ASSERT_TRUE(machine.refusal().has_value()) << machine.name;
        EXPECT_NE(machine.refusal()->find(words), std::string::npos) << *machine.refusal();
    }
    // The ssh argv ends with "--", the destination and a single remote shell string, in which a
    // leading ~/ becomes "$HOME"/ and the rest of the path and each argument are single-quoted.
    RemoteMachine ssh{.name = "lab", .destination = "me@lab", .program = "~/.local/bin/brindleaf"};
    ASSERT_FALSE(ssh.refusal());
    const auto argv = ssh.streamCommand();
    ASSERT_GE(argv.size(), 3u);
    EXPECT_EQ(argv[argv.size() - 3], "--");
    EXPECT_EQ(argv[argv.size() - 2], "me@lab");
    EXPECT_EQ(argv.back(), "\"$HOME\"/'.local/bin/brindleaf' '--watch=sessions'");
    // A session id holding a quote or semicolon yields no command at all rather than an escaped
    // one.
    EXPECT_FALSE(ssh.goToCommand("abc'; reboot"));
    EXPECT_EQ(ssh.goToCommand("0199-abc")->back(), "\"$HOME\"/'.local/bin/brindleaf' '--go-to=0199-abc'");
    // With a custom command nothing is quoted: the default program name and its argument are
    // appended as separate argv entries.
    RemoteMachine box{.name = "box", .command = {"podman", "exec", "-i", "box"}};
    EXPECT_EQ(box.streamCommand(),
              (std::vector<std::string>{"podman", "exec", "-i", "box", "brindleaf", "--watch=sessions"}));
}

} // namespace
} // namespace brindleaf
