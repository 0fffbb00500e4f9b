// The face's own mesh: rows across the head from the top of its outline to the bottom, each
// pair of neighbouring rows zipped into a strip of triangles. The row through the eyes
// carries, for each eye, three chains between the eye's corners (the top of the lid band,
// the upper lid's edge, the lower lid's edge); the row through the mouth carries two (the
// upper lip's edge and the lower lip's), a slit a few texels high between them. Rows are
// as far apart as the face's limits allow.

#include "GridRaster.h"
#include "ImportSteps.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace faceimport {

namespace {

// Rows of texels of the lid band at rest: the closed lid's picture, squeezed.
constexpr int kLidRows = 4;
// Rows of skin above a swept lid's lashes, at least: they stretch over the closed eye.
constexpr int kSweptSkinRows = 3;
// Where the lid chains' points lie across the eye, as shares of its width. The corners lie a
// step outside, so that the chains follow the opening's outline to its ends, however square
// they are.
constexpr float kEyeChain[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};

using Row = std::vector<uint32_t>; // vertex numbers, left to right

// Whole numbers from a to b, both included, spaced by step times spacing(t): closer where
// spacing is small. The budget goes to what moves this way: rows and columns crowd round
// the eyes and the mouth, and thin out over the hair and at the outline.
template <class Spacing> std::vector<int> Graded(int a, int b, float step, Spacing&& spacing) {
    if (b <= a) {
        return {a};
    }
    std::vector<double> sum(size_t(b - a) + 1, 0.0);
    for (int t = a; t < b; ++t) {
        sum[size_t(t - a) + 1] =
            sum[size_t(t - a)] + 1.0 / (double(step) * spacing(float(t) + 0.5f));
    }
    const int n = std::max(1, int(std::lround(sum.back())));
    std::vector<int> out = {a};
    size_t t = 0;
    for (int k = 1; k < n; ++k) {
        const double want = sum.back() * k / n;
        while (t + 1 < sum.size() && sum[t + 1] < want) {
            ++t;
        }
        const int v = a + int(t) + 1;
        if (v > out.back() && v < b) {
            out.push_back(v);
        }
    }
    out.push_back(b);
    return out;
}

// Spacing across the face: finest at its middle, twice that at the sides.
float ColumnSpacing(float x, float centre) {
    return 0.65f + 0.85f * std::min(1.0f, std::fabs(x - centre) / 80.0f);
}

class Builder {
public:
    Builder(const GridHead& head, const FrontView& rest) : m_head(head), m_rest(rest) {
        m_left.assign(kGridSide, -1);
        m_right.assign(kGridSide, -1);
        for (int y = 0; y < kGridSide; ++y) {
            for (int x = 0; x < kGridSide; ++x) {
                if (rest.Covered(x, y)) {
                    if (m_left[size_t(y)] < 0) {
                        m_left[size_t(y)] = x;
                    }
                    m_right[size_t(y)] = x + 1;
                }
            }
        }
    }

    // The outline at grid line y: the covered span of the texel rows round it. A few rows
    // either way, so that a notch a row or two high (where an ear meets the head) does not
    // pull a row's end in: under the sway the notch would pinch shut round the background.
    bool Outline(int y, int* pLeft, int* pRight) const {
        int left = kGridSide, right = -1;
        for (int r = y - 4; r <= y + 3; ++r) {
            if (r >= 0 && r < kGridSide && m_left[size_t(r)] >= 0) {
                left = std::min(left, m_left[size_t(r)]);
                right = std::max(right, m_right[size_t(r)]);
            }
        }
        *pLeft = left;
        *pRight = right;
        return right > left;
    }

    int Top() const {
        for (int y = 0; y < kGridSide; ++y) {
            if (m_left[size_t(y)] >= 0) {
                return y;
            }
        }
        return -1;
    }
    int Bottom() const {
        for (int y = kGridSide - 1; y >= 0; --y) {
            if (m_left[size_t(y)] >= 0) {
                return y + 1;
            }
        }
        return -1;
    }

    // A vertex at grid (x, y) that moves as the surface at (sx, sy) does.
    uint32_t Add(int x, int y, float sx, float sy) {
        m_position.push_back({float(std::clamp(x, 0, 255)), float(std::clamp(y, 0, 255))});
        m_sample.push_back({sx, sy});
        m_meet.push_back(-1);
        m_follow.push_back(-1);
        m_pinned.push_back(false);
        m_lip.push_back({0, 0});
        return uint32_t(m_position.size() - 1);
    }

    // Vertices spread along grid line y from x0 to x1, both ends included when asked.
    Row Span(int y, int x0, int x1, float step, bool withStart, bool withEnd, bool outline) {
        Row row;
        const std::vector<int> xs =
            Graded(x0, x1, step, [&](float x) { return ColumnSpacing(x, m_centre); });
        const size_t n = xs.size() - 1;
        for (size_t k = withStart ? 0 : 1; k <= (withEnd ? n : n - 1); ++k) {
            const int x = xs[k];
            // The outline's ends take their depth and motion a little inside it: right at the
            // silhouette the surface turns away and its depth jumps from texel to texel.
            float sx = float(x);
            if (outline && k == 0) {
                sx += 2.5f;
            } else if (outline && k == n) {
                sx -= 2.5f;
            }
            row.push_back(Add(x, y, sx, float(y) - 0.5f));
        }
        return row;
    }

    // A row of the head at grid line y, from its outline's left to its right.
    Row Across(int y, float step) {
        int left = 0, right = 0;
        if (!Outline(y, &left, &right)) {
            return {};
        }
        return Span(y, left, right, step, true, true, true);
    }

    // Triangulates the band between two rows that run left to right, walking both at once
    // and advancing along the row whose next vertex lies further left, unless that triangle
    // would turn over (where a chain climbs steeply to an eye's corner): then along the
    // other. Every triangle is clockwise on screen; rows that share a vertex close the band
    // there.
    void Zip(const Row& upper, const Row& lower, uint8_t bakeShape) {
        if (upper.empty() || lower.empty()) {
            return;
        }
        size_t i = 0, j = 0;
        while (i + 1 < upper.size() || j + 1 < lower.size()) {
            const bool canUpper =
                i + 1 < upper.size() && Clockwise(upper[i], upper[i + 1], lower[j]);
            const bool canLower =
                j + 1 < lower.size() && Clockwise(upper[i], lower[j + 1], lower[j]);
            bool advanceUpper = j + 1 == lower.size() ||
                                (i + 1 < upper.size() &&
                                 m_position[upper[i + 1]][0] <= m_position[lower[j + 1]][0]);
            if (advanceUpper && !canUpper && canLower) {
                advanceUpper = false;
            } else if (!advanceUpper && !canLower && canUpper) {
                advanceUpper = true;
            }
            if (advanceUpper) {
                Emit(upper[i], upper[i + 1], lower[j], bakeShape);
                ++i;
            } else {
                Emit(upper[i], lower[j + 1], lower[j], bakeShape);
                ++j;
            }
        }
    }

    // The vertices of a row beside a feature block stay above (side -1) or below (+1) the
    // block's nearest chain vertices in every shape: a mouth that opens further than the
    // rows round it would otherwise fold them over its opening.
    void Guard(const Row& row, const Row& chain, int side) {
        for (uint32_t v : row) {
            m_guard.push_back({v, side, &chain});
        }
    }

    void Meet(uint32_t v, uint32_t onto) { m_meet[v] = int(onto); }
    // A vertex that keeps its place above a lid's edge while the eyes close: the lashes
    // between them close at the edge as thick as they are drawn.
    void Follow(uint32_t v, uint32_t edge) { m_follow[v] = int(edge); }
    // The top of a lid band stays where it is while the eyes close: the band below it takes
    // the closed lid's picture over exactly the place the model shows it.
    void Pin(uint32_t v) { m_pinned[v] = true; }
    // A vertex of a lip's edge (side -1 the upper, +1 the lower; -2 and +2 the mouth's left
    // and right corners) at the seam's row: it opens as far as the model's mouth does in
    // each shape.
    void Lip(uint32_t v, int side, int seamRow) { m_lip[v] = {side, seamRow}; }

    FaceMesh Finish(const MouthSeam& mouth, size_t eyesShape) const;

    size_t Vertices() const { return m_position.size(); }
    size_t Triangles() const { return m_triangles.size(); }
    size_t m_slit = 0, m_lid = 0;

private:
    bool Clockwise(uint32_t a, uint32_t b, uint32_t c) const {
        if (a == b || b == c || a == c) {
            return true; // a shared vertex: nothing is drawn, nothing turns over
        }
        const auto &p = m_position[a], &q = m_position[b], &r = m_position[c];
        return (q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]) > 0;
    }

    void Emit(uint32_t a, uint32_t b, uint32_t c, uint8_t bakeShape) {
        if (a == b || b == c || a == c) {
            return;
        }
        const auto &p = m_position[a], &q = m_position[b], &r = m_position[c];
        const float cross = (q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]);
        if (!(cross > 0)) {
            return; // no area, or turned over where rows come close
        }
        m_triangles.push_back({a, b, c});
        m_bake.push_back(bakeShape);
    }

public:
    float m_centre = 128; // the face's middle, where columns are closest

private:
    const GridHead& m_head;
    const FrontView& m_rest;
    std::vector<int> m_left, m_right; // per texel row: covered columns, or -1
    std::vector<std::array<float, 2>> m_position;
    std::vector<std::array<float, 2>> m_sample;
    std::vector<int> m_meet;   // the vertex a lid's edge closes onto, or -1
    std::vector<int> m_follow; // the lid's edge a vertex keeps its place above, or -1
    std::vector<bool> m_pinned;
    std::vector<std::array<int, 2>> m_lip; // side and seam row, or 0
    struct Guarded {
        uint32_t vertex;
        int side;
        const Row* chain;
    };
    std::vector<Guarded> m_guard;
    std::vector<std::array<uint32_t, 3>> m_triangles;
    std::vector<uint8_t> m_bake;
};

FaceMesh Builder::Finish(const MouthSeam& mouth, size_t eyesShape) const {
    FaceMesh mesh;
    const size_t shapes = m_head.shapes.size();
    mesh.shapes.assign(shapes, std::vector<Vec3>(m_position.size()));
    for (size_t v = 0; v < m_position.size(); ++v) {
        int32_t t = -1;
        std::array<float, 3> w{};
        const bool on = SurfaceAt(m_head, m_rest, m_sample[v][0], m_sample[v][1], &t, &w);
        const Vec3 at = on ? PointInShape(m_head, t, w, 0) : Vec3{0, 0, 0};
        for (size_t s = 0; s < shapes; ++s) {
            Vec3 p = {m_position[v][0], m_position[v][1], on ? at[2] : 0};
            if (on && s > 0) {
                const Vec3 q = PointInShape(m_head, t, w, s);
                for (int k = 0; k < 3; ++k) {
                    p[size_t(k)] += q[size_t(k)] - at[size_t(k)];
                }
            }
            mesh.shapes[s][v] = p;
        }
    }
    // The lips' edges open onto the edges of what the model shows open, its corners onto
    // the opening's ends.
    for (size_t s = 1; s < shapes && s < mouth.opening.size(); ++s) {
        const auto& rows = mouth.opening[s];
        if (rows.empty()) {
            continue;
        }
        for (size_t v = 0; v < m_position.size(); ++v) {
            const int side = m_lip[v][0], seamRow = m_lip[v][1];
            auto near = [&](int c) {
                return rows[size_t(c)][0] >= 0 && std::abs(rows[size_t(c)][0] - seamRow) <= 12;
            };
            if (side == -2 || side == 2) {
                int end = -1;
                for (int c = 0; c < kGridSide; ++c) {
                    if (near(c) && (end < 0 || side > 0)) {
                        end = c;
                    }
                }
                if (end >= 0) {
                    Vec3& p = mesh.shapes[s][v];
                    p[0] = side < 0 ? std::min(p[0], float(end)) : std::max(p[0], float(end + 1));
                    p[1] = 0.5f * float(rows[size_t(end)][0] + rows[size_t(end)][1]);
                }
                continue;
            }
            const int x = int(m_position[v][0]);
            for (int d = 0; side != 0 && d <= 2; ++d) {
                const int found = x - d >= 0 && rows[size_t(x - d)][0] >= 0          ? x - d
                                  : x + d < kGridSide && rows[size_t(x + d)][0] >= 0 ? x + d
                                                                                     : -1;
                if (found < 0) {
                    continue;
                }
                const auto [top, bottom] = rows[size_t(found)];
                if (near(found)) {
                    mesh.shapes[s][v][1] = side < 0 ? float(top) : float(bottom);
                }
                break;
            }
        }
    }
    for (size_t s = 1; s < shapes; ++s) {
        for (const Guarded& g : m_guard) {
            const float x = m_position[g.vertex][0];
            float& y = mesh.shapes[s][g.vertex][1];
            for (uint32_t c : *g.chain) {
                if (std::fabs(m_position[c][0] - x) <= 8) {
                    const float cy = mesh.shapes[s][c][1];
                    y = g.side < 0 ? std::min(y, cy - 1) : std::max(y, cy + 1);
                }
            }
        }
    }
    // A lid's edge closes onto the lower lid, a little in front of it; the band's top stays.
    if (eyesShape > 0 && eyesShape < shapes) {
        for (size_t v = 0; v < m_position.size(); ++v) {
            if (m_pinned[v]) {
                mesh.shapes[eyesShape][v] = mesh.shapes[0][v];
            }
            if (m_meet[v] >= 0) {
                Vec3 p = mesh.shapes[eyesShape][size_t(m_meet[v])];
                p[2] += 1;
                mesh.shapes[eyesShape][v] = p;
            }
        }
        for (size_t v = 0; v < m_position.size(); ++v) {
            if (m_follow[v] >= 0) {
                const size_t edge = size_t(m_follow[v]);
                Vec3 p = mesh.shapes[eyesShape][edge];
                p[1] -= m_position[edge][1] - m_position[v][1];
                mesh.shapes[eyesShape][v] = p;
            }
        }
    }
    mesh.triangles = m_triangles;
    mesh.bakeShape = m_bake;
    for (uint8_t& b : mesh.bakeShape) {
        if (b >= shapes) {
            b = 0;
        }
    }
    mesh.slitTriangles = m_slit;
    mesh.lidTriangles = m_lid;
    return mesh;
}

struct Chain {
    int y = 0; // the block's level, where its corners lie
    int x0 = 0, x1 = 0;
    Row outer;               // the chain the rows above meet (corners included)
    Row lower;               // the chain the rows below meet (corners included)
    int top = 0, bottom = 0; // the highest and lowest grid lines any chain reaches
};

// A per-column figure of an eye, 0 where it was not measured.
int At(const std::vector<int>& v, int k) {
    return size_t(k) < v.size() ? v[size_t(k)] : 0;
}

int Round(float v) {
    return int(std::lround(v));
}

// The lower lid's chain between an eye's corners (fixed) through points at columns xs, their
// rows pushed down (to a row under the lowest at most) until each straight stretch of the
// chain passes at or below below(x) of every column it crosses: the skin under the chain
// rises over the closed eye, and a texel of the eye's outline left under it would be drawn
// up over the cheek.
template <class Below>
void ClearBelow(int leftX, int leftY, int rightX, int rightY, const std::vector<int>& xs,
                Below&& below, std::vector<int>* pBottoms) {
    std::vector<int>& y = *pBottoms;
    // No lower than a row under the chain's lowest point: the rows of the face below the
    // eyes keep their places.
    const int deepest = *std::max_element(y.begin(), y.end()) + 1;
    for (int round = 0; round < 8; ++round) {
        bool pushed = false;
        for (size_t s = 0; s <= xs.size(); ++s) {
            // Stretch s runs from point s - 1 (or the left corner) to point s (or the right).
            const bool fromCorner = s == 0, toCorner = s == xs.size();
            const float x0 = float(fromCorner ? leftX : xs[s - 1]);
            const float x1 = float(toCorner ? rightX : xs[s]);
            const float y0 = float(fromCorner ? leftY : y[s - 1]);
            const float y1 = float(toCorner ? rightY : y[s]);
            float worst = 0, worstT = 0;
            for (int c = int(x0); float(c) + 0.5f < x1; ++c) {
                const float t = (float(c) + 0.5f - x0) / (x1 - x0);
                if (t <= 0) {
                    continue;
                }
                const float deficit = float(below(c)) - (y0 + t * (y1 - y0));
                if (deficit > worst) {
                    worst = deficit;
                    worstT = t;
                }
            }
            if (!(worst > 0.01f)) {
                continue;
            }
            auto push = [&](size_t k, float weight) {
                const int to =
                    std::min(deepest, y[k] + int(std::ceil(worst / std::max(weight, 0.25f))));
                pushed = pushed || to > y[k];
                y[k] = std::max(y[k], to);
            };
            if (!fromCorner && !toCorner) {
                push(s - 1, 1.0f);
                push(s, 1.0f);
            } else if (!fromCorner) {
                push(s - 1, 1 - worstT);
            } else if (!toCorner) {
                push(s, worstT);
            }
        }
        if (!pushed) {
            break;
        }
    }
}

// The chains of an eye: the top of the lid band, the lid's edge, the lower lid and, where the
// closed eyes change what the model shows below the opening, the bottom of a lower band. A
// swept lid has one more chain across its band, along the lashes' top, which keeps its
// place above the lid's edge as that goes down, so that the lashes keep their thickness
// while the skin above stretches.
Chain AddEye(Builder& b, const EyeOpening& eye, uint8_t eyesShape, LidStyle style) {
    Chain chain;
    const bool swept = style == LidStyle::Swept;
    const uint8_t bandShape = swept ? 0 : eyesShape;
    const int n = int(eye.top.size());
    auto column = [&](int x) { return std::clamp(x - eye.x0, 0, n - 1); };
    const int leftY = Round(0.5f * float(eye.top[0] + eye.bottom[0]));
    const int rightY = Round(0.5f * float(eye.top[size_t(n - 1)] + eye.bottom[size_t(n - 1)]));
    const uint32_t left = b.Add(eye.x0 - 1, leftY, float(eye.x0) - 1.5f, float(leftY));
    Row lidTop = {left}, lidEdge = {left}, lowerLid = {left}, lowerBand = {left};
    Row inside = {left};
    const bool withLower = !swept && *std::max_element(eye.under.begin(), eye.under.end()) >= 2;
    chain.top = leftY;
    chain.bottom = leftY;
    // A swept lid closes onto the skin below the eye: what the closed eyes change below the
    // opening (a lower lid's outline) goes with the opening.
    auto lowest = [&](int x) {
        const int c = column(x);
        return std::max(eye.top[size_t(c)] + 1, eye.bottom[size_t(c)]) +
               (swept ? eye.under[size_t(c)] : 0);
    };
    std::vector<int> xs;
    for (float share : kEyeChain) {
        const int x = eye.x0 + Round(float(eye.x1 - eye.x0) * share);
        if ((xs.empty() || x > xs.back()) && x <= eye.x1) {
            xs.push_back(x); // an eye too narrow for every point has fewer
        }
    }
    std::vector<int> bottoms;
    for (int x : xs) {
        bottoms.push_back(lowest(x));
    }
    if (swept) {
        ClearBelow(
            eye.x0 - 1, leftY, eye.x1 + 1, rightY, xs,
            [&](int x) { return At(eye.outline, column(x)); }, &bottoms);
    }
    for (size_t point = 0; point < xs.size(); ++point) {
        const int x = xs[point];
        const int top = eye.top[size_t(column(x))];
        const int bottom = bottoms[point];
        const int lid = std::max(kLidRows, eye.lid[size_t(column(x))]);
        int above = lid;
        if (swept) {
            // The chain inside the band lies along the top of the lashes (the rows that go
            // down with the lid), else of what the closed eyes change; the band reaches
            // above it onto the skin that stretches down over the eye.
            const int found = eye.lash[size_t(column(x))];
            const int lash = found > 0 ? found : lid;
            above = found > 0 ? std::max(lid, lash + kSweptSkinRows)
                              : lid + std::max(kSweptSkinRows, lid / 2);
            inside.push_back(b.Add(x, top - lash, float(x), float(top - lash) - 0.5f));
        }
        lidTop.push_back(b.Add(x, top - above, float(x), float(top - above) - 0.5f));
        if (!swept) {
            b.Pin(lidTop.back());
        }
        lidEdge.push_back(b.Add(x, top, float(x), float(top) - (swept ? 1.5f : 0.5f)));
        lowerLid.push_back(b.Add(x, bottom, float(x), float(bottom) + 0.5f));
        if (swept) {
            // The lid's edge goes down as the model's does; the lower lid rises to meet it,
            // the lashes above it keep their thickness.
            b.Follow(inside.back(), lidEdge.back());
            b.Meet(lowerLid.back(), lidEdge.back());
        } else {
            b.Meet(lidEdge.back(), lowerLid.back());
        }
        chain.top = std::min(chain.top, top - above);
        chain.bottom = std::max(chain.bottom, lowest(x));
        if (withLower) {
            const int under = std::max(1, eye.under[size_t(column(x))]);
            lowerBand.push_back(b.Add(x, bottom + under, float(x), float(bottom + under) + 0.5f));
            b.Pin(lowerBand.back());
            chain.bottom = std::max(chain.bottom, bottom + under);
        }
    }
    const uint32_t right = b.Add(eye.x1 + 1, rightY, float(eye.x1) + 1.5f, float(rightY));
    for (Row* row : {&lidTop, &lidEdge, &lowerLid, &lowerBand, &inside}) {
        row->push_back(right);
    }
    const size_t before = b.Triangles();
    if (swept) {
        b.Zip(lidTop, inside, bandShape);
        b.Zip(inside, lidEdge, bandShape);
    } else {
        b.Zip(lidTop, lidEdge, bandShape);
    }
    if (withLower) {
        b.Zip(lowerLid, lowerBand, bandShape);
    }
    b.m_lid += b.Triangles() - before;
    b.Zip(lidEdge, lowerLid, 0);
    chain.y = Round(0.5f * float(leftY + rightY));
    chain.x0 = eye.x0 - 1;
    chain.x1 = eye.x1 + 1;
    chain.outer = lidTop;
    chain.lower = withLower ? lowerBand : lowerLid;
    return chain;
}

// The lips' two edges between the mouth's corners, the slit between them.
Chain AddMouth(Builder& b, const MouthSeam& seam, uint8_t mouthShape, int slitRows) {
    Chain chain;
    const int n = int(seam.x.size());
    const int x0 = seam.x.front(), x1 = seam.x.back() + 1;
    const int points = std::clamp((x1 - x0) / 5, 4, 9);
    const uint32_t left = b.Add(x0, seam.y.front(), float(x0), float(seam.y.front()) - 0.5f);
    b.Lip(left, -2, seam.y.front());
    Row upper = {left}, lower = {left};
    chain.top = seam.y.front();
    chain.bottom = seam.y.front();
    for (int k = 1; k <= points; ++k) {
        const int x = x0 + Round(float(x1 - x0) * float(k) / float(points + 1));
        const int y = seam.y[size_t(std::clamp(x - x0, 0, n - 1))];
        upper.push_back(b.Add(x, y - 1, float(x), float(y) - 1.5f));
        lower.push_back(b.Add(x, y - 1 + slitRows, float(x), float(y) + 1.5f));
        b.Lip(upper.back(), -1, y);
        b.Lip(lower.back(), 1, y);
        chain.top = std::min(chain.top, y - 1);
        chain.bottom = std::max(chain.bottom, y - 1 + slitRows);
    }
    const uint32_t right = b.Add(x1, seam.y.back(), float(x1), float(seam.y.back()) - 0.5f);
    b.Lip(right, 2, seam.y.back());
    upper.push_back(right);
    lower.push_back(right);
    const size_t before = b.Triangles();
    b.Zip(upper, lower, mouthShape);
    b.m_slit += b.Triangles() - before;
    chain.y = Round(0.5f * float(seam.y.front() + seam.y.back()));
    chain.x0 = x0;
    chain.x1 = x1;
    chain.outer = upper;
    chain.lower = lower;
    return chain;
}

// A row that crosses features: the outline, spans of vertices between the features' chains,
// the chains. Returns the rows above and below the features, which share the spans.
std::pair<Row, Row> FeatureRows(Builder& b, const std::vector<Chain>& chains, float step) {
    int y = 0;
    for (const Chain& c : chains) {
        y += c.y;
    }
    y /= int(chains.size());
    int left = 0, right = 0;
    if (!b.Outline(y, &left, &right)) {
        left = chains.front().x0;
        right = chains.back().x1;
    }
    Row above, below;
    int from = left;
    bool fromOutline = true;
    for (const Chain& c : chains) {
        if (c.x0 - from >= 2) {
            const Row span = b.Span(y, from, c.x0, step, fromOutline, false, fromOutline);
            above.insert(above.end(), span.begin(), span.end());
            below.insert(below.end(), span.begin(), span.end());
        }
        above.insert(above.end(), c.outer.begin(), c.outer.end());
        below.insert(below.end(), c.lower.begin(), c.lower.end());
        from = c.x1;
        fromOutline = false;
    }
    if (right - from >= 2) {
        const Row span = b.Span(y, from, right, step, false, true, true);
        above.insert(above.end(), span.begin(), span.end());
        below.insert(below.end(), span.begin(), span.end());
    }
    return {above, below};
}

// Triangles along the face's outline over what the model leaves empty (the gap beside a
// neck, between separate parts) go, from the outside in; holes inside the head (an eye
// socket without an eyeball) stay covered, as the player would otherwise show the
// background through the face.
void PeelEmptyEdges(const FrontView& rest, FaceMesh* pMesh) {
    const size_t n = pMesh->triangles.size();
    std::vector<bool> empty(n, false), gone(n, false);
    for (size_t t = 0; t < n; ++t) {
        if (pMesh->bakeShape[t] != 0) {
            continue;
        }
        const auto& tri = pMesh->triangles[t];
        int inside = 0, covered = 0;
        ScanGridTriangle(pMesh->shapes[0][tri[0]], pMesh->shapes[0][tri[1]],
                         pMesh->shapes[0][tri[2]], kGridSide, 1,
                         [&](int x, int y, float, float, float) {
                             ++inside;
                             covered += rest.Covered(x, y);
                         });
        empty[t] = inside > 0 && covered * 5 < inside;
    }
    std::map<std::pair<uint32_t, uint32_t>, int> uses;
    auto edge = [](uint32_t a, uint32_t b) {
        return std::make_pair(std::min(a, b), std::max(a, b));
    };
    for (const auto& tri : pMesh->triangles) {
        for (int k = 0; k < 3; ++k) {
            ++uses[edge(tri[size_t(k)], tri[size_t((k + 1) % 3)])];
        }
    }
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t t = 0; t < n; ++t) {
            const auto& tri = pMesh->triangles[t];
            bool outer = false;
            for (int k = 0; k < 3; ++k) {
                outer = outer || uses[edge(tri[size_t(k)], tri[size_t((k + 1) % 3)])] == 1;
            }
            if (empty[t] && !gone[t] && outer) {
                gone[t] = true;
                changed = true;
                for (int k = 0; k < 3; ++k) {
                    --uses[edge(tri[size_t(k)], tri[size_t((k + 1) % 3)])];
                }
            }
        }
    }
    size_t kept = 0;
    for (size_t t = 0; t < n; ++t) {
        if (!gone[t]) {
            pMesh->triangles[kept] = pMesh->triangles[t];
            pMesh->bakeShape[kept] = pMesh->bakeShape[t];
            ++kept;
        }
    }
    pMesh->triangles.resize(kept);
    pMesh->bakeShape.resize(kept);
}

FaceMesh Build(const GridHead& head, const FrontView& rest, const FaceFeatures& features,
               size_t mouthShape, size_t eyesShape, float step, bool* pFits, size_t maxVertices,
               size_t maxTriangles, LidStyle lids, int slitRows) {
    Builder b(head, rest);
    const int top = b.Top(), bottom = b.Bottom();
    FaceMesh empty;
    if (top < 0 || bottom <= top) {
        *pFits = true;
        return empty;
    }
    // The feature blocks from the top down: the eyes, then the mouth.
    struct Block {
        std::vector<Chain> chains;
        int top = 0, bottom = 0;
        bool mouth = false;
    };
    if (features.mouth.found) {
        b.m_centre = 0.5f * float(features.mouth.x.front() + features.mouth.x.back() + 1);
    }
    std::vector<Block> blocks;
    std::vector<Chain> eyes;
    for (const EyeOpening& eye : features.eyes) {
        if (eye.found) {
            eyes.push_back(AddEye(b, eye, uint8_t(eyesShape), lids));
        }
    }
    if (!eyes.empty()) {
        Block block;
        block.chains = eyes;
        block.top = std::min(eyes.front().top, eyes.back().top);
        block.bottom = std::max(eyes.front().bottom, eyes.back().bottom);
        blocks.push_back(block);
    }
    if (features.mouth.found) {
        Block block;
        block.chains = {AddMouth(b, features.mouth, uint8_t(mouthShape), slitRows)};
        block.mouth = true;
        block.top = block.chains[0].top;
        block.bottom = block.chains[0].bottom;
        if (blocks.empty() || block.top > blocks.back().bottom + 4) {
            blocks.push_back(block);
        }
    }
    // Rows between the blocks (and above and below them), as evenly as the gaps allow.
    Row previous;
    const Row* guardBelow = nullptr;
    auto rows = [&](int y0, int y1) {
        if (y1 < y0) {
            return;
        }
        const std::vector<int> levels =
            y1 - y0 < 3 ? std::vector<int>{(y0 + y1) / 2}
                        : Graded(y0, y1, step * 1.1f, [](float) { return 1.0f; });
        for (int y : levels) {
            Row row = b.Across(y, step);
            if (row.size() >= 2) {
                b.Zip(previous, row, 0);
                if (guardBelow) {
                    b.Guard(row, *guardBelow, +1);
                    guardBelow = nullptr;
                }
                previous = row;
            }
        }
    };
    int from = top;
    // The rows on either side of the mouth keep clear of its lips in every shape.
    std::vector<Row> blockRows;
    blockRows.reserve(2 * blocks.size());
    for (const Block& block : blocks) {
        rows(from, block.top - 2);
        auto [above, below] = FeatureRows(b, block.chains, step);
        blockRows.push_back(above);
        blockRows.push_back(below);
        b.Zip(previous, above, 0);
        if (block.mouth) {
            b.Guard(previous, blockRows[blockRows.size() - 2], -1);
            guardBelow = &blockRows.back();
        }
        previous = below;
        from = block.bottom + 2;
    }
    rows(from, bottom);
    *pFits = b.Vertices() <= maxVertices && b.Triangles() <= maxTriangles;
    FaceMesh mesh = b.Finish(features.mouth, eyesShape);
    PeelEmptyEdges(rest, &mesh);
    return mesh;
}

} // namespace

FaceMesh BuildFaceMesh(const GridHead& head, const FrontView& rest, const FaceFeatures& features,
                       size_t mouthShape, size_t eyesShape, size_t maxVertices, size_t maxTriangles,
                       float coarser, LidStyle lids, int slitRows) {
    // The finest rows that fit: halving the ratio between a step that fits and one that
    // does not, on a log scale.
    float coarse = 200, tooFine = 6;
    bool any = false;
    FaceMesh best;
    for (int k = 0; k < 9; ++k) {
        const float step = k == 0 ? coarse : std::sqrt(coarse * tooFine);
        bool ok = false;
        FaceMesh mesh = Build(head, rest, features, mouthShape, eyesShape, step, &ok, maxVertices,
                              maxTriangles, lids, slitRows);
        if (ok) {
            coarse = step;
            best = std::move(mesh);
            any = true;
        } else if (k == 0) {
            break;
        } else {
            tooFine = step;
        }
    }
    if (any && coarser > 1) {
        bool ok = false;
        FaceMesh mesh = Build(head, rest, features, mouthShape, eyesShape, coarse * coarser, &ok,
                              maxVertices, maxTriangles, lids, slitRows);
        if (ok) {
            return mesh;
        }
    }
    if (any) {
        return best;
    }
    FaceFeatures plain; // features alone past the limits: rows only
    bool ok = false;
    return Build(head, rest, plain, mouthShape, eyesShape, 200, &ok, maxVertices, maxTriangles,
                 lids, slitRows);
}

} // namespace faceimport
