#include "engine/BandRaster.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace rm {

namespace {

// About this many bytes of colour and depth per band: a band fits the processor's second
// level cache with room to spare, so it is cleared, drawn and written out once.
constexpr int kBandBytes = 128 * 1024;
constexpr int kMinBandRows = 4;

// A few threads that draw bands with the calling thread, asleep between frames. Slot 0 is
// the calling thread, slots 1..workers the workers; a slot draws one band at a time.
class BandThreads {
public:
    using Job = std::function<void(int band, int slot)>;

    explicit BandThreads(int workers) {
        for (int i = 0; i < workers; ++i) {
            m_threads.emplace_back([this, slot = i + 1] { workerLoop(slot); });
        }
    }

    ~BandThreads() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) {
            t.join();
        }
    }

    BandThreads(const BandThreads&) = delete;
    BandThreads& operator=(const BandThreads&) = delete;

    int workers() const { return int(m_threads.size()); }

    // Runs job(band, slot) for every band 0..count-1; returns once all are done.
    void run(int count, const Job& job) {
        {
            std::lock_guard lock(m_mutex);
            m_job = &job;
            m_count = count;
            m_next.store(0, std::memory_order_relaxed);
            m_busy = workers();
            ++m_generation;
        }
        m_wake.notify_all();
        takeBands(0);
        // Every worker passes through this generation, so none still reads m_job after.
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
        m_job = nullptr;
    }

private:
    void takeBands(int slot) {
        // m_job and m_count were written under the mutex before this thread took it.
        for (int band = m_next.fetch_add(1, std::memory_order_relaxed); band < m_count;
             band = m_next.fetch_add(1, std::memory_order_relaxed)) {
            (*m_job)(band, slot);
        }
    }

    void workerLoop(int slot) {
        uint64_t seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            // Asleep until a frame comes, never spinning.
            m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
            if (m_stop) {
                return;
            }
            seen = m_generation;
            lock.unlock();
            takeBands(slot);
            lock.lock();
            if (--m_busy == 0) {
                m_done.notify_one();
            }
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex; // guards everything below but m_next
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const Job* m_job = nullptr; // the frame's job while run() runs
    int m_count = 0;            // bands of the frame
    int m_busy = 0;             // workers not yet through this frame
    uint64_t m_generation = 0;  // frames started
    bool m_stop = false;
    std::atomic<int> m_next{0}; // the next band to take
};

std::mutex s_optionsMutex;
RasterOptions s_options; // guarded by s_optionsMutex

// Held by the frame that uses the threads; a frame drawn meanwhile on another thread (a
// second engine in the same process) finds it taken and draws alone.
std::mutex s_threadsMutex;
std::unique_ptr<BandThreads> s_threads; // guarded by s_threadsMutex; made on first use

int threadCount(const RasterOptions& options) {
    if (options.threads > 0) {
        return std::min(options.threads, kMaxRasterThreads);
    }
    const int processors = int(std::thread::hardware_concurrency()); // 0 when unknown
    return std::clamp(processors, 1, kMaxRasterThreads);
}

// Clears the rows of the pass's rectangle within [y0, y1) to the background, then draws the
// pass's triangles there.
void drawPassRows(const DrawList& list, const DrawPass& pass, const RenderTarget& target, int y0,
                  int y1) {
    const int top = std::max(y0, pass.rect.y0);
    const int bottom = std::min(y1, pass.rect.y1);
    if (top >= bottom) {
        return;
    }
    // Only pixels inside a triangle's box are ever read from the depth buffer: the columns
    // between the leftmost and the rightmost box that reach these rows need the farthest
    // depth, the others none.
    const std::vector<PreparedTriangle>& triangles = list.triangles();
    int left = pass.rect.x1;
    int right = pass.rect.x0;
    for (size_t i = pass.begin; i < pass.end; ++i) {
        const PixelRect& box = triangles[i].setup.box;
        if (box.y0 < bottom && box.y1 > top) {
            left = std::min(left, box.x0);
            right = std::max(right, box.x1);
        }
    }
    const size_t width = size_t(target.width);
    for (int y = top; y < bottom; ++y) {
        uint32_t* color = target.color + size_t(y) * width;
        std::fill(color + pass.rect.x0, color + pass.rect.x1, pass.background);
        if (left < right) {
            float* depth = target.depth + size_t(y - target.depthTop) * width;
            std::fill(depth + left, depth + right, std::numeric_limits<float>::infinity());
        }
    }
    for (size_t i = pass.begin; i < pass.end; ++i) {
        const PixelRect& box = triangles[i].setup.box;
        if (box.y0 < bottom && box.y1 > top) {
            fillTriangleRows(target, triangles[i], top, bottom);
        }
    }
}

} // namespace

void setRasterOptions(const RasterOptions& options) {
    std::lock_guard lock(s_optionsMutex);
    s_options = options;
}

RasterOptions rasterOptions() {
    std::lock_guard lock(s_optionsMutex);
    return s_options;
}

void DrawList::clear() {
    m_passes.clear();
    m_triangles.clear();
    m_palettesUsed = 0;
}

void DrawList::beginPass(const PixelRect& rect, Color background) {
    m_passes.push_back({rect, background, m_triangles.size(), m_triangles.size()});
}

std::array<uint32_t, 256>& DrawList::newPalette() {
    if (m_palettesUsed == m_palettes.size()) {
        m_palettes.emplace_back(); // a deque never moves what it holds
    }
    return m_palettes[m_palettesUsed++];
}

void DrawList::addTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                           const PixelRect& clip, const TriangleFill& fill) {
    assert(!m_passes.empty());
    m_triangles.emplace_back();
    if (prepareTriangle(a, b, c, clip, fill, m_triangles.back())) {
        m_passes.back().end = m_triangles.size();
    } else {
        m_triangles.pop_back();
    }
}

void drawBands(const DrawList& list, uint32_t* color, int width, int height,
               BandDepthBuffers& depth) {
    const RasterOptions options = rasterOptions();
    const int bytesPerRow = width * int(sizeof(uint32_t) + sizeof(float));
    // No band taller than the frame: its depth buffer is allocated for the whole band.
    const int bandRows =
        std::min(height, options.bandRows > 0
                             ? options.bandRows
                             : std::max(kMinBandRows, kBandBytes / std::max(1, bytesPerRow)));
    const int bands = (height + bandRows - 1) / bandRows;
    auto drawBand = [&](int band, int slot) {
        const int y0 = band * bandRows;
        const int y1 = std::min(height, y0 + bandRows);
        const RenderTarget target{color, depth[size_t(slot)].data(), width, height, y0};
        for (const DrawPass& pass : list.passes()) {
            drawPassRows(list, pass, target, y0, y1);
        }
    };
    auto ensureDepth = [&](int slots) {
        if (depth.size() < size_t(slots)) {
            depth.resize(size_t(slots));
        }
        for (int i = 0; i < slots; ++i) {
            depth[size_t(i)].resize(size_t(bandRows) * size_t(width));
        }
    };

    const int threads = threadCount(options);
    if (threads > 1 && bands > 1 && int64_t(width) * height >= options.minParallelPixels) {
        std::unique_lock lock(s_threadsMutex, std::try_to_lock);
        if (lock.owns_lock()) {
            if (!s_threads || s_threads->workers() != threads - 1) {
                s_threads.reset(); // the old workers end before the new ones start
                s_threads = std::make_unique<BandThreads>(threads - 1);
            }
            ensureDepth(threads);
            s_threads->run(bands, drawBand);
            return;
        }
    }
    ensureDepth(1);
    for (int band = 0; band < bands; ++band) {
        drawBand(band, 0);
    }
}

} // namespace rm
