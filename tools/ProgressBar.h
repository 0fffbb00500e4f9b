#pragma once
// A one-line progress bar on the standard error for long renders: percent, frames done, speed
// as a multiple of real time and the time left, redrawn at most 10 times a second. It draws
// only when enabled (a terminal, and not --quiet). The line always fits the terminal's width,
// read afresh at every redraw, so that it never wraps into copies of itself: on a narrow
// terminal the bar shrinks, then the least important fields go.

#include <chrono>
#include <cstdint>
#include <string>

// What the line shows.
struct ProgressFields {
    int64_t nFrames = 0;       // frames rendered so far
    int64_t nTotalFrames = -1; // the frames expected, or -1 when unknown
    double dSpeed = 0;         // seconds of video per second of work; 0: not known yet
    double dSecondsLeft = -1;  // -1: not known
};

// The line's text for a terminal nColumns wide (0 or less: unknown, taken as 80): at most
// nColumns - 1 characters, so that the cursor never reaches the last column and wraps. In
// order of what goes first when it does not fit: the bar's width down to 10, the bar, the
// frames, the speed, the time left, the percent (without a total: the speed, then the
// frames).
std::string ProgressText(const ProgressFields& fields, int nColumns);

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
