#pragma once
// Plays a sine into a sink of the sound server that PULSE_SERVER names (the default sink
// unless one is named), from a thread of its own, with a short playback buffer so that what
// is written is heard soon. PipeTone writes a sine into a pipe source's FIFO instead, in
// real time, as a microphone would deliver it.

#include <atomic>
#include <string>
#include <thread>

struct pa_simple;

class TonePlayer {
public:
    // Starts playing a 440 Hz sine of peak `amplitude` (0.0..1.0) for `durationMs`, or until
    // stop() when it is 0, into `sink` (empty: the default sink). Throws when the server
    // cannot be reached.
    explicit TonePlayer(float amplitude, int durationMs = 0, const std::string& sink = {});
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // Ends the tone now and returns once its last sample has been played (or the server has
    // gone).
    void stop();
    // Returns once a tone of limited duration has been played to its end.
    void wait();

private:
    void play();

    float m_amplitude;    // 0.0..1.0
    long m_nFrames;       // frames of tone to play; 0: until stop()
    pa_simple* m_pStream; // owned
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class PipeTone {
public:
    // Starts writing a 440 Hz sine of peak `amplitude` into the FIFO at `path` (mono
    // float32, 48000 frames per second), 5 ms at a time at the pace of the clock, until
    // stop(). Throws when the FIFO cannot be opened.
    PipeTone(const std::string& path, float amplitude);
    ~PipeTone();
    PipeTone(const PipeTone&) = delete;
    PipeTone& operator=(const PipeTone&) = delete;

    // Writes silence from now on instead of the tone (a microphone that hears nothing).
    void quiet() { m_quiet = true; }
    void stop();

private:
    int m_fd = -1;
    float m_amplitude;
    std::atomic<bool> m_quiet{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};
