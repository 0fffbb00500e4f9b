#include "AlphaEdge.h"

#include <algorithm>
#include <cassert>

namespace media {

void bleedEdgeColours(uint32_t* pixels, int width, int height, int strideWords, int radius,
                      std::vector<uint16_t>* scratch) {
    assert(width > 0 && height > 0 && strideWords >= width && radius >= 0);
    // The drawn pixels' bounds.
    int x0 = width, x1 = -1, y0 = height, y1 = -1;
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + size_t(y) * size_t(strideWords);
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x) {
            if (row[x] >> 24) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        if (first >= 0) {
            x0 = std::min(x0, first);
            x1 = std::max(x1, last);
            y0 = std::min(y0, y);
            y1 = y;
        }
    }
    if (x1 < 0) {
        return; // nothing drawn
    }
    // The region the colours may reach: the bounds grown by the radius.
    x0 = std::max(0, x0 - radius);
    x1 = std::min(width - 1, x1 + radius);
    y0 = std::max(0, y0 - radius);
    y1 = std::min(height - 1, y1 + radius);
    const int w = x1 - x0 + 1;
    const int h = y1 - y0 + 1;
    // Steps (left, right, up, down) from each pixel of the region to the nearest drawn one:
    // two raster sweeps, each taking the better of two neighbours already visited, give the
    // exact distance and carry that pixel's colour along.
    constexpr uint16_t kFar = 0xFFFF;
    std::vector<uint16_t>& steps = *scratch;
    steps.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = pixels + size_t(y0 + y) * size_t(strideWords) + x0;
        uint16_t* stepRow = steps.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            stepRow[x] = (row[x] >> 24) ? 0 : kFar;
        }
    }
    auto visit = [&](int x, int y, int nx, int ny) {
        uint16_t& here = steps[size_t(y) * size_t(w) + size_t(x)];
        const uint16_t there = steps[size_t(ny) * size_t(w) + size_t(nx)];
        if (there != kFar && there + 1 < here) {
            here = uint16_t(there + 1);
            const uint32_t colour = pixels[size_t(y0 + ny) * size_t(strideWords) + size_t(x0 + nx)];
            pixels[size_t(y0 + y) * size_t(strideWords) + size_t(x0 + x)] = colour & 0x00FFFFFFu;
        }
    };
    for (int y = 0; y < h; ++y) { // from the top left: left and upper neighbours
        for (int x = 0; x < w; ++x) {
            if (steps[size_t(y) * size_t(w) + size_t(x)] == 0) {
                continue;
            }
            if (x > 0) {
                visit(x, y, x - 1, y);
            }
            if (y > 0) {
                visit(x, y, x, y - 1);
            }
        }
    }
    for (int y = h - 1; y >= 0; --y) { // from the bottom right: right and lower neighbours
        for (int x = w - 1; x >= 0; --x) {
            if (steps[size_t(y) * size_t(w) + size_t(x)] == 0) {
                continue;
            }
            if (x + 1 < w) {
                visit(x, y, x + 1, y);
            }
            if (y + 1 < h) {
                visit(x, y, x, y + 1);
            }
        }
    }
}

} // namespace media
