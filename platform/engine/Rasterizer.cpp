#include "engine/Rasterizer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#if defined(RM_AVX2_LOOPS)
#include <immintrin.h>
#endif

namespace rm {

namespace {

int64_t ceilDiv(int64_t a, int64_t b) {
    return -floorDiv(-a, b);
}

// A plane a*x + b*y + c*z + d >= 0 in camera coordinates: the side that stays.
struct ClipPlane {
    float a = 0;
    float b = 0;
    float c = 0;
    float d = 0;

    float distance(const Vector& p) const { return a * p.x + b * p.y + c * p.z + d; }
};

std::array<ClipPlane, kClipPlaneCount> clipPlanes(const Projection& pr) {
    const float s = pr.scale;
    const float g = kGuardBand;
    if (pr.perspective) {
        // |s * x / z| <= g becomes g * z -+ s * x >= 0, valid once z >= front > 0.
        return {{{0, 0, 1, -pr.front},
                 {0, 0, -1, pr.back},
                 {-s, 0, g, 0},
                 {s, 0, g, 0},
                 {0, -s, g, 0},
                 {0, s, g, 0}}};
    }
    // z - front >= 0, back - z >= 0, and |s * x| <= g, |s * y| <= g.
    return {{{0, 0, 1, -pr.front},
             {0, 0, -1, pr.back},
             {-s, 0, 0, g},
             {s, 0, 0, g},
             {0, -s, 0, g},
             {0, s, 0, g}}};
}

ViewVertex lerp(const ViewVertex& a, const ViewVertex& b, float t) {
    // Straight-line interpolation in camera space, where every attribute is linear.
    ViewVertex r;
    r.p = a.p + (b.p - a.p) * t;
    r.u = a.u + (b.u - a.u) * t;
    r.v = a.v + (b.v - a.v) * t;
    return r;
}

AttributePlane attributePlane(float a0, float a1, float a2, float x10, float y10, float x20,
                              float y20, float invArea) {
    // Solve dx * x10 + dy * y10 = a1 - a0 and dx * x20 + dy * y20 = a2 - a0 (Cramer's rule;
    // invArea is 1 / (x10 * y20 - x20 * y10)).
    float d1 = a1 - a0;
    float d2 = a2 - a0;
    return {a0, (d1 * y20 - d2 * y10) * invArea, (d2 * x10 - d1 * x20) * invArea};
}

} // namespace

bool transformVertices(const Transform& modelView, const Vertex* in, size_t n, ViewVertex* out) {
    bool finite = true;
    for (size_t i = 0; i < n; ++i) {
        out[i].p = modelView.apply(in[i].position);
        out[i].u = in[i].tu;
        out[i].v = in[i].tv;
        // Sum is non-finite if any part is (inf - inf is NaN, NaN spreads).
        float sum = out[i].p.x + out[i].p.y + out[i].p.z + out[i].u + out[i].v;
        finite = finite && std::isfinite(sum) && std::isfinite(out[i].p.x) &&
                 std::isfinite(out[i].p.y) && std::isfinite(out[i].p.z);
    }
    return finite;
}

int clipTriangle(const ViewVertex& a, const ViewVertex& b, const ViewVertex& c,
                 const Projection& projection, ClippedPolygon& out) {
    const auto planes = clipPlanes(projection);
    // Trivial cases first: wholly inside every plane, or wholly outside one of them.
    bool allInside = true;
    for (const ClipPlane& plane : planes) {
        float da = plane.distance(a.p), db = plane.distance(b.p), dc = plane.distance(c.p);
        if (da < 0 && db < 0 && dc < 0) {
            return 0;
        }
        allInside = allInside && da >= 0 && db >= 0 && dc >= 0;
    }
    out[0] = a;
    out[1] = b;
    out[2] = c;
    if (allInside) {
        return 3;
    }
    // Sutherland-Hodgman: cut the polygon by one plane after the other.
    ClippedPolygon scratch;
    int n = 3;
    for (const ClipPlane& plane : planes) {
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const ViewVertex& cur = out[i];
            const ViewVertex& next = out[(i + 1) % n];
            float dc = plane.distance(cur.p);
            float dn = plane.distance(next.p);
            if (dc >= 0) {
                scratch[m++] = cur;
            }
            if ((dc >= 0) != (dn >= 0)) {
                // The crossing point: where the distance, linear along the edge, is 0.
                scratch[m++] = lerp(cur, next, dc / (dc - dn));
            }
        }
        n = m;
        std::copy_n(scratch.begin(), n, out.begin());
        if (n < 3) {
            return 0;
        }
    }
    return n;
}

ScreenVertex projectVertex(const ViewVertex& v, const Projection& pr) {
    ScreenVertex s;
    if (pr.perspective) {
        s.q = 1.0f / v.p.z;                        // 1/z is linear on the screen
        s.x = pr.centreX + pr.scale * v.p.x * s.q; // x/z scaled to pixels, right is +x
        s.y = pr.centreY - pr.scale * v.p.y * s.q; // y up in view, down on the screen
        s.depth = -s.q;                            // grows with z, as depth must
    } else {
        s.q = 1;
        s.x = pr.centreX + pr.scale * v.p.x; // view units scaled to pixels
        s.y = pr.centreY - pr.scale * v.p.y; // y up in view, down on the screen
        s.depth = v.p.z;
    }
    s.uq = v.u * s.q; // u/z and v/z are linear on the screen; u and v are not
    s.vq = v.v * s.q;
    return s;
}

namespace {

// Snaps the vertices to the 1/256-pixel grid; false when one is not finite or lies beyond
// twice the guard band.
bool snapVertices(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, int64_t x[3],
                  int64_t y[3]) {
    const ScreenVertex* v[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(v[i]->x) || !std::isfinite(v[i]->y) ||
            std::fabs(v[i]->x) > 2 * kGuardBand || std::fabs(v[i]->y) > 2 * kGuardBand) {
            return false;
        }
        x[i] = std::llround(v[i]->x * kSubpixelOne);
        y[i] = std::llround(v[i]->y * kSubpixelOne);
    }
    return true;
}

} // namespace

bool setupTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const PixelRect& clip, TriangleSetup& s) {
    int64_t x[3];
    int64_t y[3];
    return snapVertices(a, b, c, x, y) && setupSnappedTriangle(x, y, clip, s);
}

bool setupSnappedTriangle(const int64_t x[3], const int64_t y[3], const PixelRect& clip,
                          TriangleSetup& s) {
    for (int i = 0; i < 3; ++i) {
        s.x[i] = x[i];
        s.y[i] = y[i];
    }
    // Twice the signed area; with y down, clockwise on the screen is positive.
    s.area = (s.x[1] - s.x[0]) * (s.y[2] - s.y[0]) - (s.x[2] - s.x[0]) * (s.y[1] - s.y[0]);
    if (s.area <= 0) {
        return false; // a back face, or no area at all
    }
    // Pixels whose centre (x * 256 + 128) lies within the vertices' extent, clamped to clip.
    const int64_t half = kSubpixelOne / 2;
    int64_t minX = std::min({s.x[0], s.x[1], s.x[2]});
    int64_t maxX = std::max({s.x[0], s.x[1], s.x[2]});
    int64_t minY = std::min({s.y[0], s.y[1], s.y[2]});
    int64_t maxY = std::max({s.y[0], s.y[1], s.y[2]});
    s.box.x0 = int(std::max<int64_t>(clip.x0, ceilDiv(minX - half, kSubpixelOne)));
    s.box.x1 = int(std::min<int64_t>(clip.x1, floorDiv(maxX - half, kSubpixelOne) + 1));
    s.box.y0 = int(std::max<int64_t>(clip.y0, ceilDiv(minY - half, kSubpixelOne)));
    s.box.y1 = int(std::min<int64_t>(clip.y1, floorDiv(maxY - half, kSubpixelOne) + 1));
    if (s.box.x0 >= s.box.x1 || s.box.y0 >= s.box.y1) {
        return false;
    }
    // The first pixel centre visited, in fixed point.
    const int64_t px = int64_t(s.box.x0) * kSubpixelOne + half;
    const int64_t py = int64_t(s.box.y0) * kSubpixelOne + half;
    for (int i = 0; i < 3; ++i) {
        int j = (i + 1) % 3;
        int64_t dx = s.x[j] - s.x[i];
        int64_t dy = s.y[j] - s.y[i];
        // Edge function of edge i -> j at p: cross product of (j - i) and (p - i); positive on
        // the inner side of a clockwise triangle.
        s.edge[i] = dx * (py - s.y[i]) - dy * (px - s.x[i]);
        s.stepX[i] = -dy * kSubpixelOne; // one pixel right changes p.x by 256
        s.stepY[i] = dx * kSubpixelOne;  // one pixel down changes p.y by 256
        // Top-left fill rule: a centre exactly on an edge (edge function 0) belongs to the
        // triangle only if that edge is a top edge (horizontal, running right, the triangle
        // below it) or a left edge (running up, the triangle to its right). On every other
        // edge the function must be strictly positive, which for integers means >= 1: the
        // bias of -1 turns that into the same >= 0 test. A shared edge runs one way in one
        // triangle and the other way in its neighbour, so exactly one of them owns it.
        bool topEdge = dy == 0 && dx > 0;
        bool leftEdge = dy < 0;
        if (!topEdge && !leftEdge) {
            s.edge[i] -= 1;
        }
    }
    return true;
}

namespace {

// The attribute planes of a triangle whose snapped vertices are in t.setup.
void preparePlanes(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const TriangleFill& fill, PreparedTriangle& t) {
    const TriangleSetup& s = t.setup;
    // Interpolate over the snapped positions, the ones coverage was decided on.
    const float scale = 1.0f / kSubpixelOne;
    t.x0 = float(s.x[0]) * scale;
    t.y0 = float(s.y[0]) * scale;
    const float x10 = float(s.x[1] - s.x[0]) * scale;
    const float y10 = float(s.y[1] - s.y[0]) * scale;
    const float x20 = float(s.x[2] - s.x[0]) * scale;
    const float y20 = float(s.y[2] - s.y[0]) * scale;
    const float invArea = 1.0f / (x10 * y20 - x20 * y10); // 1 / twice the area in pixels
    t.depth = attributePlane(a.depth, b.depth, c.depth, x10, y10, x20, y20, invArea);
    t.q = attributePlane(a.q, b.q, c.q, x10, y10, x20, y20, invArea);
    // Texture coordinates are interpolated in texels (u * width).
    t.textured = fill.texture != nullptr;
    t.texture = t.textured ? *fill.texture : TextureSampler{};
    const float sw = float(t.texture.width);
    const float sh = float(t.texture.height);
    t.uq = attributePlane(a.uq * sw, b.uq * sw, c.uq * sw, x10, y10, x20, y20, invArea);
    t.vq = attributePlane(a.vq * sh, b.vq * sh, c.vq * sh, x10, y10, x20, y20, invArea);
    t.affine = a.q == 1 && b.q == 1 && c.q == 1;
    t.flat = fill.color;
}

} // namespace

bool prepareTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                     const PixelRect& clip, const TriangleFill& fill, PreparedTriangle& t) {
    if (!setupTriangle(a, b, c, clip, t.setup)) {
        return false;
    }
    preparePlanes(a, b, c, fill, t);
    return true;
}

bool prepareSampledTriangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                            const PixelRect& clip, const TriangleFill& fill, PreparedTriangle& t,
                            SampledCoverage& coverage) {
    int64_t x[3];
    int64_t y[3];
    if (!snapVertices(a, b, c, x, y)) {
        return false;
    }
    bool bAny = false;
    coverage.box = {clip.x1, clip.y1, clip.x0, clip.y0};
    for (int k = 0; k < kPixelSamples; ++k) {
        // Sample k of pixel p lies at p's centre + offset k: inside the triangle exactly when
        // the triangle moved by -offset covers p's centre.
        int64_t xs[3];
        int64_t ys[3];
        for (int i = 0; i < 3; ++i) {
            xs[i] = x[i] - kSampleOffset[k][0];
            ys[i] = y[i] - kSampleOffset[k][1];
        }
        TriangleSetup& s = coverage.sample[k];
        coverage.any[k] = setupSnappedTriangle(xs, ys, clip, s);
        if (coverage.any[k]) {
            bAny = true;
            coverage.box.x0 = std::min(coverage.box.x0, s.box.x0);
            coverage.box.y0 = std::min(coverage.box.y0, s.box.y0);
            coverage.box.x1 = std::max(coverage.box.x1, s.box.x1);
            coverage.box.y1 = std::max(coverage.box.y1, s.box.y1);
        }
    }
    if (!bAny) {
        return false;
    }
    // The planes from the unmoved vertices; the centres this triangle covers no longer matter.
    setupSnappedTriangle(x, y, clip, t.setup);
    t.setup.box = coverage.box;
    preparePlanes(a, b, c, fill, t);
    return true;
}

namespace {

#if defined(__SSE2__)
// Vector loops over a row that give exactly the pixels of the one-at-a-time loops: lane i
// holds the value of pixel x + i, and each lane steps as many single additions of the step
// as there are lanes, for one addition of n x the step rounds differently. The additions
// cost no more than in the scalar loop; the rest (the division, the products, the clamps)
// is done for all lanes at once.

// The value at four pixels in a row: a, a + d, (a + d) + d, ((a + d) + d) + d.
__m128 fourPixels(float a, float d) {
    const float a1 = a + d;
    const float a2 = a1 + d;
    return _mm_setr_ps(a, a1, a2, a2 + d);
}

// Every lane four pixels on.
__m128 fourPixelsOn(__m128 v, __m128 d) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(v, d), d), d), d);
}

// SmoothTexelReader::at for four positions: the same product, clamp and truncation lane by
// lane (max and min give their second operand for NaN, as the comparisons there do).
void smoothColoursAt(const SmoothTexelReader& texels, __m128 s, __m128 t, uint32_t* out) {
    const __m128 steps = _mm_set1_ps(texels.steps);
    const __m128 zero = _mm_setzero_ps();
    s = _mm_min_ps(_mm_max_ps(_mm_mul_ps(s, steps), zero), _mm_set1_ps(texels.lastColumn));
    t = _mm_min_ps(_mm_max_ps(_mm_mul_ps(t, steps), zero), _mm_set1_ps(texels.lastRow));
    alignas(16) int32_t column[4];
    alignas(16) int32_t row[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(column), _mm_cvttps_epi32(s));
    _mm_store_si128(reinterpret_cast<__m128i*>(row), _mm_cvttps_epi32(t));
    for (int i = 0; i < 4; ++i) {
        out[i] = texels.colours[size_t(unsigned(row[i])) * texels.columns +
                                size_t(unsigned(column[i]))];
    }
}

// The smooth colours of pixels x, x + 1, ... four at a time while four remain, from the
// planes' values u, v, q at pixel x. Returns the first pixel left, with u, v, q its values.
template <bool bPerspective>
int shadeSmoothFours(const PreparedTriangle& t, const SmoothTexelReader& texels, int x, int xEnd,
                     float& u, float& v, float& q, uint32_t* color) {
    if (xEnd - x < 4) {
        return x;
    }
    const __m128 du = _mm_set1_ps(t.uq.dx);
    const __m128 dv = _mm_set1_ps(t.vq.dx);
    const __m128 dq = _mm_set1_ps(t.q.dx);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 u4 = fourPixels(u, t.uq.dx);
    __m128 v4 = fourPixels(v, t.vq.dx);
    __m128 q4 = fourPixels(q, t.q.dx);
    for (; x + 4 <= xEnd; x += 4) {
        if constexpr (bPerspective) {
            const __m128 w = _mm_div_ps(one, q4); // 1 / q, as exact as the scalar division
            smoothColoursAt(texels, _mm_mul_ps(u4, w), _mm_mul_ps(v4, w), color + x);
            q4 = fourPixelsOn(q4, dq);
        } else {
            smoothColoursAt(texels, u4, v4, color + x);
        }
        u4 = fourPixelsOn(u4, du);
        v4 = fourPixelsOn(v4, dv);
    }
    u = _mm_cvtss_f32(u4);
    v = _mm_cvtss_f32(v4);
    q = _mm_cvtss_f32(q4);
    return x;
}
#endif

#if defined(RM_AVX2_LOOPS)
// The same eight pixels at a time.
__attribute__((target("avx2"))) __m256 eightPixels(float a, float d) {
    float lanes[8];
    lanes[0] = a;
    for (int i = 1; i < 8; ++i) {
        lanes[i] = lanes[i - 1] + d;
    }
    return _mm256_loadu_ps(lanes);
}

__attribute__((target("avx2"))) __m256 eightPixelsOn(__m256 v, __m256 d) {
    for (int i = 0; i < 8; ++i) {
        v = _mm256_add_ps(v, d);
    }
    return v;
}

// smoothColoursAt for eight positions. With bGather the colours' indices fit 31 bits and
// are read by one gather; else lane by lane.
__attribute__((target("avx2"))) void smoothColoursAt8(const SmoothTexelReader& texels, __m256 s,
                                                      __m256 t, bool bGather, uint32_t* out) {
    const __m256 steps = _mm256_set1_ps(texels.steps);
    const __m256 zero = _mm256_setzero_ps();
    s = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(s, steps), zero),
                      _mm256_set1_ps(texels.lastColumn));
    t = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(t, steps), zero),
                      _mm256_set1_ps(texels.lastRow));
    const __m256i column = _mm256_cvttps_epi32(s);
    const __m256i row = _mm256_cvttps_epi32(t);
    if (bGather) {
        const __m256i index =
            _mm256_add_epi32(_mm256_mullo_epi32(row, _mm256_set1_epi32(int(texels.columns))),
                             column);
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(out),
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(texels.colours), index, 4));
        return;
    }
    alignas(32) int32_t columns[8];
    alignas(32) int32_t rows[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(columns), column);
    _mm256_store_si256(reinterpret_cast<__m256i*>(rows), row);
    for (int i = 0; i < 8; ++i) {
        out[i] = texels.colours[size_t(unsigned(rows[i])) * texels.columns +
                                size_t(unsigned(columns[i]))];
    }
}

template <bool bPerspective>
__attribute__((target("avx2"))) int
shadeSmoothEights(const PreparedTriangle& t, const SmoothTexelReader& texels, int x, int xEnd,
                  float& u, float& v, float& q, uint32_t* color) {
    if (xEnd - x < 8) {
        return x;
    }
    // Every index row x columns + column below (lastRow + 1) x columns fits an int.
    const bool bGather = (double(texels.lastRow) + 1) * double(texels.columns) <= 2147483647.0;
    const __m256 du = _mm256_set1_ps(t.uq.dx);
    const __m256 dv = _mm256_set1_ps(t.vq.dx);
    const __m256 dq = _mm256_set1_ps(t.q.dx);
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 u8 = eightPixels(u, t.uq.dx);
    __m256 v8 = eightPixels(v, t.vq.dx);
    __m256 q8 = eightPixels(q, t.q.dx);
    for (; x + 8 <= xEnd; x += 8) {
        if constexpr (bPerspective) {
            const __m256 w = _mm256_div_ps(one, q8);
            smoothColoursAt8(texels, _mm256_mul_ps(u8, w), _mm256_mul_ps(v8, w), bGather,
                             color + x);
            q8 = eightPixelsOn(q8, dq);
        } else {
            smoothColoursAt8(texels, u8, v8, bGather, color + x);
        }
        u8 = eightPixelsOn(u8, du);
        v8 = eightPixelsOn(v8, dv);
    }
    u = _mm256_cvtss_f32(u8);
    v = _mm256_cvtss_f32(v8);
    q = _mm256_cvtss_f32(q8);
    return x;
}
#endif

} // namespace

bool processorHasAvx2() {
#if defined(RM_AVX2_LOOPS)
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    return s_bAvx2;
#else
    return false;
#endif
}

void shadeSmoothSpan(const PreparedTriangle& t, int y, int xBegin, int xEnd, uint32_t* color,
                     bool bAvx2) {
    assert(!bAvx2 || processorHasAvx2());
    if (!t.textured) {
        std::fill(color + xBegin, color + xEnd, t.flat);
        return;
    }
    // The planes at the first pixel's centre, then a step to the right per pixel.
    const float fx = float(xBegin) + 0.5f - t.x0;
    const float fy = float(y) + 0.5f - t.y0;
    float u = t.uq.at + t.uq.dx * fx + t.uq.dy * fy;
    float v = t.vq.at + t.vq.dx * fx + t.vq.dy * fy;
    float q = t.q.at + t.q.dx * fx + t.q.dy * fy;
    if (!t.texture.colours) {
        const TexelReader texels(t.texture);
        for (int x = xBegin; x < xEnd; ++x) {
            const float w = t.affine ? 1.0f : 1.0f / q;
            color[x] = texels.at(u * w, v * w);
            u += t.uq.dx;
            v += t.vq.dx;
            q += t.q.dx;
        }
        return;
    }
    const SmoothTexelReader texels(t.texture);
    int x = xBegin;
#if defined(RM_AVX2_LOOPS)
    if (bAvx2) {
        x = t.affine ? shadeSmoothEights<false>(t, texels, x, xEnd, u, v, q, color)
                     : shadeSmoothEights<true>(t, texels, x, xEnd, u, v, q, color);
    }
#endif
#if defined(__SSE2__)
    x = t.affine ? shadeSmoothFours<false>(t, texels, x, xEnd, u, v, q, color)
                 : shadeSmoothFours<true>(t, texels, x, xEnd, u, v, q, color);
#endif
    if (t.affine) {
        for (; x < xEnd; ++x) {
            color[x] = texels.at(u, v);
            u += t.uq.dx;
            v += t.vq.dx;
        }
        return;
    }
    for (; x < xEnd; ++x) {
        const float w = 1.0f / q;
        color[x] = texels.at(u * w, v * w);
        u += t.uq.dx;
        v += t.vq.dx;
        q += t.q.dx;
    }
}

uint32_t shadeAt(const PreparedTriangle& t, float px, float py, bool bSmooth) {
    if (!t.textured) {
        return t.flat;
    }
    // The planes at the point, measured from the first vertex as the pixel loops do.
    const float fx = px - t.x0;
    const float fy = py - t.y0;
    float u = t.uq.at + t.uq.dx * fx + t.uq.dy * fy;
    float v = t.vq.at + t.vq.dx * fx + t.vq.dy * fy;
    if (!t.affine) {
        const float w = 1.0f / (t.q.at + t.q.dx * fx + t.q.dy * fy);
        u *= w;
        v *= w;
    }
    return bSmooth && t.texture.colours ? SmoothTexelReader(t.texture).at(u, v)
                                        : texelAt(t.texture, u, v);
}

namespace {

// The pixel loops, one per kind of fill so that none tests the kind per pixel. Every
// attribute starts at the span's first pixel centre and steps by its dx per pixel, whether
// the pixel is drawn or not: the same additions in the same order for every span, so a
// pixel's value depends on its span alone. A pixel is drawn when it is nearer than what is
// there; ties keep the earlier face.

struct SpanStart {
    float z;
    float q;
    float u;
    float v;
};

SpanStart spanStart(const PreparedTriangle& t, int y, int xBegin) {
    // The attributes at the centre of the span's first pixel.
    const float fx = float(xBegin) + 0.5f - t.x0;
    const float fy = float(y) + 0.5f - t.y0;
    return {t.depth.at + t.depth.dx * fx + t.depth.dy * fy, t.q.at + t.q.dx * fx + t.q.dy * fy,
            t.uq.at + t.uq.dx * fx + t.uq.dy * fy, t.vq.at + t.vq.dx * fx + t.vq.dy * fy};
}

void fillFlat(const PreparedTriangle& t, uint32_t* color, float* zbuf, int y, int xBegin,
              int xEnd) {
    const float dz = t.depth.dx;
    const uint32_t flat = t.flat;
    float z = spanStart(t, y, xBegin).z;
    for (int x = xBegin; x < xEnd; ++x) {
        if (z < zbuf[x]) {
            zbuf[x] = z;
            color[x] = flat;
        }
        z += dz;
    }
}

// Orthographic: u and v are linear on the screen themselves.
#if defined(__SSE2__)
// z, u and v side by side in lanes 0, 1 and 2 of one register (lane 3 stays 0): each packed
// operation below rounds every lane exactly as the single operation on that value would, so
// the pixels are those of the one-value-at-a-time loop after #else, with a third of the
// additions.
class AffineFill {
public:
    explicit AffineFill(const PreparedTriangle& t)
        : m_x0(t.x0), m_y0(t.y0), m_tex(t.texture),
          m_at(_mm_setr_ps(t.depth.at, t.uq.at, t.vq.at, 0)),
          m_dx(_mm_setr_ps(t.depth.dx, t.uq.dx, t.vq.dx, 0)),
          m_dy(_mm_setr_ps(t.depth.dy, t.uq.dy, t.vq.dy, 0)),
          m_high(_mm_setr_ps(0, m_tex.lastColumn, m_tex.lastRow, 0)) {}

    void span(uint32_t* color, float* zbuf, int y, int xBegin, int xEnd) const {
        // The attributes at the centre of the span's first pixel: at + dx * fx + dy * fy, as
        // spanStart computes them.
        const float fx = float(xBegin) + 0.5f - m_x0;
        const float fy = float(y) + 0.5f - m_y0;
        __m128 zuv = _mm_add_ps(_mm_add_ps(m_at, _mm_mul_ps(m_dx, _mm_set1_ps(fx))),
                                _mm_mul_ps(m_dy, _mm_set1_ps(fy)));
        const __m128 low = _mm_setzero_ps();
        for (int x = xBegin; x < xEnd; ++x) {
            const float z = _mm_cvtss_f32(zuv);
            if (z < zbuf[x]) {
                zbuf[x] = z;
                // TexelReader::at for both coordinates at once: the same clamp lane by lane
                // (max and min give their second operand for NaN), then truncation.
                const __m128i texel = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(zuv, low), m_high));
                const auto column = unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(texel, 1)));
                const auto row = unsigned(_mm_cvtsi128_si32(_mm_shuffle_epi32(texel, 2)));
                color[x] = m_tex.palette[m_tex.pixels[size_t(row) * m_tex.stride + column]];
            }
            zuv = _mm_add_ps(zuv, m_dx); // one pixel right
        }
    }

private:
    float m_x0;
    float m_y0;
    TexelReader m_tex;
    __m128 m_at; // the planes of z, u and v
    __m128 m_dx;
    __m128 m_dy;
    __m128 m_high; // the last texel column and row
};
#else
void fillAffine(const PreparedTriangle& t, uint32_t* color, float* zbuf, int y, int xBegin,
                int xEnd) {
    const TexelReader tex(t.texture);
    const float dz = t.depth.dx;
    const float du = t.uq.dx;
    const float dv = t.vq.dx;
    const SpanStart start = spanStart(t, y, xBegin);
    float z = start.z;
    float u = start.u;
    float v = start.v;
    for (int x = xBegin; x < xEnd; ++x) {
        if (z < zbuf[x]) {
            zbuf[x] = z;
            color[x] = tex.at(u, v);
        }
        z += dz;
        u += du;
        v += dv;
    }
}
#endif

// Perspective: u/z, v/z and 1/z are linear on the screen; u and v come back by a division.
void fillPerspective(const PreparedTriangle& t, uint32_t* color, float* zbuf, int y, int xBegin,
                     int xEnd) {
    const TexelReader tex(t.texture);
    const float dz = t.depth.dx;
    const float dq = t.q.dx;
    const float du = t.uq.dx;
    const float dv = t.vq.dx;
    const SpanStart start = spanStart(t, y, xBegin);
    float z = start.z;
    float qv = start.q;
    float u = start.u;
    float v = start.v;
    for (int x = xBegin; x < xEnd; ++x) {
        if (z < zbuf[x]) {
            zbuf[x] = z;
            float w = 1.0f / qv;
            color[x] = tex.at(u * w, v * w);
        }
        z += dz;
        qv += dq;
        u += du;
        v += dv;
    }
}

} // namespace

void fillTriangleRows(const RenderTarget& target, const PreparedTriangle& t, int yBegin, int yEnd) {
    assert(yBegin >= target.depthTop);
    // The kind of fill is chosen once for the triangle, not once per row.
    auto scan = [&](auto fill) {
        const size_t width = size_t(target.width);
        scanTriangleRows(t.setup, yBegin, yEnd, [&](int y, int xBegin, int xEnd) {
            fill(t, target.color + size_t(y) * width,
                 target.depth + size_t(y - target.depthTop) * width, y, xBegin, xEnd);
        });
    };
    // Lambdas rather than function pointers, so that each loop is inlined into its scan.
    if (!t.textured) {
        scan([](auto&&... args) { fillFlat(args...); });
    } else if (t.affine) {
#if defined(__SSE2__)
        const AffineFill fill(t);
        scan([&fill](const PreparedTriangle&, auto&&... args) { fill.span(args...); });
#else
        scan([](auto&&... args) { fillAffine(args...); });
#endif
    } else {
        scan([](auto&&... args) { fillPerspective(args...); });
    }
}

void drawTriangle(RenderTarget& target, const PixelRect& clip, const ScreenVertex& a,
                  const ScreenVertex& b, const ScreenVertex& c, const TriangleFill& fill) {
    PreparedTriangle t;
    if (prepareTriangle(a, b, c, clip, fill, t)) {
        fillTriangleRows(target, t, t.setup.box.y0, t.setup.box.y1);
    }
}

} // namespace rm
