#pragma once
// The mixer back end for the desktop's sound server (PulseAudio, or PipeWire through its
// PulseAudio service): the level of the source chosen for the process (SourceChoice.h),
// measured with the server's own peak detection. By default that is the monitor of the
// default output, followed when the default output changes; a chosen source that is not
// there falls back to it until the source returns.
//
// Single-threaded. The set-up steps wait for the server, each bounded by kSetupTimeoutMs
// so that a missing or stuck server cannot hang the caller. After the set-up, read() never
// waits: it dispatches what has arrived and moves the meter on by one step where the
// server's state asks for it (a new default output, a source gone or back, a changed
// choice). When the server goes away the meter reads 0 and starts a new connection every
// kRetryMs without waiting for it; once the server answers again, reading resumes. A
// suspended source reads 0.

#include "mixer/Mixer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace mixer {

class ServerSnapshot;

class SoundServerMixer final : public Mixer {
public:
    // How long one set-up step may wait for the server.
    static constexpr uint32_t kSetupTimeoutMs = 1500;
    // Peak values per second the server sends (one per 5 ms, well above one per frame).
    static constexpr uint32_t kPeakRateHz = 200;
    // While the server is away: time between two connection attempts.
    static constexpr uint32_t kRetryMs = 400;
    // A connection attempt that is not ready after this long is dropped (a stuck server).
    static constexpr uint32_t kAttemptLimitMs = 3000;

    SoundServerMixer();
    ~SoundServerMixer() override;
    SoundServerMixer(const SoundServerMixer&) = delete;
    SoundServerMixer& operator=(const SoundServerMixer&) = delete;

    int countOutputDevices() override;
    bool open() override;
    bool openOutputLine() override;
    bool openPeakMeter() override;
    bool requestFirstValue() override;
    int32_t read() override;
    void close() override;

    // The source being measured, or being connected to; empty while there is none.
    const std::string& currentSource() const { return m_streamSource; }
    // Peaks of currentSource() are arriving (the server is there and the stream is ready).
    bool listening() const;

private:
    using Clock = std::chrono::steady_clock;
    friend struct SoundServerCallbacks;

    // One step of the background work: keeps the connection, the target and the stream
    // in line with the server and the choice. Never waits.
    void service();
    // The target for the chosen source given a fresh snapshot; says what fell back.
    std::string chooseTarget(const ServerSnapshot& snapshot);
    // Starts recording peaks of `source` on the open context; the stream is ready later.
    bool startStream(const std::string& source);
    // Dispatches what has arrived and takes the peaks out of the stream, without waiting.
    void drainPeaks();
    void dropStream();
    void dropContext();
    void forgetLevel();

    pa_mainloop* m_pMainloop = nullptr;          // owned
    pa_context* m_pContext = nullptr;            // owned; the meter's connection
    pa_stream* m_pStream = nullptr;              // owned; the peak-detect record stream
    std::unique_ptr<ServerSnapshot> m_pSnapshot; // the look at the server under way
    std::string m_chosen;                        // the choice this meter follows; empty: default
    uint64_t m_nChoiceGeneration = 0;            // of m_chosen, from SourceChoice
    std::string m_target;                        // the source the meter should read
    std::string m_streamSource;                  // the source m_pStream records
    bool m_bLive = false;                        // the set-up succeeded: read() keeps it going
    bool m_bSubscribed = false;                  // server events arrive on m_pContext
    bool m_bLookAgain = false;                   // the server changed: take a new snapshot
    Clock::time_point m_lookNotBefore;           // no new snapshot before this (a failing stream)
    Clock::time_point m_nextAttempt;             // while away: the next connection attempt
    Clock::time_point m_attemptStarted;          // when m_pContext began connecting
    bool m_bAway = false;                        // the server went away and is not back yet
    bool m_bFellBack = false; // the chosen source is missing: reading the default
    bool m_suspended = false; // the measured source is suspended
    float m_peak = 0;         // loudest peak since the previous read, 0.0..1.0
    bool m_gotPeak = false;   // m_peak holds something that arrived since then
    int32_t m_level = 0;      // the previous reading, 0..kFullScale
};

} // namespace mixer
