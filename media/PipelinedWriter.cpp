#include "PipelinedWriter.h"

#include <algorithm>
#include <cstring>

namespace media {

namespace {

// The planes of a width x height picture packed one after the other in `words`: Y, U, V and
// the alpha plane when there is one.
YuvPlanes PackedPlanes(std::vector<uint32_t>& words, int width, int height, bool bAlpha) {
    const size_t luma = size_t(width) * size_t(height);
    const size_t chroma = luma / 4;
    words.resize((luma * (bAlpha ? 2 : 1) + 2 * chroma + 3) / 4);
    auto* bytes = reinterpret_cast<uint8_t*>(words.data());
    YuvPlanes planes;
    planes.y = bytes;
    planes.u = bytes + luma;
    planes.v = planes.u + chroma;
    planes.a = bAlpha ? planes.v + chroma : nullptr;
    planes.yStride = width;
    planes.uStride = width / 2;
    planes.vStride = width / 2;
    planes.aStride = bAlpha ? width : 0;
    return planes;
}

} // namespace

PipelinedWriter::PipelinedWriter(std::unique_ptr<MediaWriter> writer)
    : m_writer(std::move(writer)), m_bYuv(m_writer->takesYuv420()),
      m_bAlpha(m_bYuv && m_writer->keepsAlpha()), m_thread([this] { Run(); }) {}

PipelinedWriter::~PipelinedWriter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true; // the job running ends; the rest are dropped with the queue
    }
    m_changed.notify_all();
    m_thread.join();
}

bool PipelinedWriter::Failed(std::string* error) {
    if (m_error.empty()) {
        return false;
    }
    *error = m_error;
    return true;
}

bool PipelinedWriter::writePicture(const uint32_t* pixels, int width, int height, int strideBytes,
                                   std::string* error, const PlainBackground* background) {
    std::vector<uint32_t> buffer;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t pictureBytes = size_t(width) * size_t(height) * (m_bYuv ? 2 : 4);
        const size_t maxPictures = std::max(kMinPictures, kQueueBytes / (pictureBytes + 1));
        m_changed.wait(lock, [this, maxPictures] {
            return m_nQueuedPictures < maxPictures || !m_error.empty();
        });
        if (Failed(error)) {
            return false;
        }
        if (!m_spare.empty()) {
            buffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    if (m_bYuv) {
        convertToYuv420(pixels, strideBytes, width, height,
                        PackedPlanes(buffer, width, height, m_bAlpha), background);
    } else {
        buffer.resize(size_t(width) * size_t(height));
        for (int y = 0; y < height; ++y) {
            std::memcpy(buffer.data() + size_t(y) * size_t(width),
                        reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(strideBytes),
                        size_t(width) * 4);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.bPicture = true;
        job.pixels = std::move(buffer);
        job.width = width;
        job.height = height;
        m_jobs.push_back(std::move(job));
        ++m_nQueuedPictures;
    }
    m_changed.notify_all();
    return true;
}

bool PipelinedWriter::writeSound(const float* samples, size_t frames, int channels,
                                 std::string* error) {
    Job job;
    job.samples.assign(samples, samples + frames * size_t(channels));
    job.frames = frames;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (Failed(error)) {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
    return true;
}

bool PipelinedWriter::finish(std::string* error) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_jobs.empty() || !m_error.empty(); });
        if (Failed(error)) {
            return false;
        }
    }
    // The thread is idle with an empty queue: the writer is this thread's again for now.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writer->finish(error);
}

void PipelinedWriter::Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bStop || !m_jobs.empty(); });
        if (m_bStop) {
            return;
        }
        // The job stays at the front while it runs, so that finish() sees the queue empty
        // only once its work is done.
        Job& job = m_jobs.front();
        lock.unlock();
        std::string error;
        bool bOk = true;
        if (m_error.empty()) { // read without the lock: only this thread writes it
            if (!job.bPicture) {
                bOk = m_writer->writeSound(job.samples.data(), job.frames, &error);
            } else if (m_bYuv) {
                bOk = m_writer->writeYuv420(
                    PackedPlanes(job.pixels, job.width, job.height, m_bAlpha), &error);
            } else {
                bOk = m_writer->writePicture(job.pixels.data(), job.width * 4, &error);
            }
        }
        lock.lock();
        if (!bOk && m_error.empty()) {
            m_error = error;
        }
        if (job.bPicture) {
            --m_nQueuedPictures;
            m_spare.push_back(std::move(job.pixels));
        }
        m_jobs.pop_front();
        m_changed.notify_all();
    }
}

} // namespace media
