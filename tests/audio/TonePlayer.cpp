#include "TonePlayer.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <numbers>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {
constexpr uint32_t kRate = 48000;    // frames per second
constexpr size_t kChunkFrames = 240; // 5 ms per write
constexpr float kFrequency = 440;    // Hz
} // namespace

TonePlayer::TonePlayer(float amplitude, int durationMs, const std::string& sink)
    : m_amplitude(amplitude), m_nFrames(static_cast<long>(durationMs) * kRate / 1000) {
    const pa_sample_spec spec = {PA_SAMPLE_FLOAT32NE, kRate, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(4 * kChunkFrames * sizeof(float)); // 20 ms ahead
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    m_pStream =
        pa_simple_new(nullptr, "mimlet-test", PA_STREAM_PLAYBACK,
                      sink.empty() ? nullptr : sink.c_str(), "tone", &spec, nullptr, &attr, &error);
    if (m_pStream == nullptr) {
        throw std::runtime_error(std::string("cannot play a tone: ") + pa_strerror(error));
    }
    m_thread = std::thread([this] { play(); });
}

TonePlayer::~TonePlayer() {
    stop();
}

void TonePlayer::play() {
    std::vector<float> chunk(kChunkFrames);
    bool ok = true;
    for (long frame = 0; ok && !m_stop && (m_nFrames == 0 || frame < m_nFrames);) {
        for (float& sample : chunk) {
            const bool inTone = m_nFrames == 0 || frame < m_nFrames;
            sample = inTone ? m_amplitude * std::sin(2 * std::numbers::pi_v<float> * kFrequency *
                                                     static_cast<float>(frame) / kRate)
                            : 0.0f;
            ++frame;
        }
        int error = 0;
        ok = pa_simple_write(m_pStream, chunk.data(), chunk.size() * sizeof(float), &error) == 0;
    }
    if (ok) {
        int error = 0;
        pa_simple_drain(m_pStream, &error);
    }
}

void TonePlayer::stop() {
    m_stop = true;
    wait();
}

void TonePlayer::wait() {
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_pStream != nullptr) {
        pa_simple_free(m_pStream);
        m_pStream = nullptr;
    }
}

PipeTone::PipeTone(const std::string& path, float amplitude) : m_amplitude(amplitude) {
    // The source holds the FIFO open for reading, so this does not wait; a write to a FIFO
    // whose reader has gone fails instead of ending the test.
    std::signal(SIGPIPE, SIG_IGN);
    m_fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        throw std::runtime_error("cannot open the pipe source's FIFO " + path);
    }
    m_thread = std::thread([this] {
        std::vector<float> chunk(kChunkFrames);
        long frame = 0;
        auto due = std::chrono::steady_clock::now();
        while (!m_stop) {
            for (float& sample : chunk) {
                sample = m_quiet
                             ? 0.0f
                             : m_amplitude * std::sin(2 * std::numbers::pi_v<float> * kFrequency *
                                                      static_cast<float>(frame) / kRate);
                ++frame;
            }
            // A full FIFO (the source not reading for a moment) drops the chunk: the writer
            // keeps the pace of the clock, as a sound card does.
            [[maybe_unused]] const ssize_t n =
                ::write(m_fd, chunk.data(), chunk.size() * sizeof(float));
            due += std::chrono::microseconds(1'000'000 * kChunkFrames / kRate);
            std::this_thread::sleep_until(due);
        }
    });
}

PipeTone::~PipeTone() {
    stop();
}

void PipeTone::stop() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}
