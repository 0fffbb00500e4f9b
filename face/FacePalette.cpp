#include "FacePalette.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace {

struct ColourCount {
    uint32_t rgb = 0; // 0xRRGGBB
    int count = 0;
};

uint32_t Pack(const uint8_t* p) {
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]);
}

int Channel(uint32_t rgb, int channel) {
    return int((rgb >> (16 - 8 * channel)) & 0xFF);
}

} // namespace

PaletteImage MedianCutPalette(const uint8_t* pRgb) {
    // Every colour with its pixel count, in a fixed order.
    std::map<uint32_t, int> histogram;
    for (size_t i = 0; i < kPalettePixels; ++i) {
        ++histogram[Pack(pRgb + i * 3)];
    }
    std::vector<ColourCount> colours;
    for (const auto& [rgb, count] : histogram) {
        colours.push_back({rgb, count});
    }

    // Median cut: split the box whose widest channel spread, weighted by its pixels, is
    // largest, at its pixel median along that channel, until there are 256 boxes or none
    // can be split.
    struct Box {
        size_t begin = 0;
        size_t end = 0;
    };
    std::vector<Box> boxes = {{0, colours.size()}};
    auto spread = [&](const Box& box, int channel) {
        int lo = 255;
        int hi = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            lo = std::min(lo, Channel(colours[i].rgb, channel));
            hi = std::max(hi, Channel(colours[i].rgb, channel));
        }
        return hi - lo;
    };
    while (boxes.size() < 256) {
        int best = -1;
        int bestChannel = 0;
        double bestScore = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) {
                continue;
            }
            long pixels = 0;
            for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
                pixels += colours[i].count;
            }
            for (int channel = 0; channel < 3; ++channel) {
                const double score = static_cast<double>(spread(boxes[b], channel)) * pixels;
                if (score > bestScore) {
                    best = static_cast<int>(b);
                    bestChannel = channel;
                    bestScore = score;
                }
            }
        }
        if (best < 0) {
            break;
        }
        Box& box = boxes[best];
        std::sort(colours.begin() + box.begin, colours.begin() + box.end,
                  [&](const ColourCount& a, const ColourCount& b) {
                      const int ca = Channel(a.rgb, bestChannel);
                      const int cb = Channel(b.rgb, bestChannel);
                      return ca != cb ? ca < cb : a.rgb < b.rgb;
                  });
        long total = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            total += colours[i].count;
        }
        size_t split = box.begin + 1;
        long below = colours[box.begin].count;
        while (split + 1 < box.end && 2 * below < total) {
            below += colours[split].count;
            ++split;
        }
        const Box upper = {split, box.end};
        box.end = split;
        boxes.push_back(upper);
    }

    PaletteImage texture;
    for (size_t b = 0; b < boxes.size(); ++b) {
        double sum[3] = {0, 0, 0};
        long pixels = 0;
        for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
            for (int channel = 0; channel < 3; ++channel) {
                sum[channel] +=
                    static_cast<double>(Channel(colours[i].rgb, channel)) * colours[i].count;
            }
            pixels += colours[i].count;
        }
        for (int channel = 0; channel < 3; ++channel) {
            texture.palette[b][channel] = static_cast<uint8_t>(std::lround(sum[channel] / pixels));
        }
    }

    // Each colour takes the nearest palette entry, the lowest-numbered one on a tie.
    std::unordered_map<uint32_t, uint8_t> nearest;
    for (const ColourCount& colour : colours) {
        int bestIndex = 0;
        int bestDistance = 1 << 30;
        for (size_t k = 0; k < boxes.size(); ++k) {
            int distance = 0;
            for (int channel = 0; channel < 3; ++channel) {
                const int d = Channel(colour.rgb, channel) - texture.palette[k][channel];
                distance += d * d;
            }
            if (distance < bestDistance) {
                bestDistance = distance;
                bestIndex = static_cast<int>(k);
            }
        }
        nearest[colour.rgb] = static_cast<uint8_t>(bestIndex);
    }
    texture.indices.resize(kPalettePixels);
    for (size_t i = 0; i < kPalettePixels; ++i) {
        texture.indices[i] = nearest.at(Pack(pRgb + i * 3));
    }
    return texture;
}

double MeanPaletteError(const uint8_t* pRgb, const PaletteImage& image) {
    double sum = 0;
    for (size_t i = 0; i < kPalettePixels; ++i) {
        const auto& c = image.palette[image.indices[i]];
        double d = 0;
        for (size_t k = 0; k < 3; ++k) {
            const double e = double(pRgb[i * 3 + k]) - double(c[k]);
            d += e * e;
        }
        sum += std::sqrt(d);
    }
    return sum / double(kPalettePixels);
}
