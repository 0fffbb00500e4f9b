#pragma once
// A test server written in Python, run as a child process on 127.0.0.1.
//
// The script runs under /usr/bin/python3, Debian's interpreter, so that Debian's modules
// (pyftpdlib) are found whatever python3 comes first on PATH. It binds a free port, prints it
// as its first line, may print report lines after that ("sent PATH BYTES"), and ends when its
// standard input reaches its end: when the destructor closes it, or when this process ends,
// however it ends, so no server outlives its test. The destructor waits for the server to go,
// and kills it if it lingers.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class ServerProcess {
public:
    // Runs tests/support/<script> with `args`; ok() says whether it came up.
    ServerProcess(const std::string& script, const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool ok() const { return m_port > 0; }
    int port() const { return m_port; }

    // How many bytes the server handed to its socket for `path` once that transfer had ended
    // (the server reports "sent PATH BYTES"); reports of other paths are skipped. Nothing
    // when no such report came within `timeout`.
    std::optional<size_t> awaitBytesSent(const std::string& path,
                                         std::chrono::milliseconds timeout);

private:
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void stop();

    pid_t m_pid = -1;      // the server process, -1 when none runs
    int m_stdinFd = -1;    // write end of the server's stdin; closing it stops the server
    int m_stdoutFd = -1;   // read end of the server's stdout: its port, then its reports
    std::string m_strRead; // bytes read from stdout after the last whole line
    int m_port = 0;        // 0 until the server has reported its port
};

// A port on 127.0.0.1 where nothing listens (bound for a moment, then released).
int UnusedLocalPort();
