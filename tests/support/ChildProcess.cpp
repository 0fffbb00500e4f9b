#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

bool pollUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& logPath,
                           const std::string& folder)
    : m_logPath(logPath) {
    std::vector<char*> cargs;
    for (const std::string& arg : argv)
        cargs.push_back(const_cast<char*>(arg.c_str()));
    cargs.push_back(nullptr);
    std::vector<char*> cenv;
    for (const std::string& entry : env)
        cenv.push_back(const_cast<char*>(entry.c_str()));
    cenv.push_back(nullptr);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0)
            _exit(127);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(127);
        execve(cargs[0], cargs.data(), cenv.data());
        _exit(127);
    }
    if (m_pid > 0)
        setpgid(m_pid, m_pid);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        kill(-m_pid, SIGKILL);
        if (!m_status)
            waitpid(m_pid, nullptr, 0);
    }
}

bool ChildProcess::running() {
    int status = 0;
    if (m_pid > 0 && !m_status && waitpid(m_pid, &status, WNOHANG) == m_pid)
        m_status = status;
    return m_pid > 0 && !m_status;
}

std::optional<int> ChildProcess::waitExit(std::chrono::steady_clock::duration deadline) {
    pollUntil([this] { return !running(); }, deadline);
    if (!m_status)
        return std::nullopt;
    return WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
}
