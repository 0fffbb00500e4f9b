#pragma once
// Inside the mixer layer: one look at the server's outputs and sources, taken with three
// requests sent at once (server information, sinks, sources) and complete when all three
// have answered. Both the blocking listing and the meter's non-blocking re-targeting use it.

#include "mixer/SoundSources.h"

#include <cstdint>
#include <string>
#include <vector>

struct pa_context;
struct pa_operation;

namespace mixer {

class ServerSnapshot {
public:
    ServerSnapshot() = default;
    ~ServerSnapshot() { cancel(); }
    ServerSnapshot(const ServerSnapshot&) = delete;
    ServerSnapshot& operator=(const ServerSnapshot&) = delete;

    // Sends the three requests on a ready context; false when one could not be sent (what
    // was sent is cancelled).
    bool request(pa_context* pContext);
    // Requests were sent and not all have answered yet.
    bool busy() const { return m_bRequested && m_nPending > 0; }
    // Every request has answered (successfully or not).
    bool complete() const { return m_bRequested && m_nPending == 0; }
    // Every request answered in full.
    bool ok() const { return complete() && !m_bFailed; }
    // Drops the requests that have not answered; their answers will not arrive.
    void cancel();

    // After ok(): the sources, described and classified.
    SourceListing listing() const;
    // After ok(): the default output's monitor source, empty when there is none.
    std::string defaultMonitor() const;
    // After ok(): the number of outputs.
    size_t sinkCount() const { return m_sinks.size(); }
    // After ok(): a source of that name exists.
    bool hasSource(const std::string& name) const;

private:
    struct Sink {
        uint32_t index = 0;
        std::string name;
        std::string description;
        std::string monitor;
    };
    struct Source {
        SoundSource source;
        uint32_t monitorOf = 0; // the sink's index, for an output monitor
    };
    friend struct SnapshotCallbacks;

    void answered(int slot, bool bFailed);

    pa_operation* m_operations[3] = {}; // pending requests, null once answered
    int m_nPending = 0;
    bool m_bRequested = false;
    bool m_bFailed = false;
    std::string m_defaultSink;
    std::string m_defaultSource;
    std::vector<Sink> m_sinks;
    std::vector<Source> m_sources;
};

} // namespace mixer
