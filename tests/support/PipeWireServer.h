#pragma once
// A private PipeWire for integration tests, as most desktops run it now: pipewire, its
// session manager wireplumber and its PulseAudio service pipewire-pulse, on a private
// session bus and a private runtime directory, with a null sink "mimlet_null" made the
// default. Clients reach it through the PulseAudio protocol, as the player does.
//
// Restarting ends pipewire, pipewire-pulse and wireplumber and starts them again; the
// session bus stays. Sinks and sources loaded with pactl do not survive a restart.

#include "SoundService.h"
#include "TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

class PipeWireServer final : public SoundService {
public:
    PipeWireServer(); // throws when it does not start
    ~PipeWireServer() override;
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    const char* kind() const override { return "PipeWire"; }
    const std::string& address() const override { return m_address; }
    int freshSinkDelayMs() const override { return 0; }
    void kill() override;
    void restart() override;

    // The folder whose pipewire-0 socket native PipeWire clients (video, pw-cli) connect to.
    std::string runtimeDir() const { return m_dir.path() + "/run"; }
    // Makes this process (and the children it starts) a native client of this PipeWire:
    // sets PIPEWIRE_RUNTIME_DIR and drops PIPEWIRE_REMOTE.
    void useAsDefaultPipeWire() const;

private:
    void start();
    std::vector<std::string> environment() const;

    TempDir m_dir;
    std::string m_address;
    std::string m_socketPath;
    std::string m_busAddress;
    pid_t m_busPid = -1;
    pid_t m_pipewirePid = -1;
    pid_t m_sessionPid = -1; // wireplumber
    pid_t m_pulsePid = -1;   // pipewire-pulse
};
