// Reducing the head to the face file's limits by half-edge collapses in the order of least
// error. The error of moving vertex u onto its neighbour v is measured in every shape at
// once: each shape has its own plane quadrics (Garland and Heckbert), so a collapse that
// keeps the rest surface but spoils the open mouth or the closed eyes costs what it spoils
// there; and vertices that the targets move differently (the lips' two edges, a lid and
// the skin below it) pay for the difference of their motions. meshoptimizer 0.18, the
// packaged version, simplifies by positions alone and could weigh none of this.

#include "FaceImport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <queue>
#include <set>

namespace faceimport {

namespace {

using Quadric = std::array<double, 10>; // a2 ab ac ad b2 bc bd c2 cd d2

struct D3 {
    double x = 0, y = 0, z = 0;
};
D3 ToD3(const Vec3& v) {
    return {v[0], v[1], v[2]};
}
D3 operator-(const D3& a, const D3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 CrossD(const D3& a, const D3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double DotD(const D3& a, const D3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
double LengthD(const D3& a) {
    return std::sqrt(DotD(a, a));
}

// The quadric of the plane through p with unit normal n, times weight.
Quadric PlaneQuadric(const D3& n, const D3& p, double weight) {
    const double d = -DotD(n, p);
    return {weight * n.x * n.x, weight * n.x * n.y, weight * n.x * n.z, weight * n.x * d,
            weight * n.y * n.y, weight * n.y * n.z, weight * n.y * d,   weight * n.z * n.z,
            weight * n.z * d,   weight * d * d};
}

void AddTo(Quadric& q, const Quadric& r) {
    for (size_t i = 0; i < 10; ++i) {
        q[i] += r[i];
    }
}

// The squared distance sum the quadric gives at p.
double Evaluate(const Quadric& q, const D3& p) {
    return q[0] * p.x * p.x + 2 * q[1] * p.x * p.y + 2 * q[2] * p.x * p.z + 2 * q[3] * p.x +
           q[4] * p.y * p.y + 2 * q[5] * p.y * p.z + 2 * q[6] * p.y + q[7] * p.z * p.z +
           2 * q[8] * p.z + q[9];
}

// How much each shape counts: the rest, the open mouth and the closed eyes fully, the half
// open mouth half, further visemes a quarter.
double ShapeWeight(size_t s) {
    return s == 0 || s == 1 || s == 3 ? 1.0 : s == 2 ? 0.5 : 0.25;
}

constexpr double kMotionWeight = 2.0; // the motion difference term against the quadrics
constexpr double kBorderWeight = 4.0; // border planes against surface planes
constexpr double kShownShare = 0.002; // a part smaller than this share of the head may go
constexpr int kStages = 5;
constexpr size_t kKeptParts = 8; // at most this many parts are sure to stay
// The fewest vertices the mouth's and the eyes' moving parts keep (while there are so
// many): a mouth drawn as a small patch, or a lid, costs little in distances, and the
// collapses would take it down to a wedge that no longer opens like the model's.
constexpr size_t kMouthVertices = 12; // moving with the open mouth (target 1)
constexpr size_t kEyeVertices = 16;   // moving with the closed eyes (target 3)
constexpr double kMovingSteps = 0.5;  // grid steps a vertex moves to count as moving
// What a triangle the camera never sees counts for against one it sees: hidden parts (the
// back of the head, the insides) go first, without leaving holes in what shows.
constexpr double kHiddenWeight = 0.01;

class Reducer {
public:
    explicit Reducer(const GridHead& head) {
        m_shapes = head.shapes.size();
        m_vertices = head.shapes[0].size();
        m_pos.assign(m_shapes, std::vector<D3>(m_vertices));
        for (size_t s = 0; s < m_shapes; ++s) {
            for (size_t v = 0; v < m_vertices; ++v) {
                m_pos[s][v] = ToD3(head.shapes[s][v]);
            }
        }
        m_tris = head.triangles;
        m_weight.assign(m_tris.size(), 1.0);
        for (size_t t = 0; t < m_tris.size() && t < head.visible.size(); ++t) {
            m_weight[t] = head.visible[t] ? 1.0 : kHiddenWeight;
        }
        m_triAlive.assign(m_tris.size(), true);
        m_vertexTris.assign(m_vertices, {});
        for (size_t t = 0; t < m_tris.size(); ++t) {
            for (uint32_t v : m_tris[t]) {
                m_vertexTris[v].push_back(uint32_t(t));
            }
        }
        m_alive.assign(m_vertices, true);
        m_stamp.assign(m_vertices, 0);
        m_rejected.assign(m_vertices, {});
        m_aliveVertices = 0;
        for (size_t v = 0; v < m_vertices; ++v) {
            m_alive[v] = !m_vertexTris[v].empty();
            m_aliveVertices += m_alive[v] ? 1 : 0;
        }
        m_aliveTris = m_tris.size();
        // The vertices each feature moves, and how few of them must stay.
        const size_t featureShapes[kFeatures] = {1, 3};
        const size_t floors[kFeatures] = {kMouthVertices, kEyeVertices};
        m_feature.assign(m_vertices, 0);
        for (size_t f = 0; f < kFeatures; ++f) {
            const size_t s = featureShapes[f];
            size_t moving = 0;
            for (size_t v = 0; s < m_shapes && v < m_vertices; ++v) {
                const D3 d = m_pos[s][v] - m_pos[0][v];
                if (m_alive[v] && DotD(d, d) > kMovingSteps * kMovingSteps) {
                    m_feature[v] |= uint8_t(1u << f);
                    ++moving;
                }
            }
            m_featureAlive[f] = moving;
            m_featureFloor[f] = std::min(moving, floors[f]);
        }
        BuildQuadrics();
        BuildComponents();
    }

    ReducedHead Run(size_t maxVertices, size_t maxTriangles) {
        // Each stage allows more than the one before when the collapses it allows run out:
        // 0 every check; 1 without the link condition and the border's own paths;
        // 2 without the targets' fold checks; 3 parts may vanish; 4 triangles may fold.
        for (m_stage = 0; m_stage < kStages; ++m_stage) {
            m_heap = {};
            for (uint32_t u = 0; u < m_vertices; ++u) {
                m_rejected[u].clear();
                ++m_stamp[u];
                Push(u);
            }
            while ((m_aliveVertices > maxVertices || m_aliveTris > maxTriangles) &&
                   !m_heap.empty()) {
                const Candidate c = m_heap.top();
                m_heap.pop();
                if (!m_alive[c.u] || c.stamp != m_stamp[c.u]) {
                    continue; // stale: a newer candidate for u is queued
                }
                if (!m_alive[c.v]) {
                    ++m_stamp[c.u];
                    Push(c.u); // its target went with another collapse
                    continue;
                }
                if (!Valid(c.u, c.v)) {
                    m_rejected[c.u].push_back(c.v);
                    ++m_stamp[c.u];
                    Push(c.u); // the next best, without this one
                    continue;
                }
                Collapse(c.u, c.v);
            }
            if (m_aliveVertices <= maxVertices && m_aliveTris <= maxTriangles) {
                break;
            }
        }
        DropSmallest(maxVertices, maxTriangles);
        return Output();
    }

private:
    struct Candidate {
        double cost = 0;
        uint32_t u = 0, v = 0;
        uint32_t stamp = 0;
        bool operator<(const Candidate& o) const { return cost > o.cost; } // least cost on top
    };

    void BuildQuadrics() {
        m_quadric.assign(m_shapes, std::vector<Quadric>(m_vertices, Quadric{}));
        m_area.assign(m_vertices, 0.0);
        // Edges used by one triangle only lie on a border.
        std::map<std::pair<uint32_t, uint32_t>, int> edgeUse;
        for (const auto& t : m_tris) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = t[size_t(k)], b = t[size_t((k + 1) % 3)];
                ++edgeUse[{std::min(a, b), std::max(a, b)}];
            }
        }
        for (size_t s = 0; s < m_shapes; ++s) {
            for (size_t ti = 0; ti < m_tris.size(); ++ti) {
                const auto& t = m_tris[ti];
                const D3& a = m_pos[s][t[0]];
                const D3& b = m_pos[s][t[1]];
                const D3& c = m_pos[s][t[2]];
                D3 n = CrossD(b - a, c - a);
                const double len = LengthD(n);
                if (len <= 1e-12) {
                    continue;
                }
                const double area = 0.5 * len * m_weight[ti];
                n = {n.x / len, n.y / len, n.z / len};
                const Quadric q = PlaneQuadric(n, a, area);
                for (uint32_t v : t) {
                    AddTo(m_quadric[s][v], q);
                    if (s == 0) {
                        m_area[v] += area / 3;
                    }
                }
                for (int k = 0; k < 3; ++k) {
                    const uint32_t e0 = t[size_t(k)], e1 = t[size_t((k + 1) % 3)];
                    if (edgeUse[{std::min(e0, e1), std::max(e0, e1)}] != 1) {
                        continue;
                    }
                    // A plane through the border edge, upright on the triangle.
                    const D3 edge = m_pos[s][e1] - m_pos[s][e0];
                    D3 bn = CrossD(edge, n);
                    const double bl = LengthD(bn);
                    if (bl <= 1e-12) {
                        continue;
                    }
                    bn = {bn.x / bl, bn.y / bl, bn.z / bl};
                    const Quadric bq = PlaneQuadric(
                        bn, m_pos[s][e0], kBorderWeight * m_weight[ti] * DotD(edge, edge));
                    AddTo(m_quadric[s][e0], bq);
                    AddTo(m_quadric[s][e1], bq);
                }
            }
        }
        m_border.assign(m_vertices, false);
        for (const auto& [edge, uses] : edgeUse) {
            if (uses == 1) {
                m_border[edge.first] = m_border[edge.second] = true;
            }
        }
        m_borderEdges.clear();
        m_borderNeighbours.assign(m_vertices, {});
        for (const auto& [edge, uses] : edgeUse) {
            if (uses == 1) {
                m_borderEdges.insert(edge);
                m_borderNeighbours[edge.first].push_back(edge.second);
                m_borderNeighbours[edge.second].push_back(edge.first);
            }
        }
    }

    // Connected parts (an eyeball, the teeth, the face): a part the camera sees keeps two
    // triangles at least, or it would leave a hole where it was.
    void BuildComponents() {
        std::vector<uint32_t> parent(m_vertices);
        for (uint32_t v = 0; v < m_vertices; ++v) {
            parent[v] = v;
        }
        auto find = [&parent](uint32_t v) {
            while (parent[v] != v) {
                parent[v] = parent[parent[v]];
                v = parent[v];
            }
            return v;
        };
        for (const auto& t : m_tris) {
            parent[find(t[1])] = find(t[0]);
            parent[find(t[2])] = find(t[0]);
        }
        m_component.assign(m_tris.size(), 0);
        std::map<uint32_t, uint32_t> ids;
        for (size_t t = 0; t < m_tris.size(); ++t) {
            const uint32_t root = find(m_tris[t][0]);
            const auto [it, added] = ids.emplace(root, uint32_t(ids.size()));
            m_component[t] = it->second;
        }
        m_componentTris.assign(ids.size(), 0);
        m_componentArea.assign(ids.size(), 0.0);
        double total = 0;
        for (size_t t = 0; t < m_tris.size(); ++t) {
            const auto& tri = m_tris[t];
            const D3 n =
                CrossD(m_pos[0][tri[1]] - m_pos[0][tri[0]], m_pos[0][tri[2]] - m_pos[0][tri[0]]);
            ++m_componentTris[m_component[t]];
            if (m_weight[t] >= 1) {
                m_componentArea[m_component[t]] += 0.5 * std::fabs(n.z);
                total += 0.5 * std::fabs(n.z);
            }
        }
        // The largest parts the camera sees are kept; the rest (single lashes, teeth) may go.
        std::vector<double> areas = m_componentArea;
        std::sort(areas.begin(), areas.end(), std::greater<double>());
        m_shownArea =
            std::max(kShownShare * total, areas.size() > kKeptParts ? areas[kKeptParts] : 0.0);
    }

    double Cost(uint32_t u, uint32_t v) const {
        double cost = 0;
        for (size_t s = 0; s < m_shapes; ++s) {
            Quadric q = m_quadric[s][u];
            AddTo(q, m_quadric[s][v]);
            cost += ShapeWeight(s) * std::max(0.0, Evaluate(q, m_pos[s][v]));
            if (s > 0) {
                const D3 du = m_pos[s][u] - m_pos[0][u];
                const D3 dv = m_pos[s][v] - m_pos[0][v];
                const D3 diff = du - dv;
                cost += kMotionWeight * ShapeWeight(s) * (m_area[u] + m_area[v]) * DotD(diff, diff);
            }
        }
        return cost;
    }

    // The vertices sharing a living triangle with u, sorted, each once.
    std::vector<uint32_t> Neighbours(uint32_t u) const {
        std::vector<uint32_t> n;
        for (uint32_t t : m_vertexTris[u]) {
            if (m_triAlive[t]) {
                for (uint32_t w : m_tris[t]) {
                    if (w != u) {
                        n.push_back(w);
                    }
                }
            }
        }
        std::sort(n.begin(), n.end());
        n.erase(std::unique(n.begin(), n.end()), n.end());
        return n;
    }

    // Queues u's cheapest collapse among those not found invalid since u last changed.
    void Push(uint32_t u) {
        if (!m_alive[u]) {
            return;
        }
        double best = INFINITY;
        uint32_t bestV = UINT32_MAX;
        for (uint32_t v : Neighbours(u)) {
            if (std::find(m_rejected[u].begin(), m_rejected[u].end(), v) != m_rejected[u].end() ||
                (m_stage < 1 && m_border[u] &&
                 !m_borderEdges.count({std::min(u, v), std::max(u, v)}))) {
                continue; // a border vertex moves only along its border
            }
            const double c = Cost(u, v);
            if (c < best) {
                best = c;
                bestV = v;
            }
        }
        if (bestV != UINT32_MAX) {
            m_heap.push({best, u, bestV, m_stamp[u]});
        }
    }

    bool Valid(uint32_t u, uint32_t v) const {
        // The link condition: the only common neighbours of u and v are the third corners of
        // the triangles on the edge, so the collapse keeps the surface a surface.
        const std::vector<uint32_t> nu = Neighbours(u);
        const std::vector<uint32_t> nv = Neighbours(v);
        std::vector<uint32_t> opposite;
        size_t removed = 0;
        uint32_t component = 0;
        for (uint32_t t : m_vertexTris[u]) {
            const auto& tri = m_tris[t];
            if (m_triAlive[t] && (tri[0] == v || tri[1] == v || tri[2] == v)) {
                ++removed;
                component = m_component[t];
                for (uint32_t w : tri) {
                    if (w != u && w != v) {
                        opposite.push_back(w);
                    }
                }
            }
        }
        for (uint32_t w : nu) {
            if (m_stage < 1 && w != v && std::binary_search(nv.begin(), nv.end(), w) &&
                std::find(opposite.begin(), opposite.end(), w) == opposite.end()) {
                return false;
            }
        }
        for (size_t f = 0; f < kFeatures && m_stage < 3; ++f) {
            if ((m_feature[u] >> f & 1u) && m_featureAlive[f] <= m_featureFloor[f]) {
                return false;
            }
        }
        if (m_stage < 3 && removed > 0 && m_componentTris[component] < removed + 2 &&
            m_componentArea[component] > m_shownArea) {
            return false;
        }
        // No triangle may turn over in any shape.
        for (uint32_t t : m_vertexTris[u]) {
            if (m_stage >= 4) {
                break;
            }
            if (!m_triAlive[t]) {
                continue;
            }
            const auto& tri = m_tris[t];
            if (tri[0] == v || tri[1] == v || tri[2] == v) {
                continue;
            }
            for (size_t s = 0; s < (m_stage < 2 ? m_shapes : 1); ++s) {
                D3 p[3], q[3];
                for (int k = 0; k < 3; ++k) {
                    p[k] = m_pos[s][tri[size_t(k)]];
                    q[k] = tri[size_t(k)] == u ? m_pos[s][v] : p[k];
                }
                const D3 before = CrossD(p[1] - p[0], p[2] - p[0]);
                const D3 after = CrossD(q[1] - q[0], q[2] - q[0]);
                const double lb = LengthD(before);
                if (lb < 1e-9) {
                    continue; // no facing to keep
                }
                if (DotD(before, after) < 0.05 * lb * LengthD(after) ||
                    (s == 0 && after.z <= 0 && before.z > 0)) {
                    return false;
                }
            }
        }
        return true;
    }

    void Collapse(uint32_t u, uint32_t v) {
        std::vector<uint32_t> touched; // corners of the triangles that go
        for (uint32_t t : m_vertexTris[u]) {
            if (!m_triAlive[t]) {
                continue;
            }
            auto& tri = m_tris[t];
            if (tri[0] == v || tri[1] == v || tri[2] == v) {
                m_triAlive[t] = false;
                --m_aliveTris;
                --m_componentTris[m_component[t]];
                touched.insert(touched.end(), tri.begin(), tri.end());
                continue;
            }
            for (uint32_t& w : tri) {
                if (w == u) {
                    w = v;
                }
            }
            m_vertexTris[v].push_back(t);
        }
        // u's border edges become v's.
        if (m_border[u]) {
            m_border[v] = true;
            for (uint32_t w : m_borderNeighbours[u]) {
                m_borderEdges.erase({std::min(u, w), std::max(u, w)});
                auto& list = m_borderNeighbours[w];
                list.erase(std::remove(list.begin(), list.end(), u), list.end());
                if (w != v && m_borderEdges.insert({std::min(v, w), std::max(v, w)}).second) {
                    list.push_back(v);
                    m_borderNeighbours[v].push_back(w);
                }
            }
            m_borderNeighbours[u].clear();
        }
        m_vertexTris[u].clear();
        Die(u);
        for (size_t s = 0; s < m_shapes; ++s) {
            AddTo(m_quadric[s][v], m_quadric[s][u]);
        }
        m_area[v] += m_area[u];
        // A vertex left without triangles is gone too.
        touched.push_back(v);
        for (uint32_t w : touched) {
            auto& list = m_vertexTris[w];
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [this](uint32_t t) { return !m_triAlive[t]; }),
                       list.end());
            if (list.empty() && m_alive[w]) {
                Die(w);
            }
        }
        ++m_stamp[v];
        m_rejected[v].clear();
        Push(v);
        for (uint32_t w : Neighbours(v)) {
            ++m_stamp[w];
            m_rejected[w].clear();
            Push(w);
        }
    }

    void Die(uint32_t v) {
        m_alive[v] = false;
        --m_aliveVertices;
        for (size_t f = 0; f < kFeatures; ++f) {
            if (m_feature[v] >> f & 1u) {
                --m_featureAlive[f];
            }
        }
    }

    // When collapses alone cannot reach the limits: drop the triangles that show least.
    void DropSmallest(size_t maxVertices, size_t maxTriangles) {
        auto shown = [this](size_t t) {
            double a = 0;
            for (size_t s = 0; s < m_shapes; ++s) {
                const auto& tri = m_tris[t];
                const D3 n = CrossD(m_pos[s][tri[1]] - m_pos[s][tri[0]],
                                    m_pos[s][tri[2]] - m_pos[s][tri[0]]);
                a += ShapeWeight(s) * std::max(0.0, n.z);
            }
            return a;
        };
        std::vector<size_t> order;
        for (size_t t = 0; t < m_tris.size(); ++t) {
            if (m_triAlive[t]) {
                order.push_back(t);
            }
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return shown(a) < shown(b); });
        for (size_t t : order) {
            if (m_aliveTris <= maxTriangles && UsedVertices() <= maxVertices) {
                break;
            }
            m_triAlive[t] = false;
            --m_aliveTris;
        }
    }

    size_t UsedVertices() const {
        std::vector<bool> used(m_vertices, false);
        size_t n = 0;
        for (size_t t = 0; t < m_tris.size(); ++t) {
            if (!m_triAlive[t]) {
                continue;
            }
            for (uint32_t v : m_tris[t]) {
                if (!used[v]) {
                    used[v] = true;
                    ++n;
                }
            }
        }
        return n;
    }

    // Whether the triangle faces the camera in some shape (else the player never draws it).
    bool FacesCamera(size_t t) const {
        const auto& tri = m_tris[t];
        for (size_t s = 0; s < m_shapes; ++s) {
            const D3 n =
                CrossD(m_pos[s][tri[1]] - m_pos[s][tri[0]], m_pos[s][tri[2]] - m_pos[s][tri[0]]);
            if (n.z > 0) {
                return true;
            }
        }
        return false;
    }

    ReducedHead Output() const {
        ReducedHead out;
        out.shapes.assign(m_shapes, {});
        std::vector<uint32_t> remap(m_vertices, UINT32_MAX);
        for (size_t t = 0; t < m_tris.size(); ++t) {
            if (!m_triAlive[t] || !FacesCamera(t)) {
                continue;
            }
            std::array<uint32_t, 3> tri = m_tris[t];
            for (uint32_t& v : tri) {
                if (remap[v] == UINT32_MAX) {
                    remap[v] = uint32_t(out.shapes[0].size());
                    for (size_t s = 0; s < m_shapes; ++s) {
                        const D3& p = m_pos[s][v];
                        out.shapes[s].push_back({float(p.x), float(p.y), float(p.z)});
                    }
                }
                v = remap[v];
            }
            out.triangles.push_back(tri);
        }
        return out;
    }

    static constexpr size_t kFeatures = 2; // the open mouth, the closed eyes
    size_t m_shapes = 0;
    size_t m_vertices = 0;
    std::vector<uint8_t> m_feature; // per vertex: a bit for each feature that moves it
    size_t m_featureAlive[kFeatures] = {};
    size_t m_featureFloor[kFeatures] = {};
    std::vector<std::vector<D3>> m_pos; // [shape][vertex]
    std::vector<std::array<uint32_t, 3>> m_tris;
    std::vector<bool> m_triAlive;
    std::vector<double> m_weight;                    // per triangle: 1 seen, kHiddenWeight hidden
    std::vector<std::vector<uint32_t>> m_vertexTris; // triangles using each vertex (some dead)
    std::vector<bool> m_alive;
    std::vector<uint32_t> m_stamp;                 // bumped whenever a vertex's collapse changes
    std::vector<std::vector<uint32_t>> m_rejected; // invalid targets since the vertex changed
    std::vector<std::vector<Quadric>> m_quadric;   // [shape][vertex]
    std::vector<double> m_area;                    // rest area each vertex stands for
    std::vector<bool> m_border;
    std::set<std::pair<uint32_t, uint32_t>> m_borderEdges;
    std::vector<std::vector<uint32_t>>
        m_borderNeighbours;              // per vertex, the other ends of its border edges
    int m_stage = 0;                     // which checks hold, see Run
    double m_shownArea = 0;              // front-view area a part must have to stay
    std::vector<uint32_t> m_component;   // per triangle
    std::vector<size_t> m_componentTris; // living triangles per component
    std::vector<double> m_componentArea; // front-view area per component
    size_t m_aliveVertices = 0;
    size_t m_aliveTris = 0;
    std::priority_queue<Candidate> m_heap;
};

} // namespace

ReducedHead ReduceHead(const GridHead& head, size_t maxVertices, size_t maxTriangles) {
    if (head.shapes.empty() || head.shapes[0].empty()) {
        return {};
    }
    ReducedHead first = Reducer(head).Run(maxVertices, maxTriangles);
    // Triangles facing away were counted while reducing and dropped after: when that left
    // room, reduce again towards a larger count and keep the result if it fits.
    const size_t v = first.shapes.empty() ? 0 : first.shapes[0].size();
    const size_t t = first.triangles.size();
    if (v == 0 || t == 0 || v > maxVertices * 95 / 100 || t > maxTriangles * 95 / 100) {
        return first;
    }
    const double grow = std::min(double(maxVertices) / double(v), double(maxTriangles) / double(t));
    ReducedHead second =
        Reducer(head).Run(size_t(double(maxVertices) * grow), size_t(double(maxTriangles) * grow));
    if (!second.shapes.empty() && second.shapes[0].size() <= maxVertices &&
        second.triangles.size() <= maxTriangles) {
        return second;
    }
    return first;
}

} // namespace faceimport
