#include "PictureConvert.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

namespace media {

namespace {

// BT.709 in 16-bit fixed point, scaled to the limited range: Y = 16 + 219/255 x (0.2126 R +
// 0.7152 G + 0.0722 B); U = 128 + 224/255 x (B - Y') / 1.8556; V = 128 + 224/255 x
// (R - Y') / 1.5748. Each row of U and V sums to 0, so that greys have no colour.
constexpr int32_t kYR = 11966, kYG = 40254, kYB = 4064;   // sum 56284 = 65536 x 219 / 255
constexpr int32_t kUR = -6596, kUG = -22188, kUB = 28784; // sum 0
constexpr int32_t kVR = 28784, kVG = -26145, kVB = -2639; // sum 0
constexpr int32_t kHalf = 1 << 15;                        // rounds to the nearest step

inline uint8_t LumaOf(uint32_t p) {
    const int32_t r = int32_t(p >> 16 & 0xFF), g = int32_t(p >> 8 & 0xFF), b = int32_t(p & 0xFF);
    return uint8_t(16 + ((kYR * r + kYG * g + kYB * b + kHalf) >> 16));
}

} // namespace

namespace {

// Rows y and y + 1 from pixel x0 to x1 (even), the general way. Built twice, for AVX2 and for
// any x86-64, the first taken where the processor has it: twice the pixels per instruction.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void ConvertSpan(const uint32_t* row0, const uint32_t* row1, int x0, int x1, uint8_t* y0,
                 uint8_t* y1, uint8_t* uRow, uint8_t* vRow) {
    for (int x = x0; x < x1; ++x) {
        y0[x] = LumaOf(row0[x]);
        y1[x] = LumaOf(row1[x]);
    }
    // One U and one V from each 2 x 2 block: written without branches or inner arrays so that
    // the compiler turns the loop into vector instructions.
    for (int i = x0 / 2; i < x1 / 2; ++i) {
        const uint32_t p0 = row0[2 * i], p1 = row0[2 * i + 1];
        const uint32_t p2 = row1[2 * i], p3 = row1[2 * i + 1];
        // Sums of the four pixels: four times the average.
        const int32_t r =
            int32_t((p0 >> 16 & 0xFF) + (p1 >> 16 & 0xFF) + (p2 >> 16 & 0xFF) + (p3 >> 16 & 0xFF));
        const int32_t g =
            int32_t((p0 >> 8 & 0xFF) + (p1 >> 8 & 0xFF) + (p2 >> 8 & 0xFF) + (p3 >> 8 & 0xFF));
        const int32_t b = int32_t((p0 & 0xFF) + (p1 & 0xFF) + (p2 & 0xFF) + (p3 & 0xFF));
        // (k x 4 x average + 4 x half) >> 18 = k x average, rounded; +128 << 18 centres it.
        uRow[i] = uint8_t((kUR * r + kUG * g + kUB * b + (128 << 18) + 4 * kHalf) >> 18);
        vRow[i] = uint8_t((kVR * r + kVG * g + kVB * b + (128 << 18) + 4 * kHalf) >> 18);
    }
}

// Whether n pixels of both rows from x all hold `colour`.
bool AllOf(const uint32_t* row0, const uint32_t* row1, int x, int n, uint32_t colour) {
    uint32_t differ = 0;
    for (int i = x; i < x + n; ++i) {
        differ |= (row0[i] ^ colour) | (row1[i] ^ colour);
    }
    return differ == 0;
}

} // namespace

void convertToYuv420(const uint32_t* pixels, int strideBytes, int width, int height,
                     const YuvPlanes& planes, const PlainBackground* plain) {
    assert(width >= 2 && height >= 2 && width % 2 == 0 && height % 2 == 0);
    // Most of a frame is the background: spans of 32 pixels of its colour in both rows are
    // filled with its values at once. Without word of the background, it is the top-left
    // pixel's colour.
    constexpr int kSpan = 32;
    const uint32_t background = plain ? plain->colour : pixels[0];
    const uint32_t block[4] = {background, background, background, background};
    uint8_t backgroundY[2] = {}, backgroundU = 0, backgroundV = 0;
    ConvertSpan(block, block + 2, 0, 2, backgroundY, backgroundY, &backgroundU, &backgroundV);
    const auto backgroundA = uint8_t(background >> 24);
    for (int y = 0; y < height; y += 2) {
        const uint32_t* row0 = reinterpret_cast<const uint32_t*>(
            reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * size_t(strideBytes));
        const uint32_t* row1 = reinterpret_cast<const uint32_t*>(
            reinterpret_cast<const uint8_t*>(row0) + size_t(strideBytes));
        uint8_t* y0 = planes.y + size_t(y) * size_t(planes.yStride);
        uint8_t* y1 = y0 + planes.yStride;
        uint8_t* uRow = planes.u + size_t(y / 2) * size_t(planes.uStride);
        uint8_t* vRow = planes.v + size_t(y / 2) * size_t(planes.vStride);
        uint8_t* a0 = planes.a ? planes.a + size_t(y) * size_t(planes.aStride) : nullptr;
        uint8_t* a1 = planes.a ? a0 + planes.aStride : nullptr;
        // The columns to read: all, or those of the two rows' spans, widened to whole 2 x 2
        // blocks; the rest of the rows is the background.
        int from = 0;
        int to = width;
        if (plain) {
            const int* span0 = plain->spans + 2 * size_t(y);
            const int* span1 = span0 + 2;
            const bool b0 = span0[0] < span0[1];
            const bool b1 = span1[0] < span1[1];
            from = std::min(b0 ? span0[0] : width, b1 ? span1[0] : width) & ~1;
            to = std::max(b0 ? span0[1] : 0, b1 ? span1[1] : 0);
            to = std::min(width, to + (to & 1));
            if (from >= to) {
                from = to = 0;
            }
            auto fill = [&](int x0, int x1) {
                if (x0 >= x1) {
                    return;
                }
                std::memset(y0 + x0, backgroundY[0], size_t(x1 - x0));
                std::memset(y1 + x0, backgroundY[0], size_t(x1 - x0));
                std::memset(uRow + x0 / 2, backgroundU, size_t(x1 - x0) / 2);
                std::memset(vRow + x0 / 2, backgroundV, size_t(x1 - x0) / 2);
                if (a0) {
                    std::memset(a0 + x0, backgroundA, size_t(x1 - x0));
                    std::memset(a1 + x0, backgroundA, size_t(x1 - x0));
                }
            };
            fill(0, from);
            fill(to, width);
        }
        for (int x = from; x < to; x += kSpan) {
            const int n = std::min(kSpan, to - x);
            if (AllOf(row0, row1, x, n, background)) {
                std::memset(y0 + x, backgroundY[0], size_t(n));
                std::memset(y1 + x, backgroundY[0], size_t(n));
                std::memset(uRow + x / 2, backgroundU, size_t(n / 2));
                std::memset(vRow + x / 2, backgroundV, size_t(n / 2));
            } else {
                ConvertSpan(row0, row1, x, x + n, y0, y1, uRow, vRow);
            }
        }
        if (a0) {
            for (int x = from; x < to; ++x) {
                a0[x] = uint8_t(row0[x] >> 24);
                a1[x] = uint8_t(row1[x] >> 24);
            }
        }
    }
}

} // namespace media
