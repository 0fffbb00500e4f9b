#pragma once
// The sound server's sources as a user chooses among them: the monitor of every output
// (what that output plays) and every input (a microphone, a line in, a virtual source).
// listSources() asks the server that PULSE_SERVER names (or the user's own), waiting at
// most a bounded time, and never starts a server.

#include <cstdint>
#include <string>
#include <vector>

namespace mixer {

enum class SourceKind {
    outputMonitor, // what an output (sink) plays
    input,         // anything else: capture devices and virtual sources
};

struct SoundSource {
    std::string name; // the server's name for it, what a choice stores
    SourceKind kind = SourceKind::input;
    std::string description;     // the source's own description
    std::string sinkDescription; // an output monitor's output, described; else empty
    bool bCapture = false;       // an input that is a capture device (a microphone, a line in)
    bool bDefault = false;       // the monitor of the default output, or the default input
};

struct SourceListing {
    bool bAnswered = false;           // false: no server answered in time
    std::vector<SoundSource> sources; // in the server's order, monitors and inputs mixed
    std::string defaultSink;          // the default output's name; may be empty
};

// Asks the server for its sources, waiting at most `timeoutMs`.
SourceListing listSources(uint32_t timeoutMs = 1500);

// "output-monitor" or "input".
const char* kindName(SourceKind kind);

} // namespace mixer
