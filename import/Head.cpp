// The head on the face's grid: the kept triangles welded by position in every shape, turned
// to face the camera and framed like the sample faces; then only what the camera sees.

#include "ImportSteps.h"
#include "GridRaster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace faceimport {

namespace {

// Where the sample faces put the head at rest: its top at y = 4, its bottom at y = 246,
// centred on x = 128, its nearest point at z = 218.
constexpr float kHeadTop = 4;
constexpr float kHeadBottom = 246;
constexpr float kHeadFront = 218;
constexpr float kGridMargin = 3; // steps kept free at the grid's edges
// Welding resolution: 4096 parts of a grid step, about a millionth of the head.
constexpr double kWeldSteps = 4096;

} // namespace

Vec3 GridFrame::ToGrid(const Vec3& p) const {
    const float x = turned ? -p[0] : p[0];
    const float z = turned ? -p[2] : p[2];
    // x right, y down from the top, z towards the camera.
    return {(x - origin[0]) * scale + offsetX, (origin[1] - p[1]) * scale + offsetY,
            (z - origin[2]) * scale + offsetZ};
}

Vec3 GridFrame::VectorToGrid(const Vec3& d) const {
    return {(turned ? -d[0] : d[0]) * scale, -d[1] * scale, (turned ? -d[2] : d[2]) * scale};
}

ReadResult BuildHead(const SourceModel& model, const TargetChoice& choice,
                     const HeadSelection& head, GridHead* pHead, GridFrame* pFrame) {
    const size_t shapeCount = 1 + choice.shapes.size();
    // Every kept mesh's positions in every shape, in world space.
    std::vector<std::vector<std::vector<Vec3>>> world(model.meshes.size()); // [mesh][shape][vertex]
    std::vector<bool> meshUsed(model.meshes.size(), false);
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        meshUsed[m] = std::find(head.keepTriangle[m].begin(), head.keepTriangle[m].end(), true) !=
                      head.keepTriangle[m].end();
        if (!meshUsed[m]) {
            continue;
        }
        const SourceMesh& mesh = model.meshes[m];
        world[m].assign(shapeCount, mesh.positions);
        for (size_t s = 1; s < shapeCount; ++s) {
            for (const ExpressionBind& b : choice.shapes[s - 1].binds) {
                if (size_t(b.mesh) != m) {
                    continue;
                }
                const std::vector<Vec3>& delta = mesh.targets[size_t(b.target)].delta;
                for (size_t v = 0; v < delta.size() && v < mesh.positions.size(); ++v) {
                    for (int k = 0; k < 3; ++k) {
                        world[m][s][v][size_t(k)] += b.weight * delta[v][size_t(k)];
                    }
                }
            }
        }
    }
    // The rest head's extent, and where its moving parts lie.
    Vec3 lo = {INFINITY, INFINITY, INFINITY}, hi = {-INFINITY, -INFINITY, -INFINITY};
    double movedZ = 0;
    size_t moved = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        if (!meshUsed[m]) {
            continue;
        }
        const SourceMesh& mesh = model.meshes[m];
        for (size_t t = 0; t < head.keepTriangle[m].size(); ++t) {
            if (!head.keepTriangle[m][t]) {
                continue;
            }
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = mesh.indices[t * 3 + size_t(k)];
                const Vec3& p = world[m][0][v];
                for (int i = 0; i < 3; ++i) {
                    lo[size_t(i)] = std::min(lo[size_t(i)], p[size_t(i)]);
                    hi[size_t(i)] = std::max(hi[size_t(i)], p[size_t(i)]);
                }
                for (size_t s = 1; s < shapeCount && s <= 3; ++s) {
                    if (world[m][s][v] != p) {
                        movedZ += p[2];
                        ++moved;
                        break;
                    }
                }
            }
        }
    }
    if (!(hi[1] > lo[1]) || !std::isfinite(hi[1] - lo[1])) {
        return {false, "the head has no height (no triangles, or all at one level)"};
    }
    GridFrame frame;
    // A model whose mouth and eyes lie behind the head's middle faces -z: turn it round. VRM
    // readers have already turned theirs.
    if (model.format.rfind("VRM", 0) != 0 && moved > 0) {
        const double centreZ = 0.5 * (double(lo[2]) + double(hi[2]));
        frame.turned = movedZ / double(moved) < centreZ - 0.05 * (double(hi[2]) - double(lo[2]));
    }
    const float cx = 0.5f * (lo[0] + hi[0]);
    frame.origin = {frame.turned ? -cx : cx, hi[1], frame.turned ? -lo[2] : hi[2]};
    frame.offsetX = 128;
    frame.offsetY = kHeadTop;
    frame.offsetZ = kHeadFront;
    // The scale that gives the sample's height, reduced where a shape would leave the grid.
    float scale = (kHeadBottom - kHeadTop) / (hi[1] - lo[1]);
    frame.scale = 1;
    std::vector<bool> keptVertex;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        if (!meshUsed[m]) {
            continue;
        }
        keptVertex.assign(model.meshes[m].positions.size(), false);
        for (size_t t = 0; t < head.keepTriangle[m].size(); ++t) {
            for (int k = 0; k < 3 && head.keepTriangle[m][t]; ++k) {
                keptVertex[model.meshes[m].indices[t * 3 + size_t(k)]] = true;
            }
        }
        for (size_t s = 0; s < shapeCount; ++s) {
            for (size_t v = 0; v < world[m][s].size(); ++v) {
                if (!keptVertex[v]) {
                    continue;
                }
                const Vec3 g = frame.ToGrid(world[m][s][v]); // at scale 1: offsets from the anchor
                const float dx = std::fabs(g[0] - frame.offsetX);
                const float dy = g[1] - frame.offsetY;
                if (dx > 0) {
                    scale = std::min(scale, (128 - kGridMargin) / dx);
                }
                if (dy > 0) {
                    scale = std::min(scale, (255 - kGridMargin - kHeadTop) / dy);
                }
            }
        }
    }
    frame.scale = scale;
    *pFrame = frame;

    // Weld by position in every shape: vertices that share their rest position but move
    // apart (the lips' seam) stay two.
    GridHead out;
    out.shapes.assign(shapeCount, {});
    std::unordered_map<std::string, uint32_t> weld;
    std::string key;
    std::vector<uint32_t> welded;
    for (size_t m = 0; m < model.meshes.size(); ++m) {
        if (!meshUsed[m]) {
            continue;
        }
        const SourceMesh& mesh = model.meshes[m];
        welded.assign(mesh.positions.size(), UINT32_MAX);
        for (size_t t = 0; t < head.keepTriangle[m].size(); ++t) {
            if (!head.keepTriangle[m][t]) {
                continue;
            }
            std::array<uint32_t, 3> tri{};
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = mesh.indices[t * 3 + size_t(k)];
                if (welded[v] == UINT32_MAX) {
                    // Positions a millionth of the head's size apart are one; meshes
                    // that meet along a seam (a face and the back of its head) so stay
                    // joined through the reduction.
                    key.assign(shapeCount * sizeof(int32_t) * 3, '\0');
                    for (size_t s = 0; s < shapeCount; ++s) {
                        const Vec3 g = frame.ToGrid(world[m][s][v]);
                        for (size_t k = 0; k < 3; ++k) {
                            const int32_t q = int32_t(std::lround(double(g[k]) * kWeldSteps));
                            std::memcpy(&key[(s * 3 + k) * sizeof(int32_t)], &q, sizeof(q));
                        }
                    }
                    auto [it, inserted] = weld.emplace(key, uint32_t(out.shapes[0].size()));
                    if (inserted) {
                        for (size_t s = 0; s < shapeCount; ++s) {
                            out.shapes[s].push_back(frame.ToGrid(world[m][s][v]));
                        }
                    }
                    welded[v] = it->second;
                }
                tri[size_t(k)] = welded[v];
            }
            if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) {
                continue;
            }
            // Counter-clockwise from the front in world space is clockwise on the grid's
            // y-down screen only after swapping two corners (turning the model round keeps
            // the order).
            std::swap(tri[1], tri[2]);
            std::array<uint8_t, 3> corners = {0, 2, 1};
            const int material = mesh.triangleMaterial[t];
            const bool twoSided = material >= 0 && model.materials[size_t(material)].doubleSided;
            out.twoSided.push_back(twoSided);
            out.textureOnly.push_back(
                TextureOnly(mesh, material >= 0 ? &model.materials[size_t(material)] : nullptr));
            out.triangles.push_back(tri);
            out.source.emplace_back(int(m), int(t));
            out.corners.push_back(corners);
        }
    }
    if (out.triangles.empty()) {
        return {false, "the head has no triangles"};
    }
    out.heightSteps = (hi[1] - lo[1]) * frame.scale;
    *pHead = std::move(out);
    return {true, {}};
}

size_t MarkVisible(GridHead* pHead) {
    // Two pixels per grid step; a triangle seen in any shape at one pixel or more stays.
    constexpr int kSize = 512;
    constexpr float kPixelsPerStep = 2;
    const size_t tris = pHead->triangles.size();
    std::vector<bool> seen(tris, false);
    std::vector<bool> seenFront(tris, false);
    std::vector<float> depth(size_t(kSize) * kSize);
    std::vector<uint32_t> id(size_t(kSize) * kSize); // triangle * 2, + 1 when seen from its back
    for (const std::vector<Vec3>& shape : pHead->shapes) {
        std::fill(depth.begin(), depth.end(), -std::numeric_limits<float>::infinity());
        std::fill(id.begin(), id.end(), UINT32_MAX);
        for (size_t t = 0; t < tris; ++t) {
            const auto& tri = pHead->triangles[t];
            const Vec3& a = shape[tri[0]];
            const Vec3& b = shape[tri[1]];
            const Vec3& c = shape[tri[2]];
            auto draw = [&](const Vec3& p, const Vec3& q, const Vec3& r, uint32_t mark) {
                ScanGridTriangle(p, q, r, kSize, kPixelsPerStep,
                                 [&](int x, int y, float w0, float w1, float w2) {
                                     const float z =
                                         w0 * p[2] + w1 * q[2] + w2 * r[2]; // larger is nearer
                                     const size_t i = size_t(y) * kSize + size_t(x);
                                     if (z > depth[i]) {
                                         depth[i] = z;
                                         id[i] = mark;
                                     }
                                 });
            };
            draw(a, b, c, uint32_t(t * 2));
            if (t < pHead->twoSided.size() && pHead->twoSided[t]) {
                draw(a, c, b, uint32_t(t * 2 + 1));
            }
        }
        for (uint32_t mark : id) {
            if (mark != UINT32_MAX) {
                seen[mark / 2] = true;
                if (mark % 2 == 0) {
                    seenFront[mark / 2] = true;
                }
            }
        }
    }
    // A two-sided triangle the camera sees only from its back turns that side to the camera.
    for (size_t t = 0; t < tris; ++t) {
        if (seen[t] && !seenFront[t]) {
            std::swap(pHead->triangles[t][1], pHead->triangles[t][2]);
            std::swap(pHead->corners[t][1], pHead->corners[t][2]);
        }
    }
    pHead->visible = seen;
    return size_t(std::count(seen.begin(), seen.end(), true));
}

} // namespace faceimport
