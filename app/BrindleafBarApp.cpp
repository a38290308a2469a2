/*
 * Dispatches the program's headless command-line modes. headlessMode looks for the first flag in
 * modeOrder, then a --watch form, then a --go-to= prefix. main runs the chosen mode and ends the
 * process through finish, which calls _exit, so no destructors or exit handlers run. Modes that
 * read local status build a fresh command-line AgentStatusService. The two dump modes also attach
 * the far machines, wait a bounded time for their first answers, read the status and end the
 * machines' children before exiting. The formatting helpers turn a snapshot into the tab-separated
 * text of --dump-status.
 */
#include "app/BrindleafBarApp.hpp"

#include "app/CodexRuntimeWatchConfiguration.hpp"
#include "app/CompositionRoot.hpp"
#include "app/HeadlessCloudModes.hpp"
#include "app/HeadlessGoTo.hpp"
#include "app/HeadlessStatusCheck.hpp"
#include "app/StatusWatch.hpp"
#include "core/UserHomeDirectory.hpp"
#include "platform/DecimalText.hpp"
#include "platform/Logger.hpp"
#include "platform/UserDefaults.hpp"
#include "presentation/StatusFormatting.hpp"
#include "providers/remote/RemoteMachineLink.hpp"
#include "providers/remote/SessionStreamFormat.hpp"
#include "services/ProviderSettingsStore.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace brindleaf::BrindleafBarApp {

namespace {

// Checked top to bottom, so the earliest entry wins whatever the order on the command line: with
// both --dump-status-json and --self-test-settings-migration given, the self-test runs. --watch
// and --go-to= are absent because they match by prefix and are tested after this table.
constexpr std::pair<std::string_view, HeadlessMode> modeOrder[] = {
    {selfTestSettingsMigrationFlag, HeadlessMode::selfTestSettingsMigration},
    {dumpStatusFlag, HeadlessMode::dumpStatus},
    {dumpStatusJSONFlag, HeadlessMode::dumpStatusJSON},
    {syncStatusNowFlag, HeadlessMode::syncStatusNow},
    {fetchCloudStatusJSONFlag, HeadlessMode::fetchCloudStatusJSON},
};

// A random (version 4) UUID in upper-case text form.
std::string randomUUIDString() {
    std::random_device device;
    std::uint8_t bytes[16];
    // Four 32-bit draws fill the 16 bytes, each spread low byte first over four consecutive
    // positions.
    for (std::size_t i = 0; i < sizeof bytes; i += 4) {
        const std::uint32_t word = device();
        for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
    // Forces the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10; for
    // example byte 6 of 0xA7 becomes 0x47.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// ("lead", "reviewer") gives "lead/reviewer", a single present part stands alone, and neither
// gives an empty string, so the column in sessionLine is kept.
std::string joinPresent(const std::optional<std::string>& first, const std::optional<std::string>& second) {
    if (first && second) return *first + "/" + *second;
    if (first) return *first;
    if (second) return *second;
    return {};
}

// Writes the text, flushes and ends the process without running exit-time
// work (scans past their deadline may still be running on worker threads).
[[noreturn]] void finish(const std::string& text, int status) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

// The snapshot at the current time, filtered to the display names of the providers the standard
// settings enable.
AgentStatusSnapshot currentSnapshot(AgentStatusService& service) {
    return service.snapshot(currentDate(), CompositionRoot::enabledStatusProviders());
}

// cliMode true means fresh process samples and a Codex daemon probe asked once; the Codex and
// SQLite homes come from the environment and the user's home directory.
std::shared_ptr<AgentStatusService> makeCommandLineService() {
    CodexRuntimeWatchConfiguration configuration(CompositionRoot::processEnvironment(), UserHomeDirectory::path());
    return CompositionRoot::makeStatusService(configuration.codexHome, configuration.sqliteHome, true,
                                              CompositionRoot::providerTimeout);
}

} // namespace

// Exact flags are matched against every argument, argument 0 included, as a pure presence test
// with no regard to position.
std::optional<HeadlessMode> headlessMode(const std::vector<std::string>& arguments) {
    for (const auto& [flag, mode] : modeOrder) {
        if (std::find(arguments.begin(), arguments.end(), flag) != arguments.end()) return mode;
    }
    if (std::any_of(arguments.begin(), arguments.end(), isWatchArgument)) return HeadlessMode::watch;
    if (std::any_of(arguments.begin(), arguments.end(), [](const std::string& a) { return a.starts_with(goToFlag); }))
        return HeadlessMode::goTo;
    return std::nullopt;
}

// Accepts "--watch" and "--watch=anything" but not "--watcher": after the prefix, the rest must be
// empty or begin with '='.
bool isWatchArgument(std::string_view argument) {
    if (!argument.starts_with(watchFlag)) return false;
    argument.remove_prefix(watchFlag.size());
    return argument.empty() || argument.front() == '=';
}

// Only the first --watch argument counts. "--watch=text" hands "text" (everything after the '=')
// to formatNamed; "--watch=" hands it an empty value to decide.
std::optional<StatusLine::Format> watchFormat(const std::vector<std::string>& arguments) {
    const auto first = std::find_if(arguments.begin(), arguments.end(), isWatchArgument);
    if (first == arguments.end()) return std::nullopt;
    if (*first == watchFlag) return StatusLine::Format::json;
    return StatusLine::formatNamed(std::string_view(*first).substr(watchFlag.size() + 1));
}

// The first --watch argument must be exactly "--watch=sessions", so "--watch=json
// --watch=sessions" does not watch sessions.
bool watchesSessions(const std::vector<std::string>& arguments) {
    const auto first = std::find_if(arguments.begin(), arguments.end(), isWatchArgument);
    return first != arguments.end() && *first == watchSessionsArgument;
}

// The suite is named with a fresh random UUID, so concurrent runs never share data and the
// standard settings are never touched.
std::string selfTestSettingsMigration() {
    auto suite = UserDefaults::open("local.brindleaf.selftest." + randomUUIDString());
    if (!suite) return "failed";
    suite->set("enabledProviderIDs", DefaultsValue::strings({"codex"}));
    std::string line;
    {
        // Scoped in its own block, so the store is destroyed before the suite's domain is removed.
        ProviderSettingsStore settings(suite);
        // A std::set is already in ascending order.
        for (const auto& id : settings.enabledProviderIDs()) {
            if (!line.empty()) line += ',';
            line += id;
        }
    }
    suite->removePersistentDomain();
    return line;
}

std::string formatCPUPercent(double value) {
    // A magnitude of at least 0.1 prints as a percentage with one decimal (40.0 gives "40.0%").
    // Smaller values switch to per mille with three decimals: 0.02 becomes 0.2 and prints
    // "0.200‰". Negative values take the branch their magnitude selects.
    if (std::fabs(value) >= 0.1) return DecimalText::fixed(value, 1) + "%";
    return DecimalText::fixed(value * 10, 3) + "\u2030";
}

std::string formatByteCount(std::int64_t bytes) {
    constexpr std::int64_t kibibyte = 1024;
    constexpr std::int64_t mebibyte = 1024 * 1024;
    // Thresholds are binary although the suffixes read KB, MB and GB. 2048 gives "2KB"; 3221225472
    // is 3072 MB, past 1024, so it gives "3.0GB". A negative count is below 1024 and prints as,
    // for example, "-5B".
    if (bytes < kibibyte) return std::to_string(bytes) + "B";
    if (bytes < mebibyte) return DecimalText::fixed(static_cast<double>(bytes) / kibibyte, 0) + "KB";
    const double megabytes = static_cast<double>(bytes) / mebibyte;
    if (megabytes < 1024.0) return DecimalText::fixed(megabytes, 0) + "MB";
    return DecimalText::fixed(megabytes / 1024.0, 1) + "GB";
}

std::string processSummary(const std::optional<SessionResourceUsage>& usage) {
    if (!usage) return {};
    // Each field appears only when known, and procs appears only when the session spans two or
    // more processes.
    std::string text = "pid=" + std::to_string(usage->pid);
    if (usage->cpuPercent) text += " cpu=" + formatCPUPercent(*usage->cpuPercent);
    if (usage->residentMemoryBytes) text += " mem=" + formatByteCount(*usage->residentMemoryBytes);
    if (usage->processCount >= 2) text += " procs=" + std::to_string(usage->processCount);
    return text;
}

std::string sessionLine(const AgentSession& session) {
    const auto& profile = session.runtimeProfile;
    // Twelve fixed columns, with missing values as empty strings, keep the tab count the same for
    // every session so lines can be split by position. The parent column prefers the parent's
    // nickname over its title before joining it with the parent's role.
    const std::string fields[] = {
        session.provider,
        session.id,
        session.threadSource.value_or(""),
        joinPresent(session.agentNickname, session.agentRole),
        session.title,
        session.cwd,
        joinPresent(session.parentAgentNickname ? session.parentAgentNickname : session.parentTitle,
                    session.parentAgentRole),
        profile ? profile->model.value_or("") : "",
        profile ? profile->reasoningEffort.value_or("") : "",
        session.evidence,
        processSummary(session.resourceUsage),
        session.context ? StatusFormatting::context(*session.context) : std::string(),
    };
    std::string line;
    for (const auto& field : fields) {
        // Comparing addresses with the first element places tabs between fields only: twelve
        // fields give eleven tabs, none leading or trailing.
        if (&field != &fields[0]) line += '\t';
        line += field;
    }
    // A session from a far machine appends a thirteenth column, its machine name passed through
    // SessionStreamFormat::plainText; local sessions keep twelve.
    if (session.machine) line += '\t' + SessionStreamFormat::plainText(*session.machine);
    return line;
}

std::string statusDump(const AgentStatusSnapshot& snapshot) {
    std::string text(toString(snapshot.state));
    // The count line is written even when zero, so "active=0" follows the state line.
    text += "\nactive=" + std::to_string(snapshot.activeSessions.size()) + "\n";
    for (const auto& session : snapshot.activeSessions) text += sessionLine(session) + "\n";
    for (const auto& provider : snapshot.providerSnapshots) {
        if (!provider.limits) continue;
        // Providers without limits, and limits that format to an empty string, get no "limits" row
        // at all.
        const std::string line = StatusFormatting::limitsLine(*provider.limits, snapshot.checkedAt);
        if (!line.empty()) text += "limits\t" + provider.providerName + "\t" + line + "\n";
    }
    for (const auto& provider : snapshot.providerSnapshots) {
        if (!provider.machineLink) continue;
        // The snapshot's link fields are copied into a RemoteMachineLink::Status so describe can
        // put them into words next to the raw state name.
        RemoteMachineLink::Status status;
        status.state = provider.machineLink->state;
        status.since = provider.machineLink->since;
        status.reason = provider.machineLink->reason;
        text += "machine\t" + SessionStreamFormat::plainText(provider.providerName) + "\t" +
                std::string(toString(status.state)) + "\t" +
                RemoteMachineLink::describe(provider.providerName, status) + "\n";
    }
    return text;
}

int main(int argc, char** argv) {
    // argv[0] stays in the vector, so the program path also takes part in mode matching.
    std::vector<std::string> arguments(argv, argv + argc);
    auto mode = headlessMode(arguments);
    if (!mode) {
        // The executable hands launches without a headless mode to the tray
        // shell (app/shell) before calling this; the Qt-free library has no tray.
        Logger("App").error("app.launch.unavailable reason=no-tray-interface");
        std::fputs("brindleaf: the tray application is not available in this build; run with --dump-status\n", stderr);
        finish({}, 1);
    }
    // Every case ends in finish, which never returns, so nothing falls through without break. The
    // final finish(1) covers only a mode no case handles.
    switch (*mode) {
    case HeadlessMode::selfTestSettingsMigration:
        finish(selfTestSettingsMigration() + "\n", 0);
    case HeadlessMode::dumpStatus: {
        auto service = makeCommandLineService();
        auto machines = CompositionRoot::followMachines(service);
        // Far machines are attached before the snapshot so their first answers can land in it.
        // After machinesFirstAnswerBound the snapshot is taken with whatever has arrived.
        machines->waitForFirstAnswers(CompositionRoot::machinesFirstAnswerBound);
        auto snapshot = currentSnapshot(*service);
        // Ended before finish, because finish calls _exit and runs no destructors.
        machines->endAll();
        // Notes from markIncomplete go to stderr before the dump, so stdout holds only the dump.
        const std::string notes = HeadlessStatusCheck::markIncomplete(snapshot);
        std::fputs(notes.c_str(), stderr);
        finish(statusDump(snapshot), 0);
    }
    case HeadlessMode::dumpStatusJSON: {
        auto service = makeCommandLineService();
        auto machines = CompositionRoot::followMachines(service);
        machines->waitForFirstAnswers(CompositionRoot::machinesFirstAnswerBound);
        const int status = HeadlessCloudModes::dumpStatusJSON(*service);
        machines->endAll();
        finish({}, status);
    }
    case HeadlessMode::syncStatusNow: {
        auto service = makeCommandLineService();
        // No far machines are followed here, unlike in the dump modes.
        finish({}, HeadlessCloudModes::syncStatusNow(*service));
    }
    case HeadlessMode::fetchCloudStatusJSON:
        finish({}, HeadlessCloudModes::fetchCloudStatusJSON());
    case HeadlessMode::watch:
        // The command line refuses another value before this runs.
        if (watchesSessions(arguments)) finish({}, StatusWatch::runSessions());
        // Any other --watch value reaches run, with json when watchFormat yields nothing.
        finish({}, StatusWatch::run(watchFormat(arguments).value_or(StatusLine::Format::json)));
    case HeadlessMode::goTo: {
        // Always found, because headlessMode chose goTo only after seeing this prefix. The value
        // is everything after "--go-to=" and may be empty.
        const auto argument = std::find_if(arguments.begin(), arguments.end(),
                                           [](const std::string& a) { return a.starts_with(goToFlag); });
        auto service = makeCommandLineService();
        auto snapshot = currentSnapshot(*service);
        const auto outcome = HeadlessGoTo::run(snapshot, argument->substr(goToFlag.size()));
        // Success text goes to stdout and failure text to stderr, with the outcome's status as the
        // exit code.
        std::fputs(outcome.text.c_str(), outcome.status == 0 ? stdout : stderr);
        finish({}, outcome.status);
    }
    }
    finish({}, 1);
}

} // namespace brindleaf::BrindleafBarApp
