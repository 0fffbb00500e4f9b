// Each target's motion fitted to the model's own picture in that target. The mesh's motion
// comes from the model's surface under each vertex, which is right for skin but only near
// for what a target uncovers or covers: the edge of an opening, a lid's line of lashes. Here
// every vertex the target moves may move a grid step or two further, one at a time, wherever
// that brings the face's change from its rest nearer the model's change; no triangle turns
// over and no vertex strays far from where the model's surface took it.

#include "ImportSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace faceimport {

namespace {

constexpr int kSide = kGridSide;
// How far a vertex may move from where the model's surface took it, in grid steps.
constexpr int kMaxNudge = 8;
// Rounds over every vertex; a round that improves nothing ends the fit sooner.
constexpr int kMaxRounds = 12;
// A model's change below this (RGB distance) is noise of the drawing, not the target's.
constexpr float kChanged = 12;
// How far around what changes the vertices may move, in pixels.
constexpr int kReach = 4;

using Colour = std::array<float, 3>;

float Distance(const Colour& p, const Colour& q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

struct Box {
    int x0 = kSide, y0 = kSide, x1 = -1, y1 = -1; // inclusive
    void Add(int x, int y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    void Add(const Box& b) {
        if (b.x1 >= b.x0) {
            Add(b.x0, b.y0);
            Add(b.x1, b.y1);
        }
    }
    bool Meets(const Box& b) const { return x0 <= b.x1 && b.x0 <= x1 && y0 <= b.y1 && b.y0 <= y1; }
};

// Twice the area on the y-down grid: positive when clockwise as the camera sees it.
int Cross(const std::array<uint8_t, 3>& a, const std::array<uint8_t, 3>& b,
          const std::array<uint8_t, 3>& c) {
    return (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
}

// The face in one shape as the player draws it from the front, redrawn a box at a time.
class ShapeFit {
public:
    ShapeFit(ByteShapes* pShapes, size_t shape,
             const std::vector<std::array<uint32_t, 3>>& triangles,
             const std::vector<Colour>& texture, const std::vector<Colour>& goal)
        : m_shapes(*pShapes), m_shape(shape), m_triangles(triangles), m_texture(texture),
          m_goal(goal), m_texel(size_t(kSide) * kSide, -1),
          m_depth(m_texel.size(), -std::numeric_limits<float>::infinity()),
          m_miss(m_texel.size(), 0), m_corners(m_shapes[0].size()), m_together(m_shapes[0].size()) {
        for (size_t t = 0; t < triangles.size(); ++t) {
            for (uint32_t v : triangles[t]) {
                m_corners[v].push_back(t);
            }
            m_bounds.push_back(Bounds(t));
        }
        // Vertices apart at rest that the shape brings to one place (a lid's edge closed
        // onto the lower lid) move together: moved apart they would open a sliver of what
        // lies between them at rest (the eye under the closed lid).
        const auto& at = m_shapes[m_shape];
        const auto& rest = m_shapes[0];
        for (uint32_t v = 0; v < at.size(); ++v) {
            m_together[v] = {v};
        }
        for (uint32_t v = 0; v < at.size(); ++v) {
            for (uint32_t w = v + 1; w < at.size(); ++w) {
                if (at[v][0] == at[w][0] && at[v][1] == at[w][1] &&
                    (rest[v][0] != rest[w][0] || rest[v][1] != rest[w][1])) {
                    m_together[v].push_back(w);
                    m_together[w].push_back(v);
                }
            }
        }
        Redraw(Box{0, 0, kSide - 1, kSide - 1});
    }

    // The triangles' reach in this shape.
    Box Bounds(size_t t) const {
        Box b;
        for (uint32_t v : m_triangles[t]) {
            const auto& p = m_shapes[m_shape][v];
            b.Add(std::max(0, p[0] - 1), std::max(0, p[1] - 1));
            b.Add(std::min(kSide - 1, p[0] + 1), std::min(kSide - 1, p[1] + 1));
        }
        return b;
    }
    Box VertexBounds(uint32_t v) const {
        Box b;
        for (size_t t : m_corners[v]) {
            b.Add(m_bounds[t]);
        }
        return b;
    }

    // Moves vertex v by dx, dy when that lowers the miss and turns no triangle over; true
    // when it moved.
    bool TryMove(uint32_t v, int dx, int dy) {
        auto& shape = m_shapes[m_shape];
        const std::vector<uint32_t>& group = m_together[v];
        for (uint32_t g : group) {
            const int x = shape[g][0] + dx, y = shape[g][1] + dy;
            if (x < 0 || y < 0 || x >= kSide || y >= kSide) {
                return false;
            }
        }
        m_touched.clear();
        for (uint32_t g : group) {
            m_touched.insert(m_touched.end(), m_corners[g].begin(), m_corners[g].end());
        }
        std::sort(m_touched.begin(), m_touched.end());
        m_touched.erase(std::unique(m_touched.begin(), m_touched.end()), m_touched.end());
        const std::vector<size_t>& touched = m_touched;
        m_before.clear();
        Box box;
        for (size_t t : touched) {
            const auto& tri = m_triangles[t];
            m_before.push_back(Cross(shape[tri[0]], shape[tri[1]], shape[tri[2]]));
            box.Add(m_bounds[t]);
        }
        m_was.clear();
        for (uint32_t g : group) {
            m_was.push_back(shape[g]);
            shape[g][0] = uint8_t(shape[g][0] + dx);
            shape[g][1] = uint8_t(shape[g][1] + dy);
        }
        auto undo = [&] {
            for (size_t k = 0; k < group.size(); ++k) {
                shape[group[k]] = m_was[k];
            }
        };
        for (size_t k = 0; k < touched.size(); ++k) {
            const auto& tri = m_triangles[touched[k]];
            if (m_before[k] >= 0 && Cross(shape[tri[0]], shape[tri[1]], shape[tri[2]]) < 0) {
                undo();
                return false;
            }
        }
        for (size_t t : touched) {
            m_bounds[t] = Bounds(t);
            box.Add(m_bounds[t]);
        }
        const double old = Keep(box);
        if (Redraw(box, true) < old - 1e-3) {
            return true;
        }
        undo();
        for (size_t t : touched) {
            m_bounds[t] = Bounds(t);
        }
        Restore(box);
        return false;
    }

    const std::vector<std::array<uint8_t, 3>>& Positions() const { return m_shapes[m_shape]; }

    void MarkNeighbours(uint32_t v, std::vector<uint8_t>* pMarks) const {
        for (uint32_t g : m_together[v]) {
            for (size_t t : m_corners[g]) {
                for (uint32_t w : m_triangles[t]) {
                    (*pMarks)[w] = 1;
                }
            }
        }
    }

    // Vertices of triangles that reach what the target changes.
    std::vector<uint32_t> Movable(const std::vector<uint8_t>& changed) const {
        std::vector<uint32_t> out;
        for (uint32_t v = 0; v < m_corners.size(); ++v) {
            Box b = VertexBounds(v);
            bool meets = false;
            for (int y = b.y0; y <= b.y1 && !meets; ++y) {
                for (int x = b.x0; x <= b.x1 && !meets; ++x) {
                    meets = changed[size_t(y) * kSide + size_t(x)] != 0;
                }
            }
            if (meets) {
                out.push_back(v);
            }
        }
        return out;
    }

private:
    // Keeps what the box shows, for Restore; the miss there.
    double Keep(const Box& b) {
        m_kept.clear();
        double sum = 0;
        for (int y = b.y0; y <= b.y1; ++y) {
            for (int x = b.x0; x <= b.x1; ++x) {
                const size_t i = size_t(y) * kSide + size_t(x);
                m_kept.push_back({m_texel[i], m_depth[i], m_miss[i]});
                sum += m_miss[i];
            }
        }
        return sum;
    }
    void Restore(const Box& b) {
        size_t k = 0;
        for (int y = b.y0; y <= b.y1; ++y) {
            for (int x = b.x0; x <= b.x1; ++x) {
                const size_t i = size_t(y) * kSide + size_t(x);
                m_texel[i] = m_kept[k].texel;
                m_depth[i] = m_kept[k].depth;
                m_miss[i] = m_kept[k].miss;
                ++k;
            }
        }
    }

    // Draws every triangle over the box, in the face's order, as DrawFaceFront does; the miss
    // there. With kept, only pixels whose texel changed since Keep are measured again.
    double Redraw(const Box& box, bool kept = false) {
        for (int y = box.y0; y <= box.y1; ++y) {
            for (int x = box.x0; x <= box.x1; ++x) {
                const size_t i = size_t(y) * kSide + size_t(x);
                m_texel[i] = -1;
                m_depth[i] = -std::numeric_limits<float>::infinity();
            }
        }
        const rm::PixelRect clip{box.x0, box.y0, box.x1 + 1, box.y1 + 1};
        for (size_t t = 0; t < m_triangles.size(); ++t) {
            if (m_bounds[t].Meets(box)) {
                DrawFaceTriangle(m_shapes, m_triangles[t], m_shape, clip, &m_texel, &m_depth);
            }
        }
        double sum = 0;
        size_t k = 0;
        for (int y = box.y0; y <= box.y1; ++y) {
            for (int x = box.x0; x <= box.x1; ++x, ++k) {
                const size_t i = size_t(y) * kSide + size_t(x);
                if (!kept || m_texel[i] != m_kept[k].texel) {
                    const Colour shown =
                        m_texel[i] >= 0 ? m_texture[size_t(m_texel[i])] : Colour{0, 0, 0};
                    m_miss[i] = Distance(shown, m_goal[i]);
                }
                sum += m_miss[i];
            }
        }
        return sum;
    }

    struct Kept {
        int texel;
        float depth;
        float miss;
    };
    ByteShapes& m_shapes;
    size_t m_shape;
    const std::vector<std::array<uint32_t, 3>>& m_triangles;
    const std::vector<Colour>& m_texture;
    const std::vector<Colour>& m_goal;
    std::vector<int> m_texel;
    std::vector<float> m_depth;
    std::vector<float> m_miss;
    std::vector<std::vector<size_t>> m_corners;    // per vertex, the triangles it is a corner of
    std::vector<Box> m_bounds;                     // per triangle, as it lies now
    std::vector<std::vector<uint32_t>> m_together; // per vertex, those that move with it
    std::vector<size_t> m_touched;
    std::vector<std::array<uint8_t, 3>> m_was;
    std::vector<int> m_before;
    std::vector<Kept> m_kept;
};

// The model's picture in sRGB, black where nothing covers it, as the comparison sees it.
std::vector<Colour> ModelSrgb(ModelPictures& pictures, size_t shape) {
    const ModelPicture& m = pictures[shape];
    std::vector<Colour> out(m.colour.size(), Colour{0, 0, 0});
    for (size_t i = 0; i < m.colour.size(); ++i) {
        if (m.covered[i]) {
            for (size_t k = 0; k < 3; ++k) {
                out[i][k] = float(SrgbByte(m.colour[i][k]));
            }
        }
    }
    return out;
}

std::vector<Colour> FaceSrgb(const ByteShapes& shapes,
                             const std::vector<std::array<uint32_t, 3>>& triangles, size_t shape,
                             const std::vector<Colour>& texture) {
    std::vector<int> texel;
    std::vector<float> depth;
    DrawFaceFront(shapes, triangles, shape, &texel, &depth);
    std::vector<Colour> out(texel.size(), Colour{0, 0, 0});
    for (size_t i = 0; i < texel.size(); ++i) {
        if (texel[i] >= 0) {
            out[i] = texture[size_t(texel[i])];
        }
    }
    return out;
}

// Pixels where the model or the face changes from the rest, widened by kReach.
std::vector<uint8_t> Changed(const std::vector<Colour>& goal, const std::vector<Colour>& rest,
                             const std::vector<Colour>& now) {
    std::vector<uint8_t> seed(goal.size(), 0), out(goal.size(), 0);
    for (size_t i = 0; i < goal.size(); ++i) {
        seed[i] = Distance(goal[i], rest[i]) > kChanged || Distance(now[i], rest[i]) > kChanged;
    }
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            if (!seed[size_t(y) * kSide + size_t(x)]) {
                continue;
            }
            for (int ny = std::max(0, y - kReach); ny <= std::min(kSide - 1, y + kReach); ++ny) {
                for (int nx = std::max(0, x - kReach); nx <= std::min(kSide - 1, x + kReach);
                     ++nx) {
                    out[size_t(ny) * kSide + size_t(nx)] = 1;
                }
            }
        }
    }
    return out;
}

// Moves each movable vertex a step at a time while the miss falls. A vertex is tried again
// only after it or a neighbour moved, at most kMaxRounds times over all of them.
void Descend(ShapeFit* pFit, const std::vector<uint32_t>& movable) {
    const auto start = pFit->Positions();
    const int moves[][2] = {{1, 0},  {-1, 0},  {0, 1}, {0, -1}, {1, 1}, {1, -1},
                            {-1, 1}, {-1, -1}, {2, 0}, {-2, 0}, {0, 2}, {0, -2}};
    std::vector<uint8_t> active(start.size(), 0), next(start.size(), 0);
    for (uint32_t v : movable) {
        active[v] = 1;
    }
    for (int round = 0; round < kMaxRounds; ++round) {
        bool moved = false;
        std::fill(next.begin(), next.end(), 0);
        for (uint32_t v : movable) {
            if (!active[v]) {
                continue;
            }
            for (const auto& m : moves) {
                const auto& p = pFit->Positions()[v];
                if (std::abs(p[0] + m[0] - start[v][0]) <= kMaxNudge &&
                    std::abs(p[1] + m[1] - start[v][1]) <= kMaxNudge &&
                    pFit->TryMove(v, m[0], m[1])) {
                    moved = true;
                    pFit->MarkNeighbours(v, &next);
                }
            }
        }
        if (!moved) {
            break;
        }
        active.swap(next);
    }
}

void RefineShape(ModelPictures& pictures, size_t shape,
                 const std::vector<std::array<uint32_t, 3>>& triangles,
                 const std::vector<Colour>& texture, const std::vector<Colour>& faceRest,
                 const std::vector<Colour>& modelRest, ByteShapes* pShapes) {
    // What the face should show: its own rest changed as the model changes.
    const std::vector<Colour> model = ModelSrgb(pictures, shape);
    std::vector<Colour> goal(model.size());
    for (size_t i = 0; i < goal.size(); ++i) {
        for (size_t k = 0; k < 3; ++k) {
            goal[i][k] = faceRest[i][k] + model[i][k] - modelRest[i][k];
        }
    }
    const std::vector<uint8_t> changed =
        Changed(goal, faceRest, FaceSrgb(*pShapes, triangles, shape, texture));
    ShapeFit fit(pShapes, shape, triangles, texture, goal);
    Descend(&fit, fit.Movable(changed));
}

} // namespace

void RefineTargets(ModelPictures& pictures, const BakedTexture& baked,
                   const std::vector<std::array<uint32_t, 3>>& triangles,
                   const std::vector<size_t>& which, ByteShapes* pShapes) {
    std::vector<Colour> texture(baked.rgb.size() / 3);
    for (size_t i = 0; i < texture.size(); ++i) {
        texture[i] = {float(baked.rgb[i * 3]), float(baked.rgb[i * 3 + 1]),
                      float(baked.rgb[i * 3 + 2])};
    }
    const std::vector<Colour> faceRest = FaceSrgb(*pShapes, triangles, 0, texture);
    const std::vector<Colour> modelRest = ModelSrgb(pictures, 0);
    for (size_t s : which) {
        if (s > 0 && s < pictures.size() && s < pShapes->size()) {
            RefineShape(pictures, s, triangles, texture, faceRest, modelRest, pShapes);
        }
    }
}

} // namespace faceimport
