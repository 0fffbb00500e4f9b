#include "AlphaEdge.h"

#include <algorithm>
#include <cassert>

namespace media {

void bleedEdgeColours(uint32_t* pixels, int width, int height, int strideWords, int radius,
                      std::vector<uint8_t>* scratch) {
    assert(width > 0 && height > 0 && strideWords >= width && radius >= 0 && radius < 255);
    // mark: 255 for a drawn pixel, p for one coloured in pass p, 0 for one not coloured yet.
    std::vector<uint8_t>& mark = *scratch;
    mark.assign(size_t(width) * size_t(height), 0);
    int x0 = width, x1 = -1, y0 = height, y1 = -1; // bounds of the drawn pixels
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = pixels + size_t(y) * size_t(strideWords);
        uint8_t* markRow = mark.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
            if (row[x] >> 24) {
                markRow[x] = 255;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if (x1 < 0) {
        return; // nothing drawn
    }
    for (int pass = 1; pass <= radius; ++pass) {
        // Only the band the passes so far can reach.
        const int bx0 = std::max(0, x0 - pass), bx1 = std::min(width - 1, x1 + pass);
        const int by0 = std::max(0, y0 - pass), by1 = std::min(height - 1, y1 + pass);
        for (int y = by0; y <= by1; ++y) {
            uint32_t* row = pixels + size_t(y) * size_t(strideWords);
            uint8_t* markRow = mark.data() + size_t(y) * size_t(width);
            for (int x = bx0; x <= bx1; ++x) {
                if (markRow[x] != 0) {
                    continue;
                }
                // A neighbour coloured before this pass (not in it, so that a pass reaches
                // one step only).
                auto source = [&](int nx, int ny) {
                    const uint8_t m = mark[size_t(ny) * size_t(width) + size_t(nx)];
                    return m != 0 && m != pass;
                };
                int sx = -1, sy = -1;
                if (x > 0 && source(x - 1, y)) {
                    sx = x - 1, sy = y;
                } else if (x + 1 < width && source(x + 1, y)) {
                    sx = x + 1, sy = y;
                } else if (y > 0 && source(x, y - 1)) {
                    sx = x, sy = y - 1;
                } else if (y + 1 < height && source(x, y + 1)) {
                    sx = x, sy = y + 1;
                }
                if (sx >= 0) {
                    const uint32_t colour = pixels[size_t(sy) * size_t(strideWords) + size_t(sx)];
                    row[x] = colour & 0x00FFFFFFu; // the neighbour's colour, still transparent
                    markRow[x] = uint8_t(pass);
                }
            }
        }
    }
}

} // namespace media
