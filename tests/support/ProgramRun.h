#pragma once
// Runs programs for tests (mimlet-face, espeak-ng, sox, ffprobe, ffmpeg, ...) as separate
// processes, with their output captured.

#include <string>
#include <sys/types.h>
#include <vector>

struct ProgramRun {
    int nStatus = -1;   // exit status; -1 when it did not start or did not exit normally
    int nSignal = 0;    // the signal that ended it, if one did
    std::string strOut; // standard output, bytes as written
    std::string strErr;
};

// Runs `program` (found on PATH unless it holds a '/') with `args` and waits for it.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

// The built mimlet-face.
std::string MimletFacePath();

// A program started in the background; Wait() collects it like RunProgram.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& args);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    pid_t pid() const { return m_pid; }
    // True once the program has ended (it is collected then; Wait() returns at once).
    bool Ended();
    ProgramRun Wait();

private:
    pid_t m_pid = -1;
    int m_nWait = -1; // the wait status once Ended() collected it
    std::string m_outPath;
    std::string m_errPath;
    std::string m_dir;
};
