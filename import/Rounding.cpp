// The face's mesh on the byte grid the face file stores: every shape rounded, each vertex at a
// rest place of its own, and only the triangles that show in some shape.

#include "ImportSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace faceimport {

namespace {

uint8_t ToByte(float v) {
    return uint8_t(std::clamp(std::lround(v), 0L, 255L));
}

// Rounds every shape to bytes. Two vertices may not share a rest position: the player
// gives both the motion of the first, which would glue the lips' seam shut. A vertex that
// lands on a taken place moves its rest position to the nearest free one.
} // namespace

ByteShapes ToBytes(const std::vector<std::vector<Vec3>>& shapes) {
    ByteShapes out(shapes.size());
    for (size_t s = 0; s < shapes.size(); ++s) {
        for (const Vec3& p : shapes[s]) {
            out[s].push_back({ToByte(p[0]), ToByte(p[1]), ToByte(p[2])});
        }
    }
    std::set<std::array<uint8_t, 3>> taken;
    // Offsets in order of distance, down first (a lower lip moves down), then up, sideways,
    // in depth.
    std::vector<std::array<int, 3>> offsets;
    for (int r = 1; r <= 4; ++r) {
        for (int dz = -r; dz <= r; ++dz) {
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx) {
                    if (std::max({std::abs(dx), std::abs(dy), std::abs(dz)}) == r) {
                        offsets.push_back({dx, dy, dz});
                    }
                }
            }
        }
    }
    std::stable_sort(offsets.begin(), offsets.end(), [](const auto& a, const auto& b) {
        const int da = a[0] * a[0] + a[1] * a[1] + a[2] * a[2],
                  db = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
        return da < db;
    });
    for (size_t v = 0; v < out[0].size(); ++v) {
        std::array<uint8_t, 3>& p = out[0][v];
        if (taken.insert(p).second) {
            continue;
        }
        // Prefer the way the vertex moves with target 1.
        int sign = 1;
        if (out.size() > 1 && out[1][v][1] < p[1]) {
            sign = -1;
        }
        for (const auto& o : offsets) {
            const int x = p[0] + o[0], y = p[1] + sign * o[1], z = p[2] + o[2];
            if (x < 0 || x > 255 || y < 0 || y > 255 || z < 0 || z > 255) {
                continue;
            }
            const std::array<uint8_t, 3> q = {uint8_t(x), uint8_t(y), uint8_t(z)};
            if (taken.insert(q).second) {
                p = q;
                break;
            }
        }
    }
    return out;
}

ReadResult KeepShownTriangles(const ByteShapes& bytes,
                              const std::vector<std::array<uint32_t, 3>>& triangles,
                              FaceContents* pFace) {
    FaceContents& face = *pFace;
    face.version = 1;
    face.shapeCount = uint8_t(bytes.size());
    // A triangle that after rounding faces away (or has no area, seen from any side) in
    // every shape shows nowhere; it goes, and so do the vertices only it used.
    std::vector<uint32_t> remap(bytes.empty() ? 0 : bytes[0].size(), UINT32_MAX);
    std::vector<std::array<uint32_t, 3>> kept;
    for (const auto& t : triangles) {
        bool shows = false;
        for (const auto& shape : bytes) {
            const auto &a = shape[t[0]], &b = shape[t[1]], &c = shape[t[2]];
            // Twice the area on the y-down grid: positive when clockwise as the camera sees it.
            const int cross = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
            // Edge-on from the front but standing in depth (a step the rounding made
            // upright): the sway turns it to the camera, and without it the turned face
            // would show a crack.
            const bool upright = cross == 0 && (a[2] != b[2] || b[2] != c[2]) &&
                                 !(a[0] == b[0] && a[1] == b[1]) && !(b[0] == c[0] && b[1] == c[1]) &&
                                 !(a[0] == c[0] && a[1] == c[1]);
            shows = shows || cross > 0 || upright;
        }
        if (shows) {
            kept.push_back(t);
            for (uint32_t v : t) {
                remap[v] = 0;
            }
        }
    }
    face.shapes.assign(bytes.size(), {});
    uint32_t next = 0;
    for (size_t v = 0; v < remap.size(); ++v) {
        if (remap[v] == UINT32_MAX) {
            continue;
        }
        remap[v] = next++;
        for (size_t s = 0; s < bytes.size(); ++s) {
            face.shapes[s].push_back(bytes[s][v]);
        }
    }
    for (const auto& t : kept) {
        face.faces.push_back({uint8_t(remap[t[0]]), uint8_t(remap[t[1]]), uint8_t(remap[t[2]])});
    }
    if (face.faces.empty()) {
        return {false, "no triangle of the head faces the camera"};
    }
    return {true, {}};
}

} // namespace faceimport
