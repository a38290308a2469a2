#pragma once

#include "tests/support/ChildProcess.hpp"
#include "tests/support/PipedProgram.hpp"
#include "tests/support/ProgramRun.hpp"
#include "tests/support/TempDir.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace brindleaf::testing {

// Far machines through a real OpenSSH server: a private sshd, started as
// this user on a free loopback port with its own host key and authorized
// key, that sees the user (nss_wrapper) at home in a far home with /bin/sh
// as its shell, so no startup file of the real user's runs there. The near
// user (nss_wrapper too) has a home of its own whose ~/.ssh/config names
// Host lab (the authorized key) and Host stranger (a key sshd does not
// know), both with a known_hosts of their own. The far program is the given
// brindleaf, started by a script that puts it in the far home; a far home
// holds one Claude Code engine once started. As root, sshd gets its
// privilege separation folder in a /run of its own (a mount namespace).
class FarMachineRig {
public:
    static constexpr const char* sessionID = "33333333-cccc-4ccc-8ccc-333333333333";

    // Throws when sshd is missing or does not listen within 10 s.
    explicit FarMachineRig(std::filesystem::path brindleaf);
    ~FarMachineRig();
    FarMachineRig(const FarMachineRig&) = delete;
    FarMachineRig& operator=(const FarMachineRig&) = delete;

    std::filesystem::path nearHome() const { return dir_ / "near"; }
    std::filesystem::path farHome() const { return dir_ / "far"; }
    // The far program's script; it writes its pid to path("far.pid").
    std::filesystem::path farProgram() const { return dir_ / "bin" / "brindleaf"; }
    // A far program that writes what is no stream until its reader goes.
    std::filesystem::path garbageProgram() const { return dir_ / "bin" / "garbage"; }
    // A far Brindleaf from before the sessions stream: it refuses the format.
    std::filesystem::path oldProgram() const { return dir_ / "bin" / "old"; }
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& brindleaf() const { return brindleaf_; }

    // The near settings: the list of machines as the settings file holds it.
    void setMachines(const nlohmann::json& machines) const;
    std::vector<std::string> nearEnvironment() const;

    // A Claude Code engine in the far home, its registry saying `status`
    // ("busy", "waiting"); throws when it does not start.
    void startEngine(const std::string& status);
    // Rewrites the engine's registry whole (written beside, then renamed), as the engine does.
    void setStatus(const std::string& status) const;

    // The near program run to its end with one flag.
    ProgramRun runNear(const std::string& flag) const;
    // Within 10 s no process (a near ssh, a container command, a far script)
    // names one of the rig's far programs.
    bool nothingLeft() const;

private:
    TempDir dir_;
    std::filesystem::path brindleaf_;
    int port_ = 0;
    pid_t sshd_ = -1;
    std::unique_ptr<ChildProcess> engine_;
};

// `brindleaf --watch` on the near side, its output a pipe read here, its
// standard error the rig's "watch.stderr".
class NearWatch {
public:
    explicit NearWatch(const FarMachineRig& rig);
    ~NearWatch();
    NearWatch(const NearWatch&) = delete;
    NearWatch& operator=(const NearWatch&) = delete;

    pid_t pid() const { return program_.pid(); }
    // The first line for which `wanted` holds, within `seconds`; the last line read otherwise.
    std::pair<bool, nlohmann::json> lineWhere(const std::function<bool(const nlohmann::json&)>& wanted, double seconds);
    // Ends it as a session's end does; its exit status within 5 s (-1 otherwise).
    int terminate();

private:
    PipedProgram program_;
    nlohmann::json last_;
};

} // namespace brindleaf::testing
