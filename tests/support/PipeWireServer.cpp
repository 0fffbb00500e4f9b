#include "PipeWireServer.h"

#include "ServiceProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `seconds` for `done`, failing early when the process `pid` has ended.
void waitUntil(const std::function<bool()>& done, pid_t pid, const char* what, int seconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
            throw std::runtime_error(std::string(what) + " ended at start; see its log");
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error(std::string(what) + " did not start in time");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

PipeWireServer::PipeWireServer() {
    for (const char* sub : {"/run", "/home"}) {
        mkdir((m_dir.path() + sub).c_str(), 0700);
    }
    m_socketPath = m_dir.path() + "/run/pulse/native";
    m_address = "unix:" + m_socketPath;
    m_busAddress = "unix:path=" + m_dir.path() + "/bus";

    // A session bus of its own, as dbus-run-session gives, kept across restarts.
    m_busPid = SpawnService(
        {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + m_busAddress},
        environment(), m_dir.path() + "/dbus.log");
    try {
        waitUntil([&] { return AcceptsConnections(m_dir.path() + "/bus"); }, m_busPid,
                  "the session bus", 20);
        start();
    } catch (...) {
        kill();
        EndService(m_busPid, SIGTERM);
        throw;
    }
}

PipeWireServer::~PipeWireServer() {
    EndService(m_pulsePid, SIGTERM);
    EndService(m_sessionPid, SIGTERM);
    EndService(m_pipewirePid, SIGTERM);
    EndService(m_busPid, SIGTERM);
}

std::vector<std::string> PipeWireServer::environment() const {
    const std::string home = m_dir.path() + "/home";
    return EnvironmentWith({
        "XDG_RUNTIME_DIR=" + m_dir.path() + "/run",
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_STATE_HOME=" + home + "/.local/state",
        "DBUS_SESSION_BUS_ADDRESS=" + m_busAddress,
        "PULSE_SERVER=" + m_address,
        "PIPEWIRE_RUNTIME_DIR=" + m_dir.path() + "/run",
        "DISPLAY=",
    });
}

void PipeWireServer::start() {
    const std::vector<std::string> env = environment();
    const std::string log = m_dir.path() + "/pipewire.log";
    m_pipewirePid = SpawnService({"pipewire"}, env, log);
    waitUntil([&] { return AcceptsConnections(m_dir.path() + "/run/pipewire-0"); }, m_pipewirePid,
              "pipewire", 20);
    m_sessionPid = SpawnService({"wireplumber"}, env, log);
    m_pulsePid = SpawnService({"pipewire-pulse"}, env, log);
    waitUntil([&] { return AcceptsConnections(m_socketPath); }, m_pulsePid, "pipewire-pulse", 20);

    // The null sink, made the default once the session manager has taken it in.
    if (!pactl("load-module module-null-sink sink_name=mimlet_null")) {
        throw std::runtime_error("pipewire-pulse did not load a null sink");
    }
    waitUntil(
        [&] {
            return pactl("set-default-sink mimlet_null") &&
                   pactlOutput("get-default-sink") == "mimlet_null";
        },
        m_sessionPid, "wireplumber", 20);
}

void PipeWireServer::useAsDefaultPipeWire() const {
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtimeDir().c_str(), 1);
    ::unsetenv("PIPEWIRE_REMOTE");
}

void PipeWireServer::kill() {
    EndService(m_pulsePid, SIGKILL);
    EndService(m_sessionPid, SIGKILL);
    EndService(m_pipewirePid, SIGKILL);
}

void PipeWireServer::restart() {
    kill();
    start();
}
