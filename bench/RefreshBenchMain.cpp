// The benchmark program's entry: runs the Google Benchmark suite (its usual
// report goes to standard error), then times whole `brindleaf --dump-status`
// runs on the generated homes, and prints one summary table on standard output.
//
// Own options (everything else goes to Google Benchmark):
//   --fresh-homes        write the typical and heavy homes afresh first
//   --brindleaf=PATH     the program to time (default: app/brindleaf next to this build's bench/)
//   --no-commands        skip the whole-command timings
//   --command-runs=N     runs per whole-command timing (default 5)
//   --repeat=WHAT/SIZE:N only run N warm refreshes of WHAT (Service, Claude,
//                        Codex, Hermes) on that home, for strace/perf/callgrind
#include "bench/RefreshBenchHomes.hpp"
#include "bench/RefreshFloors.hpp"
#include "bench/RefreshRepeat.hpp"
#include "platform/DecimalText.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iostream>
#include <map>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace brindleaf;
using namespace brindleaf::bench;

namespace {

// One iteration run as the summary uses it: per-iteration times converted to milliseconds, the
// failure state and message, and the user counters by name.
struct Measured {
    double cpuMs = 0;
    double realMs = 0;
    int64_t iterations = 0;
    bool failed = false;
    std::string error;
    std::map<std::string, double> counters;
};

// Keeps every run while the console reporter prints as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // Only plain iteration runs are kept; aggregates that repetitions add, such as mean or median,
    // are skipped.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            Measured m;
            double toMs = 1.0;
            // Google Benchmark reports times in the case's own unit; e.g. 250 in kMicrosecond
            // becomes 0.25 ms.
            switch (run.time_unit) {
            case benchmark::kNanosecond:
                toMs = 1e-6;
                break;
            case benchmark::kMicrosecond:
                toMs = 1e-3;
                break;
            case benchmark::kMillisecond:
                toMs = 1.0;
                break;
            case benchmark::kSecond:
                toMs = 1e3;
                break;
            }
            m.cpuMs = run.GetAdjustedCPUTime() * toMs;
            m.realMs = run.GetAdjustedRealTime() * toMs;
            m.iterations = run.iterations;
            m.failed = run.error_occurred;
            m.error = run.error_message;
            for (const auto& [counter, value] : run.counters) m.counters[counter] = value.value;
            // Drop the suffixes the measuring options add ("/process_time", "/real_time").
            std::string name = run.benchmark_name();
            // Checked in this order because the options append /process_time before /real_time:
            // "Refresh/Service/warm/heavy/process_time/real_time" loses /real_time on the first
            // pass and /process_time on the second, leaving the name the Floor lookup expects.
            for (const char* suffix : {"/real_time", "/process_time"}) {
                auto at = name.rfind(suffix);
                if (at != std::string::npos && at + std::strlen(suffix) == name.size()) name.erase(at);
            }
            // A name repeated by repetitions keeps its first place in order while the latest run
            // replaces its result.
            if (!results.count(name)) order.push_back(name);
            results[name] = m;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Measured> results;
    std::vector<std::string> order;
};

// --- whole commands --------------------------------------------------------

std::string selfPath() {
    // readlink does not terminate the text, so the string is built from the returned length; an
    // empty path is returned on failure.
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, std::size_t(n)) : std::string();
}

// status stays -1 when the runner's report could not be read.
struct CommandRun {
    double wallMs = 0;
    double peakRssMB = 0;
    int status = -1;
};

// Password and group files for nss_wrapper, so the program's home is `home`.
std::pair<std::string, std::string> identityFiles(const std::string& home, const std::string& tag) {
    // Writes a one-entry passwd file mapping the current uid and gid to `home`, plus a matching
    // group file, under the bench homes folder; tag keeps the files of different homes apart. The
    // user and group names fall back to "bench" when the system has no entry.
    auto folder = benchHomesDirectory() / "nss";
    std::filesystem::create_directories(folder);
    uid_t uid = getuid();
    gid_t gid = getgid();
    std::string user = "bench";
    if (struct passwd* entry = getpwuid(uid)) user = entry->pw_name;
    std::string group = "bench";
    if (struct group* entry = getgrgid(gid)) group = entry->gr_name;
    std::string passwd = (folder / (tag + ".passwd")).string();
    std::string groups = (folder / (tag + ".group")).string();
    // Each stream is a temporary, closed at the end of its statement, so both files are complete
    // before the child starts.
    std::ofstream(passwd) << user << ":x:" << uid << ":" << gid << ":Bench:" << home << ":/bin/sh\n";
    std::ofstream(groups) << group << ":x:" << gid << ":\n";
    return {passwd, groups};
}

CommandRun runDumpStatus(const std::string& program, const std::string& home, const std::string& tag) {
    auto [passwd, groups] = identityFiles(home, tag);
    std::vector<std::string> environment;
    // Prefix matches drop the variables that would point the program elsewhere: HOME, LD_PRELOAD,
    // the Codex homes, BRINDLEAF_BENCH_HOLD and any variable starting with NSS_WRAPPER_ or
    // CODEX_APP_SERVER.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        for (const char* drop : {"HOME=", "LD_PRELOAD=", "NSS_WRAPPER_",
                                 "CODEX_HOME=", "CODEX_SQLITE_HOME=", "CODEX_APP_SERVER", "BRINDLEAF_BENCH_HOLD"}) {
            if (entry.rfind(drop, 0) == 0) {
                entry.clear();
                break;
            }
        }
        if (!entry.empty()) environment.push_back(entry);
    }
    // Both the HOME variable and the password lookup through nss_wrapper now lead to the generated
    // home.
    environment.push_back("HOME=" + home);
    environment.push_back("LD_PRELOAD=libnss_wrapper.so");
    environment.push_back("NSS_WRAPPER_PASSWD=" + passwd);
    environment.push_back("NSS_WRAPPER_GROUP=" + groups);
    std::vector<char*> envp;
    // envp points into the strings of environment, which must outlive the execve below.
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Started through the small runner (next to this program), which forks the command itself.
    std::string runner = (std::filesystem::path(selfPath()).parent_path() / "brindleaf-bench-run").string();
    std::string programCopy = program;
    std::string flag = "--dump-status";
    char* argv[] = {runner.data(), programCopy.data(), flag.data(), nullptr};

    CommandRun result;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return result;
    pid_t pid = fork();
    if (pid < 0) return result;
    // In the child, standard output goes to the pipe and standard error to /dev/null, so the
    // parent reads only the runner's report; the read end is closed since the child never reads.
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        ::close(pipeFds[0]);
        execve(runner.c_str(), argv, envp.data());
        // _exit skips the exit handlers and stdio buffers the child inherited through fork; no
        // report then reaches the pipe.
        _exit(127);
    }
    ::close(pipeFds[1]);
    // The parent closed its write end above, so the read loop ends at end of file once the child
    // side closes the pipe.
    std::string report;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) report.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    int status = 0;
    // The runner's own exit status is not used; the exit code comes from its report.
    waitpid(pid, &status, 0);
    // The dashboard benchmarks' QApplication has set the user's locale: the
    // runner's decimal point is read as written.
    std::size_t used = 0;
    // The report is the wall time in ms, the peak RSS in KiB and the exit code, e.g. "123.4 20480
    // 0" gives 123.4 ms, 20 MB and status 0; anything unparsed leaves the defaults.
    const auto wallMs = DecimalText::read(report, used);
    long peakKiB = 0;
    int code = -1;
    if (wallMs && std::sscanf(report.c_str() + used, "%ld %d", &peakKiB, &code) == 2) {
        result.wallMs = *wallMs;
        result.peakRssMB = double(peakKiB) / 1024.0;
        result.status = code;
    }
    return result;
}

// Each field's median is taken on its own, so wall time and RSS may come from different runs; with
// an even count the upper middle is picked, e.g. index 2 of 4. main passes at least 1 run, so
// values is never empty.
CommandRun medianOf(const std::string& program, const std::string& home, const std::string& tag, int runs) {
    std::vector<CommandRun> all;
    for (int i = 0; i < runs; ++i) all.push_back(runDumpStatus(program, home, tag));
    auto median = [&](auto field) {
        std::vector<double> values;
        for (const auto& r : all) values.push_back(field(r));
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    CommandRun out;
    out.wallMs = median([](const CommandRun& r) { return r.wallMs; });
    out.peakRssMB = median([](const CommandRun& r) { return r.peakRssMB; });
    // status is 0 only when every run exited 0; otherwise it is the last non-zero status.
    out.status = 0;
    for (const auto& r : all) {
        if (r.status != 0) out.status = r.status;
    }
    return out;
}

// --- the table -------------------------------------------------------------

std::string machineLine() {
    // Takes the first "model name" line, skipping the ": " after the key; without one the CPU is
    // "unknown CPU".
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown CPU";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            auto colon = line.find(':');
            if (colon != std::string::npos) model = line.substr(colon + 2);
            break;
        }
    }
    return model + ", nproc " + std::to_string(std::thread::hardware_concurrency());
}

std::string fixed(double value, int decimals) { return DecimalText::fixed(value, decimals); }

// Chooses the unit by size: 0.05 gives "50.0 us", 2.5 gives "2.500 ms", 42 gives "42.0 ms".
std::string milliseconds(double ms) {
    if (ms < 0.1) return fixed(ms * 1000.0, 1) + " us";
    if (ms < 10) return fixed(ms, 3) + " ms";
    return fixed(ms, 1) + " ms";
}

struct Row {
    std::string what;
    std::string cost;
    std::string floor;
    std::string ratio;
    std::string target;
    std::string verdict;
};

// Column widths start at the header lengths and grow only with rows; the other cases' names and
// costs can overflow their columns, and the last column is never padded.
void printTable(const std::vector<Row>& rows, const std::vector<std::pair<std::string, std::string>>& others) {
    std::size_t widths[5] = {4, 4, 5, 5, 6};
    for (const auto& r : rows) {
        widths[0] = std::max(widths[0], r.what.size());
        widths[1] = std::max(widths[1], r.cost.size());
        widths[2] = std::max(widths[2], r.floor.size());
        widths[3] = std::max(widths[3], r.ratio.size());
        widths[4] = std::max(widths[4], r.target.size());
    }
    auto cell = [](const std::string& text, std::size_t width) {
        return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
    };
    std::printf("Brindleaf benchmarks on %s\n", machineLine().c_str());
    std::printf("| %s | %s | %s | %s | %s | %s |\n", cell("case", widths[0]).c_str(), cell("cost", widths[1]).c_str(),
                cell("floor", widths[2]).c_str(), cell("ratio", widths[3]).c_str(), cell("target", widths[4]).c_str(),
                "ok?");
    std::printf("|%s|%s|%s|%s|%s|-----|\n", std::string(widths[0] + 2, '-').c_str(),
                std::string(widths[1] + 2, '-').c_str(), std::string(widths[2] + 2, '-').c_str(),
                std::string(widths[3] + 2, '-').c_str(), std::string(widths[4] + 2, '-').c_str());
    for (const auto& r : rows) {
        std::printf("| %s | %s | %s | %s | %s | %s |\n", cell(r.what, widths[0]).c_str(),
                    cell(r.cost, widths[1]).c_str(), cell(r.floor, widths[2]).c_str(), cell(r.ratio, widths[3]).c_str(),
                    cell(r.target, widths[4]).c_str(), r.verdict.c_str());
    }
    for (const auto& [name, cost] : others) {
        std::printf("| %s | %s | %s | %s | %s | %s |\n", cell(name, widths[0]).c_str(), cell(cost, widths[1]).c_str(),
                    cell("", widths[2]).c_str(), cell("", widths[3]).c_str(), cell("", widths[4]).c_str(), "");
    }
}

// app/brindleaf beside the folder that holds this executable.
std::string defaultProgram() {
    std::filesystem::path self(selfPath());
    return (self.parent_path().parent_path() / "app" / "brindleaf").string();
}

} // namespace

int main(int argc, char** argv) {
    bool freshHomes = false;
    bool commands = true;
    bool listOnly = false;
    int commandRuns = 5;
    std::string program = defaultProgram();
    // Arguments that are not this program's own are gathered for Google Benchmark, after argv[0].
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--fresh-homes")
            freshHomes = true;
        else if (arg == "--no-commands")
            commands = false;
        else if (arg.rfind("--benchmark_list_tests", 0) == 0 && arg != "--benchmark_list_tests=false") {
            commands = false;
            listOnly = true;
            rest.push_back(argv[i]);
        } else if (arg.rfind("--brindleaf=", 0) == 0)
            program = arg.substr(12);
        else if (arg.rfind("--command-runs=", 0) == 0)
            commandRuns = std::max(1, std::atoi(arg.c_str() + 15));
        else if (arg.rfind("--repeat=", 0) == 0) {
            // The last colon must lie after the 9-character "--repeat=" prefix;
            // --repeat=Claude/heavy:200 gives case "Claude/heavy" and 200 refreshes, and a count
            // that parses as 0 or less becomes 1. The program ends here without running any
            // benchmark.
            auto colon = arg.rfind(':');
            if (colon == std::string::npos || colon < 9) return 2;
            int code = repeatWarmRefresh(arg.substr(9, colon - 9), std::max(1, std::atoi(arg.c_str() + colon + 1)));
            if (code == 2) std::fprintf(stderr, "unknown case in %s\n", arg.c_str());
            return code;
        } else
            rest.push_back(argv[i]);
    }
    // restCount excludes the null pointer pushed next, which Initialize expects after the last
    // argument.
    int restCount = int(rest.size());
    rest.push_back(nullptr);

    // Regenerated before any case runs, so every timing uses the new homes.
    if (freshHomes) {
        for (HomeSize size : {HomeSize::typical, HomeSize::heavy}) {
            double started = monotonicSeconds();
            GeneratedHome home = regenerateBenchHome(size);
            std::fprintf(stderr, "wrote %s home %s: %llu files, %.0f MiB in %.1f s\n",
                         std::string(toString(size)).c_str(), home.root.c_str(),
                         static_cast<unsigned long long>(home.filesWritten), double(home.bytesWritten) / 1048576.0,
                         monotonicSeconds() - started);
        }
    }

    benchmark::Initialize(&restCount, rest.data());
    // Initialize removes the flags it knows; anything left is unknown, and the program ends with
    // 1.
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 1;
    CollectingReporter reporter;
    // The console report goes to standard error, keeping standard output for the summary table.
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (listOnly) return 0;

    std::vector<Row> rows;
    std::vector<std::pair<std::string, std::string>> others;
    // Only these cases get a target and a verdict; the number is the CPU-time bound in ms.
    static const std::map<std::string, std::pair<double, std::string>> cpuTargets = {
        {"Refresh/Service/warm/heavy", {5.0, "<= 5 ms, <= 2x floor"}},
        {"Refresh/Service/warm/typical", {1.0, "<= 1 ms"}},
    };
    for (const auto& name : reporter.order) {
        const Measured& m = reporter.results[name];
        // Floor cases are not rows of their own; they fill the floor column of their Refresh pair.
        // Any other case, such as the core benchmarks, is listed with its CPU time alone.
        if (name.rfind("Floor/", 0) == 0) continue;
        if (name.rfind("Refresh/", 0) != 0) {
            others.emplace_back(name, m.failed ? "error: " + m.error : milliseconds(m.cpuMs));
            continue;
        }
        Row row;
        // 8 is the length of "Refresh/"; e.g. "Refresh/Claude/cold/heavy" pairs with
        // "Floor/Claude/cold/heavy".
        std::string rest = name.substr(8); // <what>/<mode>/<size>
        row.what = rest;
        row.cost = m.failed ? "error: " + m.error : milliseconds(m.cpuMs);
        auto floor = reporter.results.find("Floor/" + rest);
        double ratio = 0;
        if (floor != reporter.results.end() && !floor->second.failed && floor->second.cpuMs > 0 && !m.failed) {
            // The floor is mostly system time; compare like with like (CPU time of the calling thread).
            row.floor = milliseconds(floor->second.cpuMs);
            ratio = m.cpuMs / floor->second.cpuMs;
            row.ratio = fixed(ratio, 1) + "x";
        }
        auto target = cpuTargets.find(name);
        if (target != cpuTargets.end()) {
            row.target = target->second.second;
            bool ok = !m.failed && m.cpuMs <= target->second.first;
            // Heavy cases also fail above twice the floor: 4 ms against a 1.5 ms floor is 2.7x and
            // gives NO though it is under 5 ms. Without a usable floor, ratio stays 0 and this
            // check passes.
            if (name.find("/heavy") != std::string::npos && ratio > 2.0) ok = false;
            row.verdict = ok ? "yes" : "NO";
        }
        rows.push_back(row);
    }

    if (commands) {
        // Without a runnable program the command rows are left out, but the table and the other
        // checks still run.
        if (access(program.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "no program to time at %s (use --brindleaf=PATH)\n", program.c_str());
        } else {
            auto emptyHome = benchHomesDirectory() / "empty";
            std::filesystem::create_directories(emptyHome);
            // A run on an empty home gives the program's start-up wall time and RSS, the base of
            // both floors below.
            CommandRun empty = medianOf(program, emptyHome.string(), "empty", commandRuns);
            for (HomeSize size : {HomeSize::typical, HomeSize::heavy}) {
                BenchHome& home = benchHome(size);
                const std::string tag = std::string(toString(size));
                // The raw reads of a cold refresh, measured right now, on top of the program's own start-up.
                RefreshFloorPlan plan = RefreshFloorPlan::forHome(home.home, currentDate());
                double started = monotonicSeconds();
                benchmark::DoNotOptimize(claudeColdFloor(plan) + codexColdFloor(plan, currentDate()) +
                                         hermesColdFloor(plan) + processTableFloor());
                // Timed once by wall clock in this process, not through Google Benchmark.
                double ioFloorMs = (monotonicSeconds() - started) * 1000.0;
                CommandRun run = medianOf(program, home.root(), tag, commandRuns);
                Row wall;
                wall.what = "brindleaf --dump-status wall/" + tag;
                wall.cost = run.status == 0 ? milliseconds(run.wallMs) : "exit " + std::to_string(run.status);
                // E.g. an empty run of 80 ms and an I/O floor of 20 ms give a floor of 100 ms, and
                // a 150 ms run shows 1.5x.
                double wallFloor = empty.wallMs + ioFloorMs;
                wall.floor = milliseconds(wallFloor);
                wall.ratio = fixed(run.wallMs / wallFloor, 1) + "x";
                Row memory;
                memory.what = "brindleaf --dump-status peak RSS/" + tag;
                memory.cost = fixed(run.peakRssMB, 1) + " MB";
                memory.floor = fixed(empty.peakRssMB, 1) + " MB";
                // The 0.1 MB lower bound keeps the ratio finite when the empty run reported
                // nothing.
                memory.ratio = fixed(run.peakRssMB / std::max(0.1, empty.peakRssMB), 1) + "x";
                // Only the heavy home has targets for the whole command.
                if (size == HomeSize::heavy) {
                    wall.target = "<= 1 s";
                    wall.verdict = run.status == 0 && run.wallMs <= 1000 ? "yes" : "NO";
                    memory.target = "<= 60 MB";
                    memory.verdict = run.status == 0 && run.peakRssMB <= 60 ? "yes" : "NO";
                }
                rows.push_back(wall);
                rows.push_back(memory);
            }
        }
    }
    printTable(rows, others);
    // A run that missed a target or measured nothing (a case that ended in an error) fails the bench.
    std::vector<std::string> faults;
    // The running cycle's targets, read from its counters.
    static const std::vector<std::tuple<std::string, std::string, double, std::string>> counterTargets = {
        {"Cycle/append-to-apply/session/typical", "p50_ms", 450, "p50 <= 450 ms"},
        {"Cycle/append-to-apply/session/typical", "p95_ms", 600, "p95 <= 600 ms"},
        {"Cycle/append-to-apply/folder-watch-only/typical", "p50_ms", 450, "p50 <= 450 ms"},
        {"Cycle/append-to-apply/folder-watch-only/typical", "p95_ms", 600, "p95 <= 600 ms"},
        {"Cycle/idle/typical", "core_percent", 0.1, "<= 0.1 % of a core"},
    };
    // Every result whose name starts with the case name and has the counter is printed and
    // checked, so a case with several variants is checked for each one.
    for (const auto& [name, counter, bound, words] : counterTargets) {
        std::string measured;
        for (const auto& [label, result] : reporter.results)
            if (label.rfind(name, 0) == 0 && result.counters.count(counter)) {
                const double value = result.counters.at(counter);
                std::printf("%s %s: %s (target %s)%s\n", name.c_str(), counter.c_str(), fixed(value, 3).c_str(),
                            words.c_str(), value <= bound ? "" : " MISSED");
                if (value > bound) faults.push_back(name + " " + counter);
                measured = label;
            }
        // A case that ran without the counter is a fault; a case filtered out of the run adds
        // none.
        if (measured.empty() && reporter.results.size() > 0 &&
            std::any_of(reporter.order.begin(), reporter.order.end(),
                        [&](const std::string& label) { return label.rfind(name, 0) == 0; }))
            faults.push_back(name + " (no " + counter + ")");
    }
    // A row fails on a NO verdict or on a cost that shows an error or a non-zero exit.
    for (const auto& row : rows)
        if (row.verdict == "NO" || row.cost.rfind("error: ", 0) == 0 || row.cost.rfind("exit ", 0) == 0)
            faults.push_back(row.what);
    for (const auto& [name, cost] : others)
        if (cost.rfind("error: ", 0) == 0) faults.push_back(name);
    for (const auto& fault : faults)
        std::fprintf(stderr, "brindleaf_bench: missed or measured nothing: %s\n", fault.c_str());
    // The exit status alone tells whether every target was met and every case measured something.
    return faults.empty() ? 0 : 1;
}
