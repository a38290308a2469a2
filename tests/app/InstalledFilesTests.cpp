// What `cmake --install` (and so the Debian package) puts on the machine,
// installed from this build into a temporary prefix.
#include "tests/support/BuildDirectory.hpp"
#include "tests/support/ProgramRun.hpp"
#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brindleaf::testing {

namespace {

class InstalledFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto installed = runProgram(
            BRINDLEAF_CMAKE_COMMAND,
            {BRINDLEAF_CMAKE_COMMAND, "--install", buildDirectory().string(), "--prefix", prefix().string()}, {});
        ASSERT_EQ(installed.exitStatus, 0) << installed.standardOutput << installed.standardError;
    }
    std::filesystem::path prefix() const { return folder_.path() / "usr"; }
    ProgramRun brindleaf(const std::string& flag) const {
        return runProgram(buildDirectory() / "app" / "brindleaf", {"brindleaf", flag}, {});
    }

private:
    TempDir folder_;
};

// Each option as it stands at the start of a line of `brindleaf --help`.
std::vector<std::string> optionsOfHelp(const std::string& help) {
    std::vector<std::string> options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t from = line.rfind("  -h, ", 0) == 0 ? 6 : 2;
        if (line.rfind("  ", 0) != 0 || line.compare(from, 2, "--") != 0) continue;
        const auto end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", from);
        options.push_back(line.substr(from, end - from));
    }
    return options;
}

// The text with each "\-" of roff (a "-" of an option) as "-".
std::string withPlainDashes(const std::string& text) {
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at)
        if (text[at] != '\\' || text.compare(at + 1, 1, "-") != 0) plain += text[at];
    return plain;
}

} // namespace

// The program sends notifications and its entry says so, in a form the
// desktop's tools accept.
TEST_F(InstalledFiles, TheDesktopEntryIsValidAndSaysTheProgramNotifies) {
    const auto entry = prefix() / "share/applications/com.quorvale.Brindleaf.desktop";
    const auto validated = runProgram("/usr/bin/desktop-file-validate", {"desktop-file-validate", entry.string()}, {});
    EXPECT_EQ(validated.exitStatus, 0) << validated.standardOutput << validated.standardError;
    std::ifstream file(entry);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("\nX-GNOME-UsesNotifications=true\n"), std::string::npos) << text.str();
}

// brindleaf(1) is made from the program's own --help and --version: every
// option, both forms of the usage, the version, and the sections --help has
// no room for.
TEST_F(InstalledFiles, TheManualPageSaysWhatHelpSays) {
    const auto page = prefix() / "share/man/man1/brindleaf.1.gz";
    ASSERT_TRUE(std::filesystem::is_regular_file(page)) << page;
    const auto unpacked = runProgram("/bin/gzip", {"gzip", "-dc", page.string()}, {});
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.standardError;
    const std::string text = withPlainDashes(unpacked.standardOutput);

    const auto help = brindleaf("--help");
    ASSERT_EQ(help.exitStatus, 0);
    const auto options = optionsOfHelp(help.standardOutput);
    ASSERT_GE(options.size(), 15u) << help.standardOutput;
    for (const auto& option : options) EXPECT_NE(text.find("\\fB" + option + "\\fR"), std::string::npos) << option;

    const auto synopsis = text.substr(text.find(".SH SYNOPSIS"));
    EXPECT_LT(synopsis.find("LAUNCH FLAG"), synopsis.find(".SH DESCRIPTION")) << synopsis;
    EXPECT_LT(synopsis.find("MODE"), synopsis.find(".SH DESCRIPTION")) << synopsis;
    const auto version = brindleaf("--version").standardOutput;
    ASSERT_EQ(version.rfind("brindleaf ", 0), 0u) << version;
    EXPECT_NE(text.find(".TH BRINDLEAF \"1\""), std::string::npos);
    // The page's footer names the version in quotes.
    std::string quoted = "\"";
    quoted.append(version, 0, version.find('\n'));
    quoted += '"';
    EXPECT_NE(text.find(quoted), std::string::npos) << version;
    for (const std::string section : {"\"EXIT STATUS\"", "ENVIRONMENT", "FILES"})
        EXPECT_NE(text.find("\n.SH " + section + "\n"), std::string::npos) << section;
}

} // namespace brindleaf::testing
