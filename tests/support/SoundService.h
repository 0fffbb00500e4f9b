#pragma once
// A private sound server for integration tests, whichever daemon serves it: clients reach it
// through the PulseAudio protocol at address(), and the test can stop it as a crash would
// and start it again on the same socket.

#include <string>

class SoundService {
public:
    virtual ~SoundService() = default;

    // "PulseAudio" or "PipeWire", for test names and messages.
    virtual const char* kind() const = 0;
    // The address clients connect to ("unix:/.../pulse/native").
    virtual const std::string& address() const = 0;
    // Ends the server with SIGKILL, as a crash would, and waits for it.
    virtual void kill() = 0;
    // Starts the server again on the same socket, with the same null sink as at the first
    // start made the default; returns once it answers. Throws when it does not start.
    virtual void restart() = 0;

    // How long a null sink made just now may hold back the first sound played into it:
    // PulseAudio's null sink renders its first block, 2 s long, when it is created, and
    // only then follows the short latency its clients ask for.
    virtual int freshSinkDelayMs() const = 0;

    // Sets PULSE_SERVER for this process (and the children it starts) to this server.
    void useAsDefault() const;
    // Runs pactl with `args` against this server; true when it exits with status 0.
    bool pactl(const std::string& args) const;
    // pactl's standard output (the last line break removed); empty on failure.
    std::string pactlOutput(const std::string& args) const;
};
