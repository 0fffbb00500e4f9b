#include "PulseServer.h"

#include "ServiceProcess.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

void SoundService::useAsDefault() const {
    setenv("PULSE_SERVER", address().c_str(), 1);
}

bool SoundService::pactl(const std::string& args) const {
    const std::string command = "pactl -s '" + address() + "' " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string SoundService::pactlOutput(const std::string& args) const {
    const std::string command = "pactl -s '" + address() + "' " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string output;
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    if (pclose(pipe) != 0) {
        return {};
    }
    if (!output.empty() && output.back() == '\n') {
        output.pop_back();
    }
    return output;
}

PulseServer::PulseServer(Options options) {
    const std::string runtime = m_dir.path() + "/run";
    const std::string home = m_dir.path() + "/home";
    mkdir(runtime.c_str(), 0700);
    mkdir(home.c_str(), 0700);
    m_socketPath = runtime + "/pulse/native";
    m_address = "unix:" + m_socketPath;

    // The protocol module last, so that the sink is there once the socket answers. Clients
    // are accepted without a cookie: only this user can reach the private directory.
    std::ofstream script(m_dir.path() + "/server.pa");
    if (options.withNullSink) {
        script << "load-module module-null-sink sink_name=mimlet_null rate=48000\n"
               << "set-default-sink mimlet_null\n";
    }
    script << "load-module module-native-protocol-unix auth-anonymous=1\n";
    script.close();
    start();
}

void PulseServer::start() {
    const std::string runtime = m_dir.path() + "/run";
    const std::string home = m_dir.path() + "/home";
    // -n: no default script; no daemonising, realtime, idle exit, shared memory or pid file,
    // none of which a short-lived private server needs (and some fail as root).
    const std::vector<std::string> argv = {
        "pulseaudio",
        "-n",
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--disable-shm=yes",
        "--use-pid-file=no",
        "--realtime=no",
        "--high-priority=no",
        "--log-target=stderr",
        "-F",
        m_dir.path() + "/server.pa",
    };
    const std::vector<std::string> env = EnvironmentWith({
        "XDG_RUNTIME_DIR=" + runtime,
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/.config",
        "PULSE_RUNTIME_PATH=" + runtime + "/pulse",
        "PULSE_STATE_PATH=" + home + "/state",
    });
    m_pid = SpawnService(argv, env, m_dir.path() + "/server.log");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!AcceptsConnections(m_socketPath)) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            throw std::runtime_error("the sound server ended at start; see its log");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("the sound server did not start within 20 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PulseServer::~PulseServer() {
    EndService(m_pid, SIGTERM);
}

void PulseServer::kill() {
    EndService(m_pid, SIGKILL);
}

void PulseServer::restart() {
    kill();
    start();
}

std::string MissingServerAddress(const TempDir& dir) {
    return "unix:" + dir.path() + "/no-server/native";
}
