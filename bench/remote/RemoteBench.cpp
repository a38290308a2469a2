// `make bench-remote`: what far machines cost the near side, over a real
// OpenSSH server on loopback (the tests' FarMachineRig).
//
// At rest: the CPU time of `brindleaf --watch` and its children (the ssh
// links) over a quiet window, first with no machine, then with ten machines
// connected, none of them with a session (so both runs poll as an idle
// machine does). Ten machines may cost at most 10 % above the first.
// Latency: one far engine flips between working and waiting; each flip is
// timed from the far registry's rename to the near line that shows it; the
// median must stay within 0.5 s.
#include "tests/support/Eventually.hpp"
#include "tests/support/FarMachineRig.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brindleaf::testing;

namespace {

using Clock = std::chrono::steady_clock;

// User + system seconds of the process and all its descendants now.
double treeCPUSeconds(pid_t root) {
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
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    double seconds = 0;
    for (pid_t pid : tree) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        double user = 0, system = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14) user = std::atof(field.c_str());
            if (index == 15) system = std::atof(field.c_str());
        }
        seconds += (user + system) / ticks;
    }
    return seconds;
}

// CPU share (percent of one core) of `--watch` and its children over `window` once `ready` holds.
double restingCPU(FarMachineRig& rig, const nlohmann::json& machines,
                  const std::function<bool(const nlohmann::json&)>& ready, std::chrono::seconds window) {
    rig.setMachines(machines);
    NearWatch watch(rig);
    const auto [readied, line] = watch.lineWhere(ready, 60);
    if (!readied) {
        std::fprintf(stderr, "remote bench: the near side never got ready; last line %s\n", line.dump().c_str());
        std::exit(2);
    }
    std::this_thread::sleep_for(std::chrono::seconds(3)); // the start's own work settles
    const double before = treeCPUSeconds(watch.pid());
    const auto startedAt = Clock::now();
    std::this_thread::sleep_for(window);
    const double spent = treeCPUSeconds(watch.pid()) - before;
    const double elapsed = std::chrono::duration<double>(Clock::now() - startedAt).count();
    watch.terminate();
    return 100.0 * spent / elapsed;
}

} // namespace

int main(int argc, char** argv) {
    std::string brindleaf = "build/release/app/brindleaf";
    int windowSeconds = 60;
    int flips = 15;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with("--brindleaf=")) brindleaf = argument.substr(12);
        if (argument.starts_with("--window=")) windowSeconds = std::atoi(argument.c_str() + 9);
        if (argument.starts_with("--flips=")) flips = std::atoi(argument.c_str() + 8);
    }
    FarMachineRig rig(std::filesystem::absolute(brindleaf));

    nlohmann::json ten = nlohmann::json::array();
    for (char digit = '0'; digit <= '9'; ++digit)
        ten.push_back(
            {{"name", std::string{'m', digit}}, {"destination", "lab"}, {"program", rig.farProgram().string()}});
    const auto anyLine = [](const nlohmann::json&) { return true; };
    const auto allConnected = [](const nlohmann::json& line) {
        return line.value("class", "") == "idle" && line.value("tooltip", "").find("\nm") == std::string::npos;
    };
    const auto window = std::chrono::seconds(windowSeconds);
    const double idle = restingCPU(rig, nlohmann::json::array(), anyLine, window);
    const double withTen = restingCPU(rig, ten, allConnected, window);
    const bool restPasses =
        withTen <= idle * 1.10 + 0.05; // 0.05 points: the resolution of a clock tick over the window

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
    const double median = sorted[sorted.size() / 2];
    const bool latencyPasses = median <= 0.5;

    std::printf("| far machines over loopback ssh | measured | bound | |\n|---|---|---|---|\n");
    std::printf("| --watch at rest, no machine (CPU, %% of a core) | %.3f | | |\n", idle);
    std::printf("| --watch at rest, 10 machines connected | %.3f | %.3f | %s |\n", withTen, idle * 1.10 + 0.05,
                restPasses ? "ok" : "OVER");
    std::printf("| far registry change shown (median of %d, s) | %.3f | 0.500 | %s |\n", flips, median,
                latencyPasses ? "ok" : "OVER");
    std::printf("| slowest change shown (s) | %.3f | | |\n", sorted.back());
    return restPasses && latencyPasses ? 0 : 1;
}
