// Lids for eyes the eyes-closed target cannot close on the face (see FindLids in
// FaceImport.h). Where the model, seen from the front, changes as its eyes close while the
// face shows the very same texels in both shapes, the face cannot follow: the texels under
// the eye are the eye's. Each such place gets a lid of two rows of three vertices: at rest
// both rows lie on one line of skin just above it, so the lid has no area and shows
// nothing; with the eyes closed the lower row drops to the place's bottom and the lid
// stretches that line's skin over the eye, in front of the skin behind it and behind
// what the model draws in front (its lashes).

#include "FaceImport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace faceimport {

namespace {

constexpr int kSide = 256;
constexpr size_t kClosed = 3;    // the eyes-closed shape
constexpr int kChange = 40;      // RGB distance that counts as a change of the model's
constexpr size_t kSmallest = 16; // texels: a smaller place is a speck, not an eye
constexpr size_t kMostLids = 2;
constexpr int kFarthestLine = 24; // how far from the place its lid's rest line may lie

int Distance(const std::array<uint8_t, 3>& p, const std::array<uint8_t, 3>& q) {
    const int dr = p[0] - q[0], dg = p[1] - q[1], db = p[2] - q[2];
    return int(std::lround(std::sqrt(double(dr * dr + dg * dg + db * db))));
}

} // namespace

std::vector<Lid> FindLids(const SourceModel& model, const GridHead& head,
                          const std::vector<std::vector<std::array<uint8_t, 3>>>& bytes,
                          const std::vector<std::array<uint32_t, 3>>& triangles) {
    std::vector<Lid> lids;
    if (bytes.size() <= kClosed || head.shapes.size() <= kClosed) {
        return lids;
    }
    std::vector<bool> restCovered, closedCovered;
    const auto modelRest = DrawModelFront(model, head, 0, &restCovered);
    const auto modelClosed = DrawModelFront(model, head, kClosed, &closedCovered);
    std::vector<int> restTexel, closedTexel;
    std::vector<float> restDepth, closedDepth;
    DrawFaceFront(bytes, triangles, 0, &restTexel, &restDepth);
    DrawFaceFront(bytes, triangles, kClosed, &closedTexel, &closedDepth);
    // The places the face cannot close: the model changes, the face shows the same texel.
    std::vector<bool> stuck(size_t(kSide) * kSide, false);
    for (size_t i = 0; i < stuck.size(); ++i) {
        stuck[i] = restCovered[i] && closedCovered[i] && restTexel[i] >= 0 &&
                   restTexel[i] == closedTexel[i] &&
                   Distance(modelRest[i], modelClosed[i]) > kChange;
    }
    // Each connected place (four neighbours), largest first.
    struct Place {
        size_t size = 0;
        int x0 = kSide, x1 = -1, y0 = kSide, y1 = -1;
        std::vector<std::array<uint8_t, 3>> colours;
    };
    std::vector<Place> places;
    std::vector<bool> seen(stuck.size(), false);
    for (size_t start = 0; start < stuck.size(); ++start) {
        if (!stuck[start] || seen[start]) {
            continue;
        }
        Place place;
        std::vector<size_t> queue = {start};
        seen[start] = true;
        for (size_t q = 0; q < queue.size(); ++q) {
            const size_t i = queue[q];
            const int x = int(i % kSide), y = int(i / kSide);
            ++place.size;
            place.x0 = std::min(place.x0, x);
            place.x1 = std::max(place.x1, x);
            place.y0 = std::min(place.y0, y);
            place.y1 = std::max(place.y1, y);
            place.colours.push_back(modelClosed[i]);
            const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
            for (int k = 0; k < 4; ++k) {
                if (nx[k] < 0 || ny[k] < 0 || nx[k] >= kSide || ny[k] >= kSide) {
                    continue;
                }
                const size_t n = size_t(ny[k]) * kSide + size_t(nx[k]);
                if (stuck[n] && !seen[n]) {
                    seen[n] = true;
                    queue.push_back(n);
                }
            }
        }
        if (place.size >= kSmallest && place.x1 > place.x0 && place.y1 > place.y0) {
            places.push_back(std::move(place));
        }
    }
    std::stable_sort(places.begin(), places.end(),
                     [](const Place& a, const Place& b) { return a.size > b.size; });
    for (size_t p = 0; p < places.size() && lids.size() < kMostLids; ++p) {
        Place& place = places[p];
        Lid lid;
        lid.x0 = place.x0;
        lid.x1 = place.x1 + 1;
        // The skin: the brighter half's middle colour, so the closed lashes' line, dark
        // and thin, does not colour the lid.
        std::sort(place.colours.begin(), place.colours.end(), [](const auto& a, const auto& b) {
            return a[0] + a[1] + a[2] < b[0] + b[1] + b[2];
        });
        lid.colour = place.colours[place.colours.size() * 3 / 4];
        // The rest line: the nearest row above or below the place that is already that
        // skin all along, so that the line shows nothing new at rest. The lid's other edge
        // reaches across the place to its far side.
        auto skinRow = [&](int y) {
            if (y < 0 || y >= kSide) {
                return false;
            }
            for (int x = std::max(0, lid.x0 - 1); x <= std::min(kSide - 1, lid.x1); ++x) {
                const size_t i = size_t(y) * kSide + size_t(x);
                if (!restCovered[i] || Distance(modelRest[i], lid.colour) > kChange) {
                    return false;
                }
            }
            return true;
        };
        lid.y = -1;
        for (int d = 2; d <= kFarthestLine && lid.y < 0; ++d) {
            if (skinRow(place.y0 - d)) {
                lid.y = place.y0 - d;
                lid.reach = place.y1 + 1;
            } else if (skinRow(place.y1 + d)) {
                lid.y = place.y1 + d;
                lid.reach = place.y0 - 1;
            }
        }
        if (lid.y < 0) {
            continue; // no skin on either side: a lid would show at rest
        }
        // Each edge just in front of the face along it with the eyes closed, so that the
        // lid lies on the skin behind the eye and what stands nearer (the lashes' closed
        // line, the brows) stays in front of it.
        auto frontAlong = [&](int y) {
            float z = -std::numeric_limits<float>::infinity();
            for (int x = lid.x0; x <= std::min(kSide - 1, lid.x1); ++x) {
                z = std::max(z,
                             closedDepth[size_t(std::clamp(y, 0, kSide - 1)) * kSide + size_t(x)]);
            }
            return std::isfinite(z) ? std::clamp(int(std::floor(z)) + 1, 1, 255) : 255;
        };
        lid.z = frontAlong(lid.y);
        lid.zFar = frontAlong(lid.reach);
        lids.push_back(lid);
    }
    return lids;
}

bool AddLids(const std::vector<Lid>& lids, std::vector<std::vector<std::array<uint8_t, 3>>>* pBytes,
             std::vector<std::array<uint32_t, 3>>* pTriangles) {
    auto bytes = *pBytes;
    auto triangles = *pTriangles;
    std::set<std::array<uint8_t, 3>> taken(bytes[0].begin(), bytes[0].end());
    for (const Lid& lid : lids) {
        const int xs[2] = {lid.x0, lid.x1};
        // Top row at the lid's depth, bottom row one step behind, each where no vertex is.
        int z = lid.z;
        auto freeAt = [&](int zz) {
            for (int x : xs) {
                for (int dz : {0, -1}) {
                    if (zz + dz < 0 ||
                        taken.count({uint8_t(x), uint8_t(lid.y), uint8_t(zz + dz)})) {
                        return false;
                    }
                }
            }
            return zz <= 255;
        };
        int tries = 0;
        while (!freeAt(z) && tries < 256) {
            z = z > 1 ? z - 1 : 255;
            ++tries;
        }
        if (tries >= 256) {
            return false;
        }
        const uint32_t first = uint32_t(bytes[0].size());
        for (int row = 0; row < 2; ++row) {
            for (int x : xs) {
                const std::array<uint8_t, 3> rest = {uint8_t(x), uint8_t(lid.y), uint8_t(z - row)};
                taken.insert(rest);
                for (size_t s = 0; s < bytes.size(); ++s) {
                    std::array<uint8_t, 3> p = rest;
                    if (s == kClosed && row == 1) {
                        p[1] = uint8_t(std::clamp(lid.reach, 0, 255));
                        p[2] = uint8_t(lid.zFar);
                    }
                    bytes[s].push_back(p);
                }
            }
        }
        // Clockwise as the camera sees them with the eyes closed (y grows downwards): the
        // fixed row left to right, then the moving row, below it or above it.
        const bool down = lid.reach > lid.y;
        const uint32_t f0 = first, f1 = first + 1, m0 = first + 2, m1 = first + 3;
        if (down) {
            triangles.push_back({f0, f1, m1});
            triangles.push_back({f0, m1, m0});
        } else {
            triangles.push_back({f0, m1, f1});
            triangles.push_back({f0, m0, m1});
        }
    }
    *pBytes = std::move(bytes);
    *pTriangles = std::move(triangles);
    return true;
}

} // namespace faceimport
