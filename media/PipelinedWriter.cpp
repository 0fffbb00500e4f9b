#include "PipelinedWriter.h"

#include <algorithm>
#include <cstring>

namespace media {

PipelinedWriter::PipelinedWriter(std::unique_ptr<MediaWriter> writer)
    : m_writer(std::move(writer)), m_thread([this] { Run(); }) {}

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
                                   std::string* error) {
    std::vector<uint32_t> buffer;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const size_t maxPictures =
            std::max(kMinPictures, kQueueBytes / (size_t(width) * size_t(height) * 4 + 1));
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
    buffer.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(buffer.data() + size_t(y) * size_t(width),
                    reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(strideBytes),
                    size_t(width) * 4);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Job job;
        job.bPicture = true;
        job.pixels = std::move(buffer);
        job.width = width;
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
            bOk = job.bPicture ? m_writer->writePicture(job.pixels.data(), job.width * 4, &error)
                               : m_writer->writeSound(job.samples.data(), job.frames, &error);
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
