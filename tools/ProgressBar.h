#pragma once
// A one-line progress bar on the standard error for long renders: percent, frames done, speed
// as a multiple of real time and the time left, redrawn at most 10 times a second. It draws
// only when enabled (a terminal, and not --quiet).

#include <chrono>
#include <cstdint>

class ProgressBar {
public:
    // nTotalFrames: the frames expected, or -1 when unknown (no percent, no time left).
    ProgressBar(bool bEnabled, int64_t nTotalFrames, int nFrameMs);

    void SetTotal(int64_t nTotalFrames) { m_nTotalFrames = nTotalFrames; }
    // nFrames rendered so far; redraws when 100 ms have passed since the last drawing.
    void Update(int64_t nFrames);
    // Draws the final state and ends the line.
    void Finish(int64_t nFrames);
    // Clears the line (before an error message).
    void Clear();

private:
    void Draw(int64_t nFrames);

    bool m_bEnabled = false;
    int64_t m_nTotalFrames = -1;
    int m_nFrameMs = 41; // ms of video per frame
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
    bool m_bDrawn = false; // a line is on the screen
};
