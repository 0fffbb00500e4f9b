#pragma once
// A MediaWriter on a thread of its own: the caller hands over pictures and sound and goes on
// (drawing the next frame) while the previous ones are encoded. The encoders' own threads
// then never wait for the caller's drawing, nor the drawing for the encoders, until the
// queue is full (a few pictures: memory stays bounded). A picture for an encoder of 4:2:0
// YUV is converted as it is handed over, straight from the caller's pixels: the queue holds
// its planes, 1.5 bytes a pixel, and the pixels are read once, while the caller's caches
// still hold them.
//
// Calls come from one thread. A failure on the writer's thread is reported by the next call
// (and by finish()); everything handed over after it is dropped.

#include "MediaWriter.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace media {

class PipelinedWriter {
public:
    explicit PipelinedWriter(std::unique_ptr<MediaWriter> writer);
    ~PipelinedWriter(); // stops the thread; the file is incomplete unless finish() succeeded
    PipelinedWriter(const PipelinedWriter&) = delete;
    PipelinedWriter& operator=(const PipelinedWriter&) = delete;

    // As MediaWriter's, but the work is queued: the data is copied, and false only says that
    // an earlier piece of work failed. `background`, when given, says where the picture is
    // plain background (convertToYuv420).
    bool writePicture(const uint32_t* pixels, int width, int height, int strideBytes,
                      std::string* error, const PlainBackground* background = nullptr);
    bool writeSound(const float* samples, size_t frames, int channels, std::string* error);
    // Waits for the queue to empty, then completes the file.
    bool finish(std::string* error);

private:
    struct Job {
        bool bPicture = false;
        std::vector<uint32_t> pixels; // a picture, rows packed: its words, or its YUV planes
        int width = 0;                // pixels per row
        int height = 0;               // rows
        std::vector<float> samples;   // sound, interleaved
        size_t frames = 0;            // sample frames
    };
    void Run();
    bool Failed(std::string* error);

    // Pictures queued and not yet encoded: as many as fit in 96 MiB, at least 3 (25 at
    // 1280 x 720 as pixels, 54 as planes, counted at 2 bytes a pixel; 3 and 6 at 3840 x 2160),
    // so that a slow frame of the drawing or of the encoder is taken up by the queue rather
    // than leaving a processor idle.
    static constexpr size_t kQueueBytes = size_t(96) << 20;
    static constexpr size_t kMinPictures = 3;
    std::unique_ptr<MediaWriter> m_writer;
    const bool m_bYuv;   // pictures are queued as their planes
    const bool m_bAlpha; // with an alpha plane
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;                     // guarded by m_mutex
    size_t m_nQueuedPictures = 0;               // guarded by m_mutex
    bool m_bStop = false;                       // guarded by m_mutex: no more jobs will come
    std::string m_error;                        // guarded by m_mutex: the first failure
    std::vector<std::vector<uint32_t>> m_spare; // guarded by m_mutex: picture buffers to reuse
    std::thread m_thread;
};

} // namespace media
