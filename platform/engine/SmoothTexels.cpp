#include "engine/SmoothTexels.h"

#include "engine/Transform.h"
#include <algorithm>
#include <cmath>

namespace rm {

namespace {

// Marks the texels whose squares the triangle (in texels, any winding) overlaps: the
// squares in its bounding box that lie on the inner side of, or across, each of its edges.
void markTriangle(const float (&s)[3], const float (&t)[3], int width, int height,
                  std::vector<uint8_t>& inside) {
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(s[i]) || !std::isfinite(t[i])) {
            return;
        }
    }
    const int x0 = std::max(0, int(std::floor(std::min({s[0], s[1], s[2]}))));
    const int x1 = std::min(width - 1, int(std::floor(std::max({s[0], s[1], s[2]}))));
    const int y0 = std::max(0, int(std::floor(std::min({t[0], t[1], t[2]}))));
    const int y1 = std::min(height - 1, int(std::floor(std::max({t[0], t[1], t[2]}))));
    // Twice the signed area: its sign says which side of each edge is inside.
    const float area = (s[1] - s[0]) * (t[2] - t[0]) - (s[2] - s[0]) * (t[1] - t[0]);
    const float sign = area < 0 ? -1.0f : 1.0f;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            bool overlaps = true;
            for (int i = 0; i < 3 && overlaps; ++i) {
                const int j = (i + 1) % 3;
                const float ds = s[j] - s[i];
                const float dt = t[j] - t[i];
                // The edge function at the square's corner furthest inside: it overlaps the
                // inner side when that is not negative (the separating axes of a triangle
                // and a square are the edges' normals and the box's sides).
                const float cornerS = float(x) + ((sign * -dt) > 0 ? 1.0f : 0.0f);
                const float cornerT = float(y) + ((sign * ds) > 0 ? 1.0f : 0.0f);
                overlaps = sign * (ds * (cornerT - t[i]) - dt * (cornerS - s[i])) >= 0;
            }
            if (overlaps) {
                inside[size_t(y) * size_t(width) + size_t(x)] = 1;
            }
        }
    }
}

// Fills `colours` (the texture's, width x height) outside what the triangles reach.
void fillOutside(const TextureSampler& texture, const std::vector<Vertex>& vertices,
                 const std::vector<uint32_t>& triangles, std::vector<uint32_t>& colours) {
    const int w = texture.width;
    const int h = texture.height;
    const size_t count = size_t(w) * size_t(h);
    std::vector<uint8_t> inside(count, 0);
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        float s[3];
        float t[3];
        for (int k = 0; k < 3; ++k) {
            const Vertex& v = vertices[triangles[i + size_t(k)]];
            s[k] = v.tu * float(w);
            t[k] = v.tv * float(h);
        }
        markTriangle(s, t, w, h, inside);
    }
    if (std::find(inside.begin(), inside.end(), 1) == inside.end()) {
        return;
    }
    // Steps to the nearest texel inside: two raster sweeps, each taking the better of the two
    // neighbours already visited, give the exact count and carry that texel's colour along.
    constexpr uint32_t kFar = 0xFFFFFFFFu;
    std::vector<uint32_t> steps(count);
    for (size_t i = 0; i < count; ++i) {
        steps[i] = inside[i] ? 0 : kFar;
    }
    auto visit = [&](int x, int y, int nx, int ny) {
        const size_t here = size_t(y) * size_t(w) + size_t(x);
        const size_t there = size_t(ny) * size_t(w) + size_t(nx);
        if (steps[there] != kFar && steps[there] + 1 < steps[here]) {
            steps[here] = steps[there] + 1;
            colours[here] = colours[there];
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x > 0) {
                visit(x, y, x - 1, y);
            }
            if (y > 0) {
                visit(x, y, x, y - 1);
            }
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            if (x + 1 < w) {
                visit(x, y, x + 1, y);
            }
            if (y + 1 < h) {
                visit(x, y, x, y + 1);
            }
        }
    }
}

// The bilinear blend of `texels` (w x h) at the centre of every 1/steps of a texel: step i
// of a row lies at (i + 0.5) / steps texels, between the centres of texels
// floor(that - 0.5) and the next, clamped at the edges; each channel is blended down, then across,
// rounded.
void blendSteps(const std::vector<uint32_t>& texels, int w, int h, int steps,
                std::vector<uint32_t>& out) {
    const int columns = w * steps;
    const int rows = h * steps;
    out.resize(size_t(columns) * size_t(rows));
    // (p x (256 - f) + q x f + 128) / 256 for each channel, two at a time in 16-bit lanes.
    auto mix = [](uint32_t p, uint32_t q, uint32_t f) {
        const uint32_t low =
            (((p & 0x00FF00FFu) * (256 - f) + (q & 0x00FF00FFu) * f + 0x00800080u) >> 8) &
            0x00FF00FFu;
        const uint32_t high =
            (((p >> 8) & 0x00FF00FFu) * (256 - f) + ((q >> 8) & 0x00FF00FFu) * f + 0x00800080u) &
            0xFF00FF00u;
        return low | high;
    };
    // Where step i falls: the texel before it and the weight of the one after, in 1/256.
    auto place = [steps](int i, int size, int* before, int* after, uint32_t* weight) {
        const float at = (float(i) + 0.5f) / float(steps) - 0.5f;
        const float clamped = std::clamp(at, 0.0f, float(size - 1));
        *before = int(clamped);
        *after = std::min(*before + 1, size - 1);
        *weight = uint32_t((clamped - float(*before)) * 256.0f + 0.5f);
    };
    for (int j = 0; j < rows; ++j) {
        int top = 0;
        int bottom = 0;
        uint32_t wy = 0;
        place(j, h, &top, &bottom, &wy);
        const uint32_t* rowTop = texels.data() + size_t(top) * size_t(w);
        const uint32_t* rowBottom = texels.data() + size_t(bottom) * size_t(w);
        uint32_t* dest = out.data() + size_t(j) * size_t(columns);
        for (int i = 0; i < columns; ++i) {
            int left = 0;
            int right = 0;
            uint32_t wx = 0;
            place(i, w, &left, &right, &wx);
            dest[i] = mix(mix(rowTop[left], rowBottom[left], wy),
                          mix(rowTop[right], rowBottom[right], wy), wx);
        }
    }
}

} // namespace

void fillSmoothTexels(const TextureSampler& texture, const std::vector<Vertex>& vertices,
                      const std::vector<uint32_t>& triangles, std::vector<uint32_t>& texels) {
    const int w = texture.width;
    const int h = texture.height;
    texels.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = texture.pixels + size_t(y) * size_t(texture.stride);
        for (int x = 0; x < w; ++x) {
            texels[size_t(y) * size_t(w) + size_t(x)] = texture.palette[row[x]];
        }
    }
    fillOutside(texture, vertices, triangles, texels);
}

void blendSmoothTexels(const std::vector<uint32_t>& texels, int w, int h, int steps,
                       std::vector<uint32_t>& colours) {
    blendSteps(texels, w, h, steps, colours);
}

float texelsPerUnit(const TextureSampler& texture, const std::vector<Vertex>& vertices,
                    const std::vector<uint32_t>& triangles) {
    std::vector<float> ratios;
    for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
        for (int k = 0; k < 3; ++k) {
            const Vertex& a = vertices[triangles[i + size_t(k)]];
            const Vertex& b = vertices[triangles[i + size_t((k + 1) % 3)]];
            const float model = length(b.position - a.position);
            const float du = (b.tu - a.tu) * float(texture.width);
            const float dv = (b.tv - a.tv) * float(texture.height);
            const float texels = std::sqrt(du * du + dv * dv);
            if (model > 0 && texels > 0 && std::isfinite(model) && std::isfinite(texels)) {
                ratios.push_back(texels / model);
            }
        }
    }
    if (ratios.empty()) {
        return 0;
    }
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    return ratios[ratios.size() / 2];
}

int smoothStepsFor(float pixelsPerTexel) {
    int steps = 1;
    while (steps < kMaxSmoothSteps && float(steps) < 0.75f * pixelsPerTexel) {
        steps *= 2;
    }
    return steps;
}

} // namespace rm
