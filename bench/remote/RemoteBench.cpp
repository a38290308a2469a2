// `make bench-remote`: what far machines cost the near side, over a real
// OpenSSH server on loopback (the tests' FarMachineRig).
//
// At rest: the CPU time of `brindleaf --watch` and, apart, of its children
// (the ssh links) over quiet windows, in turns with no machine and with ten
// machines connected, none of them with a session. The near home is the idle
// home of the tray bench (the typical generated home, every date four weeks
// back: the agents' files of a machine used for weeks, nothing running);
// `--home=empty` runs on a home with no agent files instead. With ten
// machines, the program and its ssh links together may cost at most 10 %
// above the program with none (medians of the turns, so that one window
// disturbed by the rest of the machine does not decide). The program's own
// share is shown against the same bound, and each thread's share beside it.
// The links' share is set by their fixed keep-alive options (ssh asks the far
// side every 15 s whatever the stream carries).
// Latency: one far engine flips between working and waiting; each flip is
// timed from the far registry's rename to the near line that shows it; the
// median must stay within 0.5 s.
#include "bench/generator/HomeGenerator.hpp"
#include "bench/generator/HomeRecipe.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/FarMachineRig.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brindleaf;
using namespace brindleaf::bench;
using namespace brindleaf::testing;

namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds of the process and all its descendants so far (threads that
// ended are not counted: the window starts after the start has settled).
struct TreeCPU {
    double own = 0;                         // the program's threads
    double children = 0;                    // its descendants' (the links)
    std::map<std::string, double> byThread; // the program's, by thread name
};

TreeCPU treeCPUSeconds(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        parents.push_back({pid, parent});
    }
    if (proc) ::closedir(proc);
    std::vector<pid_t> tree = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent] : parents)
            if (std::find(tree.begin(), tree.end(), parent) != tree.end() &&
                std::find(tree.begin(), tree.end(), pid) == tree.end()) {
                tree.push_back(pid);
                grew = true;
            }
    }
    // Run time in nanoseconds per thread (schedstat), far finer than clock ticks.
    TreeCPU cpu;
    for (pid_t pid : tree) {
        double& seconds = pid == root ? cpu.own : cpu.children;
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* threads = ::opendir(tasks.c_str());
        while (dirent* entry = threads ? ::readdir(threads) : nullptr) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
            double nanoseconds = 0;
            if (!(in >> nanoseconds)) continue;
            seconds += nanoseconds / 1e9;
            if (pid != root) continue;
            std::ifstream named(tasks + "/" + entry->d_name + "/comm");
            std::string name;
            std::getline(named, name);
            cpu.byThread[name] += nanoseconds / 1e9;
        }
        if (threads) ::closedir(threads);
    }
    return cpu;
}

// CPU share (percent of one core) of `--watch` and of its children over `window` once `ready` holds.
TreeCPU restingCPU(FarMachineRig& rig, const nlohmann::json& machines,
                   const std::function<bool(const nlohmann::json&)>& ready, std::chrono::seconds window) {
    rig.setMachines(machines);
    NearWatch watch(rig);
    const auto [readied, line] = watch.lineWhere(ready, 60);
    if (!readied) {
        std::fprintf(stderr, "remote bench: the near side never got ready; last line %s\n", line.dump().c_str());
        std::exit(2);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the start's own work settles
    const TreeCPU before = treeCPUSeconds(watch.pid());
    const auto startedAt = Clock::now();
    std::this_thread::sleep_for(window);
    const TreeCPU after = treeCPUSeconds(watch.pid());
    const double elapsed = std::chrono::duration<double>(Clock::now() - startedAt).count();
    watch.terminate();
    TreeCPU share{100.0 * (after.own - before.own) / elapsed, 100.0 * (after.children - before.children) / elapsed, {}};
    for (const auto& [name, seconds] : after.byThread) {
        const auto was = before.byThread.find(name);
        share.byThread[name] = 100.0 * (seconds - (was == before.byThread.end() ? 0 : was->second)) / elapsed;
    }
    return share;
}

} // namespace

int main(int argc, char** argv) {
    std::string brindleaf = "build/release/app/brindleaf";
    int windowSeconds = 60;
    int flips = 15;
    int turns = 3;
    bool emptyHome = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--brindleaf=")) brindleaf = argument.substr(12);
        if (argument.starts_with("--window=")) windowSeconds = std::atoi(argument.c_str() + 9);
        if (argument.starts_with("--flips=")) flips = std::atoi(argument.c_str() + 8);
        if (argument.starts_with("--turns=")) turns = std::max(1, std::atoi(argument.c_str() + 8));
        if (argument == "--home=empty") emptyHome = true;
    }
    FarMachineRig rig(std::filesystem::absolute(brindleaf));
    if (!emptyHome)
        HomeGenerator(HomeRecipe::forSize(HomeSize::typical)).write(rig.nearHome(), currentDate() - 28 * 86400.0);

    nlohmann::json ten = nlohmann::json::array();
    for (char digit = '0'; digit <= '9'; ++digit)
        ten.push_back(
            {{"name", std::string{'m', digit}}, {"destination", "lab"}, {"program", rig.farProgram().string()}});
    const auto anyLine = [](const nlohmann::json&) { return true; };
    const auto allConnected = [](const nlohmann::json& line) {
        return line.value("class", "") == "idle" && line.value("tooltip", "").find("\nm") == std::string::npos;
    };
    const auto window = std::chrono::seconds(windowSeconds);
    std::vector<TreeCPU> idleTurns, tenTurns;
    for (int turn = 0; turn < turns; ++turn) {
        idleTurns.push_back(restingCPU(rig, nlohmann::json::array(), anyLine, window));
        tenTurns.push_back(restingCPU(rig, ten, allConnected, window));
    }
    const auto median = [](std::vector<TreeCPU> runs, double TreeCPU::*part) {
        std::sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) { return a.*part < b.*part; });
        return runs[runs.size() / 2].*part;
    };
    const double idleOwn = median(idleTurns, &TreeCPU::own);
    const double tenOwn = median(tenTurns, &TreeCPU::own);
    const double tenLinks = median(tenTurns, &TreeCPU::children);
    const bool measured = idleOwn > 0 && tenOwn > 0 && tenLinks > 0;
    if (!measured) std::fprintf(stderr, "remote bench: a resting window counted no CPU time: nothing was measured\n");
    std::vector<double> tenTotals;
    for (const auto& run : tenTurns) tenTotals.push_back(run.own + run.children);
    std::sort(tenTotals.begin(), tenTotals.end());
    const double tenTotal = tenTotals[tenTotals.size() / 2];
    const bool restPasses = measured && tenTotal <= idleOwn * 1.10;

    // Latency: one machine, one engine flipping between working and waiting.
    rig.startEngine("busy");
    rig.setMachines(nlohmann::json::array({ten[0]}));
    NearWatch watch(rig);
    if (!watch.lineWhere([](const auto& line) { return line.value("text", "") == "1 working"; }, 60).first) {
        std::fprintf(stderr, "remote bench: the far session never showed\n");
        return 2;
    }
    std::vector<double> delays;
    for (int i = 0; i < flips; ++i) {
        const bool waiting = i % 2 == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        const auto flippedAt = Clock::now();
        rig.setStatus(waiting ? "waiting" : "busy");
        const std::string wanted = waiting ? "1 waiting" : "1 working";
        if (!watch.lineWhere([&](const auto& line) { return line.value("text", "") == wanted; }, 10).first) {
            std::fprintf(stderr, "remote bench: flip %d never showed\n", i);
            return 2;
        }
        delays.push_back(std::chrono::duration<double>(Clock::now() - flippedAt).count());
    }
    watch.terminate();
    std::vector<double> sorted = delays;
    std::sort(sorted.begin(), sorted.end());
    const double medianDelay = sorted[sorted.size() / 2];
    const bool latencyPasses = medianDelay <= 0.5;

    std::printf("| far machines over loopback ssh (%s near home) | turns | median | bound | |\n|---|---|---|---|---|\n",
                emptyHome ? "empty" : "idle");
    const auto turnsOf = [](const std::vector<TreeCPU>& runs, double TreeCPU::*part) {
        std::string text;
        for (const auto& run : runs) {
            char number[32];
            std::snprintf(number, sizeof number, "%s%.4f", text.empty() ? "" : " ", run.*part);
            text += number;
        }
        return text;
    };
    std::printf("| program at rest, no machine (CPU, %% of a core) | %s | %.4f | | |\n",
                turnsOf(idleTurns, &TreeCPU::own).c_str(), idleOwn);
    std::printf("| program at rest, 10 machines connected | %s | %.4f | %.4f | %s |\n",
                turnsOf(tenTurns, &TreeCPU::own).c_str(), tenOwn, idleOwn * 1.10,
                tenOwn <= idleOwn * 1.10 ? "(ok)" : "(over)");
    std::printf("| its ten ssh links | %s | %.4f | | |\n", turnsOf(tenTurns, &TreeCPU::children).c_str(), tenLinks);
    std::printf("| program and links, 10 machines connected | | %.4f | %.4f | %s |\n", tenTotal, idleOwn * 1.10,
                restPasses ? "ok" : "OVER");
    for (std::size_t turn = 0; turn < idleTurns.size(); ++turn)
        for (const auto* run : {&idleTurns[turn], &tenTurns[turn]}) {
            std::printf("| turn %zu, %s, by thread |", turn + 1,
                        run == &idleTurns[turn] ? "no machine" : "10 machines");
            for (const auto& [name, share] : run->byThread) std::printf(" %s %.4f", name.c_str(), share);
            std::printf(" | | | |\n");
        }
    std::printf("| far registry change shown (median of %d, s) | | %.3f | 0.500 | %s |\n", flips, medianDelay,
                latencyPasses ? "ok" : "OVER");
    std::printf("| slowest change shown (s) | | %.3f | | |\n", sorted.back());
    return restPasses && latencyPasses ? 0 : 1;
}
