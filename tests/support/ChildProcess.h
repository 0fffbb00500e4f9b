#pragma once
// A program the test runs as a child, in a process group of its own (a script such as
// xdg-open runs the player as its child), with its own environment and its output in a log
// file. The whole group is killed if the test ends while it still runs, and the child is
// killed if the test process dies.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How long the tests wait for a child or a window at the most.
inline constexpr std::chrono::steady_clock::duration kChildDeadline = std::chrono::seconds(60);

// Polls `done` every 100 ms until it holds (true) or `deadline` has passed (false).
bool pollUntil(const std::function<bool()>& done,
               std::chrono::steady_clock::duration deadline = kChildDeadline);

// The whole content of a file; empty when it cannot be read.
std::string ReadTextFile(const std::string& path);

class ChildProcess {
public:
    // argv[0] is a full path; env is the child's whole environment; `folder` is its working
    // folder (empty: the test's own).
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& logPath, const std::string& folder = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool running();
    // The exit code once the process has ended by itself within `deadline`; -1 when a
    // signal ended it; nothing while it runs.
    std::optional<int> waitExit(std::chrono::steady_clock::duration deadline = kChildDeadline);
    std::string log() const { return ReadTextFile(m_logPath); }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status; // the wait status once the process has ended
    std::string m_logPath;
};
