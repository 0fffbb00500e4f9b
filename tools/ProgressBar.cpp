#include "ProgressBar.h"

#include <algorithm>
#include <cstdio>
#include <string>

ProgressBar::ProgressBar(bool bEnabled, int64_t nTotalFrames, int nFrameMs)
    : m_bEnabled(bEnabled), m_nTotalFrames(nTotalFrames), m_nFrameMs(nFrameMs),
      m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start) {}

void ProgressBar::Update(int64_t nFrames) {
    if (!m_bEnabled) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_bDrawn && now - m_lastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    m_lastDraw = now;
    Draw(nFrames);
}

void ProgressBar::Finish(int64_t nFrames) {
    if (!m_bEnabled) {
        return;
    }
    Draw(nFrames);
    std::fputc('\n', stderr);
    m_bDrawn = false;
}

void ProgressBar::Clear() {
    if (m_bEnabled && m_bDrawn) {
        std::fputs("\r\x1b[K", stderr);
        m_bDrawn = false;
    }
}

void ProgressBar::Draw(int64_t nFrames) {
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // Seconds of video made per second of work.
    const double dSpeed = dSeconds > 0 ? double(nFrames) * m_nFrameMs / 1000.0 / dSeconds : 0;
    std::string line = "\r";
    char text[128];
    if (m_nTotalFrames > 0) {
        const double dDone = std::min(1.0, double(nFrames) / double(m_nTotalFrames));
        constexpr int kWidth = 24; // characters of the bar
        const int nFilled = int(dDone * kWidth);
        line += "[" + std::string(size_t(nFilled), '#') +
                std::string(size_t(kWidth - nFilled), ' ') + "]";
        std::snprintf(text, sizeof(text), " %3d%%  %lld/%lld frames", int(dDone * 100),
                      static_cast<long long>(nFrames), static_cast<long long>(m_nTotalFrames));
        line += text;
    } else {
        std::snprintf(text, sizeof(text), "%lld frames", static_cast<long long>(nFrames));
        line += text;
    }
    if (nFrames > 0) {
        std::snprintf(text, sizeof(text), "  %.1fx real time", dSpeed);
        line += text;
        if (m_nTotalFrames > nFrames && dSeconds > 0) {
            const double dLeft = double(m_nTotalFrames - nFrames) * dSeconds / double(nFrames);
            const long nLeft = long(dLeft + 0.5);
            std::snprintf(text, sizeof(text), "  %ld:%02ld left", nLeft / 60, nLeft % 60);
            line += text;
        }
    }
    line += "\x1b[K"; // clears what a longer earlier line left
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_bDrawn = true;
}
