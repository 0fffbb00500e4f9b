#pragma once
// A private sound server for integration tests: a PulseAudio daemon of its own, started with a
// private runtime directory and home, kept running while idle, and stopped (or killed) by the
// test. Works as root and as a normal user. While it runs, useAsDefault() points this
// process's clients (and the children it starts) at it and at nothing else.

#include "SoundService.h"
#include "TempDir.h"

#include <string>
#include <sys/types.h>

class PulseServer final : public SoundService {
public:
    struct Options {
        bool withNullSink = true; // a null sink named "mimlet_null", made the default sink
    };

    explicit PulseServer(Options options);
    PulseServer() : PulseServer(Options{}) {}
    ~PulseServer() override; // stops the daemon if it still runs
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const char* kind() const override { return "PulseAudio"; }
    const std::string& address() const override { return m_address; }
    int freshSinkDelayMs() const override { return 2000; }
    void kill() override;
    void restart() override;

private:
    void start();

    TempDir m_dir;
    std::string m_address;
    std::string m_socketPath;
    pid_t m_pid = -1; // the daemon, -1 once it has ended
};

// The address of a server that does not exist (a socket path nobody listens on).
std::string MissingServerAddress(const TempDir& dir);
