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

#if defined(RM_AVX2_LOOPS)
#include <immintrin.h>
#endif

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
    // Asked once: the library reads the system's list of processors at every call, which
    // cost a frame several system calls.
    static const int s_processors = int(std::thread::hardware_concurrency()); // 0: unknown
    return std::clamp(s_processors, 1, kMaxRasterThreads);
}

// The rows' spans of a frame of one pass over the whole picture: `spans` is null for any
// other frame; bKnown says that they hold the last frame's, each row's until that row is
// drawn again.
struct SpanRows {
    int* spans = nullptr;
    bool bKnown = false;
};

// Fills row `row` with the background where a frame may have left anything else, that is all
// of the pass's columns unless the row's span from the last frame is known: then that span
// joined with [left, right), which the frame draws over. Records [left, right) as the row's
// span for the next frame. With bDrawnLeft, [left, right) itself is left to the caller, which
// writes every pixel there (a smooth row, whose face would otherwise be written twice).
void fillBackground(uint32_t* row, int y, const DrawPass& pass, int left, int right,
                    const SpanRows& rows, bool bDrawnLeft = false) {
    int from = pass.rect.x0;
    int to = pass.rect.x1;
    if (rows.spans) {
        int* span = rows.spans + 2 * size_t(y);
        if (rows.bKnown) {
            from = span[0];
            to = span[1];
            if (left < right) {
                from = std::min(from, left);
                to = std::max(to, right);
            }
        }
        span[0] = left < right ? left : 0;
        span[1] = left < right ? right : 0;
    }
    if (bDrawnLeft && left < right) {
        // [left, right) lies within the pass's columns, and within [from, to).
        std::fill(row + from, row + std::max(from, left), pass.background);
        std::fill(row + std::min(to, right), row + to, pass.background);
        return;
    }
    if (from < to) {
        std::fill(row + from, row + to, pass.background);
    }
}

// Clears the rows of the pass's rectangle within [y0, y1) to the background, then draws the
// pass's triangles there.
void drawPassRows(const DrawList& list, const DrawPass& pass, const RenderTarget& target, int y0,
                  int y1, const SpanRows& rows) {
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
        fillBackground(target.color + size_t(y) * width, y, pass, left, right, rows);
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

constexpr uint32_t kNoTriangle = 0xFFFFFFFFu; // a sample that shows the background
constexpr uint32_t kEdge = 0xFFFFFFFEu;       // a pixel whose samples show different things

// A pixel whose samples show different things: the blend of their colours, each weighted by
// its alpha (premultiplied), so that the background's colour counts only as far as it is
// opaque; the alpha is the samples' mean.
uint32_t resolveEdgePixel(const std::vector<PreparedTriangle>& triangles,
                          const uint32_t (&shown)[kPixelSamples], Color background, int x, int y) {
    const float px = float(x) + 0.5f;
    const float py = float(y) + 0.5f;
    if (shown[0] != kNoTriangle && shown[1] != kNoTriangle && shown[2] != kNoTriangle &&
        shown[3] != kNoTriangle) {
        // Triangles all over the pixel. Where they meet without a step in depth they are
        // neighbours on one surface whose texture runs on across their edge: the pixel takes
        // one colour, that of the triangle most samples show, at its centre. Two planes that
        // meet within the pixel differ at its centre by at most their slopes over the 0.71
        // pixels to the edge; a part in front of another stands further off, and is blended.
        float zLow = std::numeric_limits<float>::infinity();
        float zHigh = -zLow;
        float slopes = 0;
        int nMost = 0;
        uint32_t most = shown[0];
        for (int k = 0; k < kPixelSamples; ++k) {
            const PreparedTriangle& t = triangles[shown[k]];
            const float z = t.depth.at + t.depth.dx * (px - t.x0) + t.depth.dy * (py - t.y0);
            zLow = std::min(zLow, z);
            zHigh = std::max(zHigh, z);
            slopes += std::fabs(t.depth.dx) + std::fabs(t.depth.dy);
            const int n = int(std::count(shown, shown + kPixelSamples, shown[k]));
            if (n > nMost) {
                nMost = n;
                most = shown[k];
            }
        }
        // Summed once per sample, each triangle's slope counts at least once: three
        // quarters of the sum covers 0.71 pixels of each.
        if (zHigh - zLow <= slopes * 0.75f) {
            return shadeAt(triangles[most], px, py, true);
        }
    }
    uint32_t sumAlpha = 0;
    uint32_t sumRed = 0;
    uint32_t sumGreen = 0;
    uint32_t sumBlue = 0;
    bool done[kPixelSamples] = {};
    for (int k = 0; k < kPixelSamples; ++k) {
        if (done[k]) {
            continue;
        }
        // The samples that show the same thing as sample k, and where they lie on average.
        int nCount = 0;
        int nOffsetX = 0;
        int nOffsetY = 0;
        for (int j = k; j < kPixelSamples; ++j) {
            if (shown[j] == shown[k]) {
                done[j] = true;
                ++nCount;
                nOffsetX += kSampleOffset[j][0];
                nOffsetY += kSampleOffset[j][1];
            }
        }
        Color colour = background;
        if (shown[k] != kNoTriangle) {
            // The triangle's colour once, at the centroid of the samples it covers here,
            // which lies inside it.
            const float fScale = 1.0f / float(nCount * kSubpixelOne);
            colour = shadeAt(triangles[shown[k]], float(x) + 0.5f + float(nOffsetX) * fScale,
                             float(y) + 0.5f + float(nOffsetY) * fScale, true);
        }
        const uint32_t alpha = (colour >> 24) * uint32_t(nCount);
        sumAlpha += alpha;
        sumRed += ((colour >> 16) & 0xFF) * alpha;
        sumGreen += ((colour >> 8) & 0xFF) * alpha;
        sumBlue += (colour & 0xFF) * alpha;
    }
    if (sumAlpha == 0) {
        return background; // transparent all over: the background as it is
    }
    const uint32_t half = sumAlpha / 2; // rounds the divisions to the nearest
    const uint32_t alpha = (sumAlpha + kPixelSamples / 2) / kPixelSamples;
    return alpha << 24 | (sumRed + half) / sumAlpha << 16 | (sumGreen + half) / sumAlpha << 8 |
           (sumBlue + half) / sumAlpha;
}

#if defined(__SSE2__)
// Four samples of a row from x on, whose depths are z4: a sample takes the triangle
// `mine` where none showed yet or where it is nearer.
inline void depthTestFour(float* depth, uint32_t* shown, int x, __m128 z4, __m128i mine) {
    const __m128 d = _mm_loadu_ps(depth + x);
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + x));
    const __m128i take = _mm_or_si128(_mm_castps_si128(_mm_cmplt_ps(z4, d)),
                                      _mm_cmpeq_epi32(s, _mm_set1_epi32(int(kNoTriangle))));
    const __m128 takeDepth = _mm_castsi128_ps(take);
    _mm_storeu_ps(depth + x, _mm_or_ps(_mm_and_ps(takeDepth, z4), _mm_andnot_ps(takeDepth, d)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(shown + x),
                     _mm_or_si128(_mm_and_si128(take, mine), _mm_andnot_si128(take, s)));
}
#endif

// Samples [xBegin, xEnd) of a row of one sample plane take triangle `index` where none
// showed yet or where it is nearer; ties keep the earlier face. The first one's depth is z;
// the depths step as z + dz x n over the first four and by 4 x dz from there on, then by dz
// after the last four, so a sample's depth depends on its row's span alone, in bands as
// whole, and in the AVX2 loop as in this one.
void depthTestSamples(float* depth, uint32_t* shown, int xBegin, int xEnd, float z, float dz,
                      uint32_t index) {
    int x = xBegin;
#if defined(__SSE2__)
    const __m128 step = _mm_set1_ps(4 * dz);
    __m128 z4 = _mm_add_ps(_mm_set1_ps(z), _mm_mul_ps(_mm_set1_ps(dz), _mm_setr_ps(0, 1, 2, 3)));
    const __m128i mine = _mm_set1_epi32(int(index));
    for (; x + 4 <= xEnd; x += 4) {
        depthTestFour(depth, shown, x, z4, mine);
        z4 = _mm_add_ps(z4, step);
    }
    z = _mm_cvtss_f32(z4);
#endif
    for (; x < xEnd; ++x) {
        if (shown[x] == kNoTriangle || z < depth[x]) {
            depth[x] = z;
            shown[x] = index;
        }
        z += dz;
    }
}

// The first pixel from x on (before xEnd) whose four samples do not all show `first`.
int wholeRunEnd(const uint32_t* const (&shown)[kPixelSamples], int x, int xEnd,
                uint32_t first) {
#if defined(__SSE2__)
    // Four pixels at a time: a lane of `same` is all ones where all four planes hold first.
    const __m128i want = _mm_set1_epi32(int(first));
    auto sameIn = [&](int k) {
        return _mm_cmpeq_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown[k] + x)), want);
    };
    for (; x + 4 <= xEnd; x += 4) {
        const __m128i same = _mm_and_si128(_mm_and_si128(sameIn(0), sameIn(1)),
                                           _mm_and_si128(sameIn(2), sameIn(3)));
        const int mask = _mm_movemask_ps(_mm_castsi128_ps(same));
        if (mask != 0xF) {
            return x + __builtin_ctz(unsigned(~mask)); // the first lane that differs
        }
    }
#endif
    while (x < xEnd && shown[0][x] == first && shown[1][x] == first && shown[2][x] == first &&
           shown[3][x] == first) {
        ++x;
    }
    return x;
}

#if defined(RM_AVX2_LOOPS)
// depthTestSamples eight samples at a time: lanes 4-7 start at the depths the four-wide loop
// reaches four samples on, z4 + 4 x dz, and every lane moves eight samples on by two
// additions of 4 x dz, as that loop makes them.
__attribute__((target("avx2"))) void depthTestSamplesAvx2(float* depth, uint32_t* shown,
                                                          int xBegin, int xEnd, float z,
                                                          float dz, uint32_t index) {
    int x = xBegin;
    const __m128 step = _mm_set1_ps(4 * dz);
    __m128 z4 = _mm_add_ps(_mm_set1_ps(z), _mm_mul_ps(_mm_set1_ps(dz), _mm_setr_ps(0, 1, 2, 3)));
    const __m128i mine = _mm_set1_epi32(int(index));
    if (xEnd - x >= 8) {
        const __m256 step8 = _mm256_set1_ps(4 * dz);
        const __m256i none8 = _mm256_set1_epi32(int(kNoTriangle));
        const __m256i mine8 = _mm256_set1_epi32(int(index));
        __m256 z8 = _mm256_set_m128(_mm_add_ps(z4, step), z4);
        for (; x + 8 <= xEnd; x += 8) {
            const __m256 d = _mm256_loadu_ps(depth + x);
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shown + x));
            const __m256i take = _mm256_or_si256(
                _mm256_castps_si256(_mm256_cmp_ps(z8, d, _CMP_LT_OS)), _mm256_cmpeq_epi32(s, none8));
            _mm256_storeu_ps(depth + x, _mm256_blendv_ps(d, z8, _mm256_castsi256_ps(take)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(shown + x),
                                _mm256_blendv_epi8(s, mine8, take));
            z8 = _mm256_add_ps(_mm256_add_ps(z8, step8), step8);
        }
        z4 = _mm256_castps256_ps128(z8);
    }
    for (; x + 4 <= xEnd; x += 4) {
        depthTestFour(depth, shown, x, z4, mine);
        z4 = _mm_add_ps(z4, step);
    }
    z = _mm_cvtss_f32(z4);
    for (; x < xEnd; ++x) {
        if (shown[x] == kNoTriangle || z < depth[x]) {
            depth[x] = z;
            shown[x] = index;
        }
        z += dz;
    }
}

// wholeRunEnd eight pixels at a time.
__attribute__((target("avx2"))) int wholeRunEndAvx2(const uint32_t* const (&shown)[kPixelSamples],
                                                    int x, int xEnd, uint32_t first) {
    const __m256i want = _mm256_set1_epi32(int(first));
    for (; x + 8 <= xEnd; x += 8) {
        __m256i same = _mm256_set1_epi32(-1); // all ones where every plane so far holds first
        for (int k = 0; k < kPixelSamples; ++k) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(shown[k] + x));
            same = _mm256_and_si256(same, _mm256_cmpeq_epi32(s, want));
        }
        const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(same));
        if (mask != 0xFF) {
            return x + __builtin_ctz(unsigned(~mask));
        }
    }
    return wholeRunEnd(shown, x, xEnd, first);
}
#endif

// drawPassRows for a smooth list: the samples of rows [y0, y1) of the band that starts at row
// bandTop and holds bandRows rows, then each pixel resolved from them.
void drawSmoothPassRows(const DrawList& list, const DrawPass& pass, uint32_t* color, int width,
                        BandBuffers& buffers, int bandTop, int bandRows, int y0, int y1,
                        const SpanRows& spanRows, bool bAvx2) {
    const int top = std::max(y0, pass.rect.y0);
    const int bottom = std::min(y1, pass.rect.y1);
    if (top >= bottom) {
        return;
    }
    const std::vector<PreparedTriangle>& triangles = list.triangles();
    const std::vector<SampledCoverage>& coverage = list.coverage();
    // Only the columns between the leftmost and the rightmost box have samples to resolve;
    // the rest of the rectangle is background.
    int left = pass.rect.x1;
    int right = pass.rect.x0;
    for (size_t i = pass.begin; i < pass.end; ++i) {
        const PixelRect& box = coverage[i].box;
        if (box.y0 < bottom && box.y1 > top) {
            left = std::min(left, box.x0);
            right = std::max(right, box.x1);
        }
    }
    const size_t stride = size_t(width);
    if (left >= right) {
        for (int y = top; y < bottom; ++y) {
            fillBackground(color + size_t(y) * stride, y, pass, left, right, spanRows);
        }
        return;
    }
    // Plane k of the buffers holds sample k of every pixel of the band.
    const size_t plane = size_t(bandRows) * stride;
    auto depthRow = [&](int k, int y) {
        return buffers.depth.data() + size_t(k) * plane + size_t(y - bandTop) * stride;
    };
    auto shownRow = [&](int k, int y) {
        return buffers.triangle.data() + size_t(k) * plane + size_t(y - bandTop) * stride;
    };
    // Between bands every sample of the buffers shows nothing (see below); a sample's depth
    // counts only once a triangle shows there. Each row keeps the columns its samples
    // reached: only those are resolved, and cleared again after.
    const auto rows = size_t(bottom - top);
    buffers.reached.assign(2 * rows, 0);
    for (size_t r = 0; r < rows; ++r) {
        buffers.reached[2 * r] = right;
        buffers.reached[2 * r + 1] = left;
    }
    for (size_t i = pass.begin; i < pass.end; ++i) {
        const SampledCoverage& cover = coverage[i];
        if (cover.box.y0 >= bottom || cover.box.y1 <= top) {
            continue;
        }
        const PreparedTriangle& t = triangles[i];
        for (int k = 0; k < kPixelSamples; ++k) {
            if (!cover.any[k]) {
                continue;
            }
            // The sample's offset from the pixel centre, where its depth is taken.
            const float fOffsetX = 0.5f + float(kSampleOffset[k][0]) / kSubpixelOne - t.x0;
            const float fOffsetY = 0.5f + float(kSampleOffset[k][1]) / kSubpixelOne - t.y0;
            const float dz = t.depth.dx;
            const auto index = uint32_t(i);
            scanTriangleRows(cover.sample[k], top, bottom, [&](int y, int xBegin, int xEnd) {
                float* depth = depthRow(k, y);
                uint32_t* shown = shownRow(k, y);
                int* reached = &buffers.reached[2 * size_t(y - top)];
                reached[0] = std::min(reached[0], xBegin);
                reached[1] = std::max(reached[1], xEnd);
                const float z = t.depth.at + t.depth.dx * (float(xBegin) + fOffsetX) +
                                t.depth.dy * (float(y) + fOffsetY);
#if defined(RM_AVX2_LOOPS)
                if (bAvx2) {
                    depthTestSamplesAvx2(depth, shown, xBegin, xEnd, z, dz, index);
                    return;
                }
#endif
                depthTestSamples(depth, shown, xBegin, xEnd, z, dz, index);
            });
        }
    }
    for (int y = top; y < bottom; ++y) {
        uint32_t* row = color + size_t(y) * stride;
        const uint32_t* shown[kPixelSamples];
        for (int k = 0; k < kPixelSamples; ++k) {
            shown[k] = shownRow(k, y);
        }
        auto whole = [&](int x) { // one thing over the whole pixel: which, or kEdge
            const uint32_t first = shown[0][x];
            return first == shown[1][x] && first == shown[2][x] && first == shown[3][x] ? first
                                                                                        : kEdge;
        };
        const int rowLeft = buffers.reached[2 * size_t(y - top)];
        const int rowRight = buffers.reached[2 * size_t(y - top) + 1];
        // The background first, outside the samples' reach; within it every pixel is
        // written below.
        fillBackground(row, y, pass, rowLeft, rowRight, spanRows, true);
        for (int x = rowLeft; x < rowRight;) {
            const uint32_t first = whole(x);
            if (first == kEdge) {
                const uint32_t samples[kPixelSamples] = {shown[0][x], shown[1][x], shown[2][x],
                                                         shown[3][x]};
                row[x] = resolveEdgePixel(triangles, samples, pass.background, x, y);
                ++x;
                continue;
            }
            // A run of pixels wholly in one triangle (or wholly background): the triangle's
            // colour at each centre.
#if defined(RM_AVX2_LOOPS)
            const int end = bAvx2 ? wholeRunEndAvx2(shown, x + 1, rowRight, first)
                                  : wholeRunEnd(shown, x + 1, rowRight, first);
#else
            const int end = wholeRunEnd(shown, x + 1, rowRight, first);
#endif
            if (first != kNoTriangle) {
                shadeSmoothSpan(triangles[first], y, x, end, row, bAvx2);
            } else {
                std::fill(row + x, row + end, pass.background);
            }
            x = end;
        }
        if (rowLeft < rowRight) {
            for (int k = 0; k < kPixelSamples; ++k) {
                std::fill(shownRow(k, y) + rowLeft, shownRow(k, y) + rowRight, kNoTriangle);
            }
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

void DrawList::clear(bool bSmooth) {
    m_bSmooth = bSmooth;
    m_passes.clear();
    m_triangles.clear();
    m_coverage.clear();
    m_palettesUsed = 0;
}

void DrawList::beginPass(const PixelRect& rect, Color background) {
    m_passes.push_back({rect, background, m_triangles.size(), m_triangles.size()});
}

PixelRect DrawList::drawnBox() const {
    PixelRect box{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                  std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
    if (m_triangles.empty()) {
        return {};
    }
    // A smooth triangle's box is that of its samples (prepareSampledTriangle), which holds
    // every pixel its edges blend into.
    for (const PreparedTriangle& t : m_triangles) {
        box.x0 = std::min(box.x0, t.setup.box.x0);
        box.y0 = std::min(box.y0, t.setup.box.y0);
        box.x1 = std::max(box.x1, t.setup.box.x1);
        box.y1 = std::max(box.y1, t.setup.box.y1);
    }
    return box;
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
    if (m_bSmooth) {
        m_coverage.emplace_back();
        if (prepareSampledTriangle(a, b, c, clip, fill, m_triangles.back(), m_coverage.back())) {
            m_passes.back().end = m_triangles.size();
        } else {
            m_triangles.pop_back();
            m_coverage.pop_back();
        }
        return;
    }
    if (prepareTriangle(a, b, c, clip, fill, m_triangles.back())) {
        m_passes.back().end = m_triangles.size();
    } else {
        m_triangles.pop_back();
    }
}

void drawBands(const DrawList& list, uint32_t* color, int width, int height,
               BandDepthBuffers& depth, const PixelRect& area, RowSpans* rows) {
    assert(area.x0 >= 0 && area.y0 >= 0 && area.x1 <= width && area.y1 <= height);
    if (area.empty()) {
        return;
    }
    // Each pass clears and draws only its part of the area; its triangles lie inside.
    std::vector<DrawPass> passes;
    passes.reserve(list.passes().size());
    for (const DrawPass& pass : list.passes()) {
        DrawPass clipped = pass;
        clipped.rect = {std::max(pass.rect.x0, area.x0), std::max(pass.rect.y0, area.y0),
                        std::min(pass.rect.x1, area.x1), std::min(pass.rect.y1, area.y1)};
        if (!clipped.rect.empty()) {
            passes.push_back(clipped);
        }
    }
    // The bands cover the area's rows; a pixel's colour does not depend on its band.
    const int areaTop = area.y0;
    const int areaRows = area.y1 - area.y0;
    const RasterOptions options = rasterOptions();
    const bool bSmooth = list.smooth();
    const bool bAvx2 = options.avx2 && processorHasAvx2();
    // Spans are kept for a frame of one pass over the whole picture. The rows outside the
    // area keep theirs: they are the background in this frame and the last.
    SpanRows spanRows;
    if (rows) {
        const std::vector<DrawPass>& all = list.passes();
        const bool bWhole = all.size() == 1 && all[0].rect.x0 == 0 && all[0].rect.y0 == 0 &&
                            all[0].rect.x1 == width && all[0].rect.y1 == height;
        const bool bKnown = bWhole && rows->valid && rows->background == all[0].background &&
                            rows->spans.size() == 2 * size_t(height);
        rows->valid = bWhole;
        if (bWhole) {
            rows->background = all[0].background;
            rows->spans.resize(2 * size_t(height));
            spanRows = {rows->spans.data(), bKnown};
        }
    }
    // A pixel's colour, and its depth, or each sample's depth and triangle.
    const int bytesPerPixel =
        bSmooth ? int(sizeof(uint32_t)) + kPixelSamples * int(sizeof(float) + sizeof(uint32_t))
                : int(sizeof(uint32_t) + sizeof(float));
    const int bytesPerRow = width * bytesPerPixel;
    // No band taller than the frame: its depth buffer is allocated for the whole band.
    const int bandRows =
        std::min(areaRows, options.bandRows > 0
                               ? options.bandRows
                               : std::max(kMinBandRows, kBandBytes / std::max(1, bytesPerRow)));
    const int bands = (areaRows + bandRows - 1) / bandRows;
    auto drawBand = [&](int band, int slot) {
        const int y0 = areaTop + band * bandRows;
        const int y1 = std::min(area.y1, y0 + bandRows);
        BandBuffers& buffers = depth[size_t(slot)];
        if (bSmooth) {
            for (const DrawPass& pass : passes) {
                drawSmoothPassRows(list, pass, color, width, buffers, y0, bandRows, y0, y1,
                                   spanRows, bAvx2);
            }
            return;
        }
        const RenderTarget target{color, buffers.depth.data(), width, height, y0};
        for (const DrawPass& pass : passes) {
            drawPassRows(list, pass, target, y0, y1, spanRows);
        }
    };
    auto ensureDepth = [&](int slots) {
        if (depth.size() < size_t(slots)) {
            depth.resize(size_t(slots));
        }
        const size_t pixels = size_t(bandRows) * size_t(width);
        for (int i = 0; i < slots; ++i) {
            depth[size_t(i)].depth.resize(bSmooth ? pixels * kPixelSamples : pixels);
            // Nothing shows in a new sample, nor in one left by an earlier band.
            depth[size_t(i)].triangle.resize(bSmooth ? pixels * kPixelSamples : 0, kNoTriangle);
        }
    };

    const int threads = threadCount(options);
    const int64_t areaPixels = int64_t(area.x1 - area.x0) * areaRows;
    if (threads > 1 && bands > 1 && areaPixels >= options.minParallelPixels) {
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
