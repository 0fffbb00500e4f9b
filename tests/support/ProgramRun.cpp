#include "ProgramRun.h"

#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

std::string MimletFacePath() {
    return std::string(MIMLET_BINARY_DIR) + "/bin/mimlet-face";
}

BackgroundProgram::BackgroundProgram(const std::string& program,
                                     const std::vector<std::string>& args) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mimlet-program-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        return;
    }
    m_dir = pattern;
    m_outPath = m_dir + "/stdout";
    m_errPath = m_dir + "/stderr";
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Output goes to files, so that a large output cannot fill a pipe and stall.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawnp(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram() {
    if (m_pid > 0 && m_nWait < 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (!m_dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
}

bool BackgroundProgram::Ended() {
    if (m_pid > 0 && m_nWait < 0) {
        int nWait = 0;
        if (::waitpid(m_pid, &nWait, WNOHANG) == m_pid) {
            m_nWait = nWait;
        }
    }
    return m_pid <= 0 || m_nWait >= 0;
}

ProgramRun BackgroundProgram::Wait() {
    ProgramRun run;
    if (m_pid <= 0) {
        run.strErr = "could not start";
        return run;
    }
    int nWait = m_nWait;
    if (nWait < 0) {
        ::waitpid(m_pid, &nWait, 0);
    }
    m_pid = -1;
    run.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    run.nSignal = WIFSIGNALED(nWait) ? WTERMSIG(nWait) : 0;
    run.strOut = ReadTextFile(m_outPath);
    run.strErr = ReadTextFile(m_errPath);
    return run;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
    BackgroundProgram background(program, args);
    return background.Wait();
}
