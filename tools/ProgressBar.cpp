#include "ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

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

std::string ProgressText(const ProgressFields& f, int nColumns) {
    const size_t nRoom = size_t(nColumns > 1 ? nColumns - 1 : (nColumns <= 0 ? 79 : 0));
    char text[128];
    std::string percent;
    std::string frames;
    std::string speed;
    std::string left;
    double dDone = 0;
    if (f.nTotalFrames > 0) {
        dDone = std::min(1.0, double(f.nFrames) / double(f.nTotalFrames));
        std::snprintf(text, sizeof(text), "%3d%%", int(dDone * 100));
        percent = text;
        std::snprintf(text, sizeof(text), "%lld/%lld frames", static_cast<long long>(f.nFrames),
                      static_cast<long long>(f.nTotalFrames));
    } else {
        std::snprintf(text, sizeof(text), "%lld frames", static_cast<long long>(f.nFrames));
    }
    frames = text;
    if (f.nFrames > 0 && f.dSpeed > 0) {
        std::snprintf(text, sizeof(text), "%.1fx real time", f.dSpeed);
        speed = text;
    }
    if (f.dSecondsLeft >= 0) {
        const long nLeft = long(f.dSecondsLeft + 0.5);
        std::snprintf(text, sizeof(text), "%ld:%02ld left", nLeft / 60, nLeft % 60);
        left = text;
    }
    int nBar = f.nTotalFrames > 0 ? 24 : 0; // characters inside the bar's brackets
    auto assemble = [&] {
        std::string line;
        auto add = [&line](const std::string& field, const char* gap) {
            if (!field.empty()) {
                line += (line.empty() ? "" : gap) + field;
            }
        };
        if (nBar > 0) {
            const int nFilled = int(dDone * nBar);
            line = "[" + std::string(size_t(nFilled), '#') +
                   std::string(size_t(nBar - nFilled), ' ') + "]";
        }
        add(percent, " ");
        add(frames, "  ");
        add(speed, "  ");
        add(left, "  ");
        return line;
    };
    std::string line = assemble();
    while (line.size() > nRoom && nBar > 10) {
        nBar = std::max(10, nBar - int(line.size() - nRoom));
        line = assemble();
    }
    if (line.size() > nRoom && nBar > 0) {
        nBar = 0; // the bar goes before any field
        line = assemble();
    }
    // Without a total, the frames are all the line says of the progress: they go last.
    std::string* const knownTotal[] = {&frames, &speed, &left, &percent};
    std::string* const unknownTotal[] = {&speed, &left, &percent, &frames};
    for (std::string* field : f.nTotalFrames > 0 ? knownTotal : unknownTotal) {
        if (line.size() <= nRoom) {
            break;
        }
        field->clear();
        line = assemble();
    }
    return line.size() <= nRoom ? line : std::string();
}

void ProgressBar::Draw(int64_t nFrames) {
    const double dSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    ProgressFields fields;
    fields.nFrames = nFrames;
    fields.nTotalFrames = m_nTotalFrames;
    // Seconds of video made per second of work.
    fields.dSpeed = dSeconds > 0 ? double(nFrames) * m_nFrameMs / 1000.0 / dSeconds : 0;
    if (m_nTotalFrames > nFrames && nFrames > 0 && dSeconds > 0) {
        fields.dSecondsLeft = double(m_nTotalFrames - nFrames) * dSeconds / double(nFrames);
    }
    // The terminal's width now: it may have changed since the last line.
    struct winsize size {};
    const int nColumns = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? int(size.ws_col) : 0;
    // "\x1b[K" clears what a longer earlier line left.
    const std::string line = "\r" + ProgressText(fields, nColumns) + "\x1b[K";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    m_bDrawn = true;
}
