#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace {

// Debian's interpreter, not the first python3 on PATH: see the header.
constexpr const char* kPython = "/usr/bin/python3";

} // namespace

ServerProcess::ServerProcess(const std::string& script, const std::vector<std::string>& args) {
    int stdinPipe[2] = {-1, -1};
    int stdoutPipe[2] = {-1, -1};
    if (::pipe2(stdinPipe, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(stdoutPipe, O_CLOEXEC) != 0) {
        ::close(stdinPipe[0]);
        ::close(stdinPipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], 1);
    const std::string path = MIMLET_SOURCE_DIR "/tests/support/" + script;
    std::vector<char*> argv = {const_cast<char*>(kPython), const_cast<char*>(path.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&m_pid, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(stdinPipe[0]);
    ::close(stdoutPipe[1]);
    if (spawned != 0) {
        m_pid = -1;
        ::close(stdinPipe[1]);
        ::close(stdoutPipe[0]);
        return;
    }
    m_stdinFd = stdinPipe[1];
    m_stdoutFd = stdoutPipe[0];
    const std::optional<std::string> line = readLine(std::chrono::seconds(20));
    m_port = line ? std::atoi(line->c_str()) : 0;
    if (m_port <= 0) {
        m_port = 0;
        stop();
    }
}

ServerProcess::~ServerProcess() {
    stop();
}

std::optional<size_t> ServerProcess::awaitBytesSent(const std::string& path,
                                                    std::chrono::milliseconds timeout) {
    const std::string prefix = "sent " + path + " ";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        const std::optional<std::string> line = readLine(left);
        if (!line) {
            return std::nullopt;
        }
        if (line->compare(0, prefix.size(), prefix) == 0) {
            return std::strtoull(line->c_str() + prefix.size(), nullptr, 10);
        }
    }
}

std::optional<std::string> ServerProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const size_t end = m_strRead.find('\n');
        if (end != std::string::npos) {
            std::string line = m_strRead.substr(0, end);
            m_strRead.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (m_stdoutFd < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{m_stdoutFd, POLLIN, 0};
        const int nReady = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (nReady < 0 && errno == EINTR) {
            continue;
        }
        if (nReady <= 0) {
            return std::nullopt;
        }
        char chunk[256];
        const ssize_t nRead = ::read(m_stdoutFd, chunk, sizeof chunk);
        if (nRead < 0 && errno == EINTR) {
            continue;
        }
        if (nRead <= 0) {
            return std::nullopt; // the server ended
        }
        m_strRead.append(chunk, static_cast<size_t>(nRead));
    }
}

void ServerProcess::stop() {
    if (m_stdinFd >= 0) {
        ::close(m_stdinFd); // the server's cue to shut down
        m_stdinFd = -1;
    }
    if (m_stdoutFd >= 0) {
        ::close(m_stdoutFd);
        m_stdoutFd = -1;
    }
    if (m_pid <= 0) {
        return;
    }
    // A few seconds for an orderly end, then no more patience.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

int UnusedLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}
