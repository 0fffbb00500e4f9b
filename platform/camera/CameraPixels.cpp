#include "camera/CameraPixels.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace camera {

namespace {

int red(uint32_t p) {
    return int(p >> 16 & 0xFF);
}
int green(uint32_t p) {
    return int(p >> 8 & 0xFF);
}
int blue(uint32_t p) {
    return int(p & 0xFF);
}

// BT.601 limited range in eighths of a unit: Y = 16 + (66 R + 129 G + 25 B) / 256, and U, V
// of the sum of `n` pixels' components (n = 1, 2 or 4, shift = log2 n) about 128.
uint8_t lumaOf(int r, int g, int b) {
    return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
}
uint8_t blueDifference(int r, int g, int b, int shift) {
    return uint8_t(((-38 * r - 74 * g + 112 * b + (128 << shift)) >> (8 + shift)) + 128);
}
uint8_t redDifference(int r, int g, int b, int shift) {
    return uint8_t(((112 * r - 94 * g - 18 * b + (128 << shift)) >> (8 + shift)) + 128);
}

// The rows and columns of `area` that the conversions visit: x0 and x1 even (pairs of
// pixels), and with bPairRows y0 and y1 even too; width and height are even.
Rect pairAligned(const Rect& area, bool bPairRows) {
    Rect aligned = area;
    aligned.x0 &= ~1;
    aligned.x1 += aligned.x1 & 1;
    if (bPairRows) {
        aligned.y0 &= ~1;
        aligned.y1 += aligned.y1 & 1;
    }
    return aligned;
}

void toI420(const uint32_t* source, int width, int height, const Rect& area, uint8_t* target) {
    uint8_t* planeY = target;
    uint8_t* planeU = planeY + size_t(width) * size_t(height);
    uint8_t* planeV = planeU + size_t(width / 2) * size_t(height / 2);
    for (int y = area.y0; y < area.y1; y += 2) {
        const uint32_t* row0 = source + size_t(y) * size_t(width);
        const uint32_t* row1 = row0 + width;
        uint8_t* outY0 = planeY + size_t(y) * size_t(width);
        uint8_t* outY1 = outY0 + width;
        uint8_t* outU = planeU + size_t(y / 2) * size_t(width / 2);
        uint8_t* outV = planeV + size_t(y / 2) * size_t(width / 2);
        for (int x = area.x0; x < area.x1; x += 2) {
            const uint32_t a = row0[x], b = row0[x + 1], c = row1[x], d = row1[x + 1];
            outY0[x] = lumaOf(red(a), green(a), blue(a));
            outY0[x + 1] = lumaOf(red(b), green(b), blue(b));
            outY1[x] = lumaOf(red(c), green(c), blue(c));
            outY1[x + 1] = lumaOf(red(d), green(d), blue(d));
            // The 2 x 2 block's chroma from its summed colour.
            const int r = red(a) + red(b) + red(c) + red(d);
            const int g = green(a) + green(b) + green(c) + green(d);
            const int bl = blue(a) + blue(b) + blue(c) + blue(d);
            outU[x / 2] = blueDifference(r, g, bl, 2);
            outV[x / 2] = redDifference(r, g, bl, 2);
        }
    }
}

void toYuy2(const uint32_t* source, int width, const Rect& area, uint8_t* target) {
    for (int y = area.y0; y < area.y1; ++y) {
        const uint32_t* row = source + size_t(y) * size_t(width);
        uint8_t* out = target + (size_t(y) * size_t(width) + size_t(area.x0)) * 2;
        for (int x = area.x0; x < area.x1; x += 2, out += 4) {
            const uint32_t a = row[x], b = row[x + 1];
            const int r = red(a) + red(b);
            const int g = green(a) + green(b);
            const int bl = blue(a) + blue(b);
            out[0] = lumaOf(red(a), green(a), blue(a));
            out[1] = blueDifference(r, g, bl, 1);
            out[2] = lumaOf(red(b), green(b), blue(b));
            out[3] = redDifference(r, g, bl, 1);
        }
    }
}

} // namespace

const char* formatName(PixelFormat format) {
    switch (format) {
    case PixelFormat::BGRx:
        return "BGRx";
    case PixelFormat::I420:
        return "I420";
    case PixelFormat::YUY2:
        return "YUY2";
    }
    return "?";
}

int rowBytes(PixelFormat format, int width) {
    switch (format) {
    case PixelFormat::BGRx:
        return width * 4;
    case PixelFormat::I420:
        return width;
    case PixelFormat::YUY2:
        return width * 2;
    }
    return 0;
}

size_t frameBytes(PixelFormat format, int width, int height) {
    const size_t pixels = size_t(width) * size_t(height);
    switch (format) {
    case PixelFormat::BGRx:
        return pixels * 4;
    case PixelFormat::I420:
        return pixels + 2 * (pixels / 4); // Y, then U and V at a quarter each
    case PixelFormat::YUY2:
        return pixels * 2;
    }
    return 0;
}

Rect joined(const Rect& a, const Rect& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

void overKey(const uint32_t* source, int width, int height, int sourceStride, uint32_t key,
             uint32_t* target) {
    overKeyArea(source, width, sourceStride, key, {0, 0, width, height}, target);
}

void overKeyArea(const uint32_t* source, int width, int sourceStride, uint32_t key,
                 const Rect& area, uint32_t* target) {
    const int keyRed = red(key), keyGreen = green(key), keyBlue = blue(key);
    const int columns = area.x1 - area.x0;
    for (int y = area.y0; y < area.y1; ++y) {
        const auto* row =
            reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(source) +
                                              size_t(y) * size_t(sourceStride)) +
            area.x0;
        uint32_t* out = target + size_t(y) * size_t(width) + area.x0;
        // A row with no alpha below 255 (every row of an opaque picture) is a plain copy;
        // the test is a reduction the compiler vectorises.
        uint32_t allBits = 0xFFFFFFFFu;
        for (int x = 0; x < columns; ++x) {
            allBits &= row[x];
        }
        if (allBits >> 24 == 0xFF) {
            std::memcpy(out, row, size_t(columns) * sizeof(uint32_t));
            continue;
        }
        for (int x = 0; x < columns; ++x) {
            const uint32_t p = row[x];
            const int alpha = int(p >> 24);
            if (alpha == 0xFF) {
                out[x] = p;
                continue;
            }
            // c * a + k * (255 - a), over 255, rounded: (t + t / 256) / 256 with t offset by
            // 128 is exactly that division for every t up to 255 * 255.
            const auto mix = [alpha](int c, int k) {
                const uint32_t t = uint32_t(c * alpha + k * (255 - alpha) + 128);
                return (t + (t >> 8)) >> 8;
            };
            out[x] = 0xFF000000u | mix(red(p), keyRed) << 16 | mix(green(p), keyGreen) << 8 |
                     mix(blue(p), keyBlue);
        }
    }
}

void convertFrame(const uint32_t* source, int width, int height, PixelFormat format,
                  uint8_t* target) {
    convertArea(source, width, height, format, {0, 0, width, height}, target);
}

void convertArea(const uint32_t* source, int width, int height, PixelFormat format,
                 const Rect& area, uint8_t* target) {
    assert(width % 2 == 0 && height % 2 == 0);
    assert(area.x0 >= 0 && area.y0 >= 0 && area.x1 <= width && area.y1 <= height);
    if (area.empty()) {
        return;
    }
    switch (format) {
    case PixelFormat::BGRx: {
        // 0xAARRGGBB words are B, G, R, A bytes on a little-endian machine.
        static_assert(std::endian::native == std::endian::little);
        if (area.x0 == 0 && area.x1 == width) { // whole rows: one block
            const size_t offset = size_t(area.y0) * size_t(width);
            std::memcpy(target + offset * 4, source + offset,
                        size_t(area.y1 - area.y0) * size_t(width) * 4);
            return;
        }
        for (int y = area.y0; y < area.y1; ++y) {
            const size_t offset = size_t(y) * size_t(width) + size_t(area.x0);
            std::memcpy(target + offset * 4, source + offset, size_t(area.x1 - area.x0) * 4);
        }
        return;
    }
    case PixelFormat::I420:
        toI420(source, width, height, pairAligned(area, true), target);
        return;
    case PixelFormat::YUY2:
        toYuy2(source, width, pairAligned(area, false), target);
        return;
    }
}

Yuv yuvOf(uint32_t rgb) {
    const int r = red(rgb), g = green(rgb), b = blue(rgb);
    return {lumaOf(r, g, b), blueDifference(r, g, b, 0), redDifference(r, g, b, 0)};
}

} // namespace camera
