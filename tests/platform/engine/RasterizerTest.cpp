// Pixel coverage: every pixel of a surface made of triangles that share edges is covered
// exactly once, whatever the edges' directions and sub-pixel positions.

#include "engine/Rasterizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int kSize = 64;

struct Point {
    float x = 0;
    float y = 0;
};

// Hits per pixel of a list of triangles (screen coordinates, y down, clockwise).
std::vector<int> countHits(const std::vector<std::array<Point, 3>>& triangles) {
    std::vector<int> hits(kSize * kSize, 0);
    const rm::PixelRect clip{0, 0, kSize, kSize};
    for (const auto& t : triangles) {
        rm::ScreenVertex v[3];
        for (int i = 0; i < 3; ++i) {
            v[i].x = t[size_t(i)].x;
            v[i].y = t[size_t(i)].y;
        }
        rm::TriangleSetup setup;
        if (!rm::setupTriangle(v[0], v[1], v[2], clip, setup)) {
            continue;
        }
        rm::scanTriangle(setup, [&](int y, int x0, int x1) {
            for (int x = x0; x < x1; ++x) {
                ++hits[size_t(y * kSize + x)];
            }
        });
    }
    return hits;
}

// Distance of p inside a convex clockwise (y down) polygon: > 0 inside, < 0 outside.
float insideDistance(const std::vector<Point>& polygon, Point p) {
    float d = INFINITY;
    for (size_t i = 0; i < polygon.size(); ++i) {
        Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        float len = std::hypot(b.x - a.x, b.y - a.y);
        d = std::min(d, ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / len);
    }
    return d;
}

struct FanCase {
    const char* name;
    Point centre;
    std::vector<Point> outline; // convex, clockwise on the screen
};

// A fan of triangles around a centre covers its outline: pixel centres inside are hit once,
// those outside never; centres within a hair of the outline are not judged.
void expectCoveredOnce(const FanCase& c) {
    std::vector<std::array<Point, 3>> triangles;
    for (size_t i = 0; i < c.outline.size(); ++i) {
        triangles.push_back({c.centre, c.outline[i], c.outline[(i + 1) % c.outline.size()]});
    }
    std::vector<int> hits = countHits(triangles);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            float d = insideDistance(c.outline, {float(x) + 0.5f, float(y) + 0.5f});
            int h = hits[size_t(y * kSize + x)];
            EXPECT_LE(h, 1) << c.name << " pixel " << x << "," << y;
            if (d > 0.01f) {
                EXPECT_EQ(h, 1) << c.name << " pixel " << x << "," << y;
            } else if (d < -0.01f) {
                EXPECT_EQ(h, 0) << c.name << " pixel " << x << "," << y;
            }
        }
    }
}

std::vector<Point> regularPolygon(Point centre, float radius, int n, float phase) {
    std::vector<Point> p;
    for (int i = 0; i < n; ++i) {
        // Increasing angle turns clockwise on a y-down screen.
        float a = phase + 2 * float(M_PI) * float(i) / float(n);
        p.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
    }
    return p;
}

} // namespace

TEST(Rasterizer, SharedEdgesAreCoveredExactlyOnce) {
    const FanCase cases[] = {
        // Edges through pixel centres: horizontal, vertical and diagonal shared edges.
        {"centres on edges",
         {32.5f, 32.5f},
         {{8.5f, 8.5f}, {56.5f, 8.5f}, {56.5f, 56.5f}, {8.5f, 56.5f}}},
        {"integer corners", {32, 32}, {{8, 8}, {56, 8}, {56, 56}, {8, 56}}},
        {"sub-pixel fan", {31.3f, 33.7f}, regularPolygon({31.3f, 33.7f}, 27.1f, 17, 0.13f)},
        {"off-centre hub", {24.0f, 38.0f}, regularPolygon({30.0f, 31.0f}, 24.0f, 9, 0.5f)},
        {"slivers", {32.03f, 5.01f}, {{2.1f, 60.2f}, {2.6f, 4.3f}, {61.7f, 4.9f}, {62.2f, 60.8f}}},
        {"beyond the clip rectangle", {32, 32}, regularPolygon({32, 32}, 50.0f, 7, 0.2f)},
    };
    for (const FanCase& c : cases) {
        expectCoveredOnce(c);
    }
}

TEST(Rasterizer, TopLeftRuleOwnsTopAndLeftEdges) {
    // A 2x2-pixel square whose edges run exactly through pixel centres 0.5 and 2.5: the top
    // and left edges belong to it, the bottom and right ones to its neighbours.
    std::vector<int> hits = countHits({{{{0.5f, 0.5f}, {2.5f, 0.5f}, {2.5f, 2.5f}}},
                                       {{{0.5f, 0.5f}, {2.5f, 2.5f}, {0.5f, 2.5f}}}});
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(hits[size_t(y * kSize + x)], (x < 2 && y < 2) ? 1 : 0) << x << "," << y;
        }
    }
}

TEST(Rasterizer, BackFacesAndDegenerateTrianglesDrawNothing) {
    const std::vector<std::array<Point, 3>> triangles = {
        {{{10, 10}, {10, 40}, {40, 10}}}, // anticlockwise on the screen
        {{{10, 10}, {20, 20}, {30, 30}}}, // on one line
        {{{5, 5}, {5, 5}, {5, 5}}},       // one point
    };
    for (const auto& t : triangles) {
        std::vector<int> hits = countHits({t});
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 0), kSize * kSize);
    }
}

TEST(Rasterizer, TextureLookupClampsAndReadsTopRowAtVZero) {
    const uint8_t pixels[2 * 3] = {0, 1, 2, 3, 4, 5}; // 3 wide, 2 high, top row first
    uint32_t palette[256] = {10, 11, 12, 13, 14, 15};
    rm::TextureSampler t{pixels, 3, 2, 3, palette};
    struct Case {
        float u, v;
        uint32_t expected;
    } cases[] = {
        {0, 0, 10}, {0.99f, 0, 12}, {0, 0.99f, 13}, {0.5f, 0.75f, 14},         {-3, -3, 10},
        {7, 7, 15}, {1, 1, 15},     {NAN, NAN, 10}, {INFINITY, -INFINITY, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rm::sampleTexture(t, c.u, c.v), c.expected) << c.u << "," << c.v;
    }
}

TEST(Rasterizer, SpansAreExactlyThePixelsTheEdgeFunctionsCover) {
    // Triangles of every shape, some far larger than the clip rectangle (the row walk then
    // starts far from the vertices), scanned in pieces of rows: each pixel of each span must
    // have all three edge functions >= 0 at its centre, and no pixel outside the spans may.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> near(-8.0f, 72.0f);
    std::uniform_real_distribution<float> far(-20000.0f, 20000.0f);
    std::uniform_int_distribution<int> cut(0, kSize);
    const rm::PixelRect clip{0, 0, kSize, kSize};
    int drawn = 0;
    for (int n = 0; n < 600; ++n) {
        // Every other triangle on a grid of half pixels, where edges pass exactly through
        // pixel centres and the row walk's divisions come out even.
        auto pick = [&](int i) {
            float p = (n % 4 == 3 && i == n % 3) ? far(random) : near(random);
            return n % 2 == 0 ? std::round(p * 2) / 2 : p;
        };
        rm::ScreenVertex v[3];
        for (int i = 0; i < 3; ++i) {
            v[i].x = pick(i);
            v[i].y = n % 8 == 5 && i == 1 ? v[0].y : pick(i); // some with a level edge
        }
        rm::TriangleSetup s;
        if (!rm::setupTriangle(v[0], v[1], v[2], clip, s) &&
            !rm::setupTriangle(v[0], v[2], v[1], clip, s)) {
            continue;
        }
        ++drawn;
        std::vector<int> covered(kSize * kSize, 0);
        int split = cut(random);
        for (auto [y0, y1] : {std::pair{0, split}, std::pair{split, kSize}}) {
            rm::scanTriangleRows(s, y0, y1, [&](int y, int x0, int x1) {
                ASSERT_TRUE(y >= y0 && y < y1);
                for (int x = x0; x < x1; ++x) {
                    ++covered[size_t(y * kSize + x)];
                }
            });
        }
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                bool inside = x >= s.box.x0 && x < s.box.x1 && y >= s.box.y0 && y < s.box.y1;
                for (int i = 0; i < 3 && inside; ++i) {
                    inside =
                        s.edge[i] + s.stepX[i] * (x - s.box.x0) + s.stepY[i] * (y - s.box.y0) >= 0;
                }
                ASSERT_EQ(covered[size_t(y * kSize + x)], inside ? 1 : 0)
                    << "triangle " << n << " pixel " << x << "," << y;
            }
        }
    }
    EXPECT_GT(drawn, 300);
}

TEST(Rasterizer, SmoothSpansStepTheirTextureOnePixelAtATime) {
    // A smooth span's texture position steps by one addition per pixel from its first
    // pixel's centre: the vector loops (AVX2 where the processor has it, and SSE2) draw what
    // one pixel at a time does, whatever the span's length. Every colour of the table is
    // distinct and the rows are long, so a position rounded differently shows.
    constexpr int kTexels = 64;
    constexpr int kSteps = 8;
    const std::vector<uint8_t> pixels(kTexels * kTexels, 0);
    const std::array<uint32_t, 256> palette{};
    std::vector<uint32_t> colours(size_t(kTexels * kSteps) * size_t(kTexels * kSteps));
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i] = uint32_t(i);
    }
    const rm::TextureSampler texture{pixels.data(), kTexels, kTexels, kTexels,
                                     palette.data(), colours.data(), kSteps};
    const rm::TriangleFill fill{&texture};
    struct Case {
        const char* name;
        rm::ScreenVertex a, b, c; // x, y, depth, q, u x q, v x q
    };
    const Case cases[] = {
        {"orthographic", {0, 0, 1, 1, 0.1f, 0.2f}, {1000, 10, 1, 1, 0.9f, 0.3f},
         {20, 64, 1, 1, 0.3f, 0.8f}},
        {"orthographic, past the texture's edges", {0, 0, 1, 1, -0.3f, 1.2f},
         {1000, 0, 1, 1, 1.4f, -0.2f}, {0, 64, 1, 1, 0.5f, 0.5f}},
        {"orthographic, a texel over many pixels", {0, 0, 1, 1, 0.40f, 0.1f},
         {1000, 5, 1, 1, 0.43f, 0.1f}, {3, 64, 1, 1, 0.41f, 0.12f}},
        {"perspective", {0, 0, -1, 1, 0.1f, 0.1f}, {1000, 0, -0.2f, 0.2f, 0.18f, 0.02f},
         {0, 64, -1, 1, 0.2f, 0.9f}},
        {"perspective, past the texture's edges", {0, 0, -1, 1, -0.5f, 0.2f},
         {1000, 30, -0.1f, 0.1f, 0.15f, 0.12f}, {10, 64, -0.7f, 0.7f, 1.0f, 0.9f}},
    };
    const rm::PixelRect clip{0, 0, 1024, kTexels};
    std::vector<bool> loops = {false};
    if (rm::processorHasAvx2()) {
        loops.push_back(true);
    }
    for (const Case& c : cases) {
        rm::PreparedTriangle t;
        ASSERT_TRUE(rm::prepareTriangle(c.a, c.b, c.c, clip, fill, t)) << c.name;
        const rm::SmoothTexelReader texels(t.texture);
        for (int y = 0; y < kTexels; y += 7) {
            for (const auto& [xBegin, xEnd] : {std::pair{0, 1}, {5, 8}, {3, 7}, {1, 9}, {2, 11},
                                                 {0, 16}, {7, 24}, {9, 30}, {0, 1000}, {1, 998}}) {
                // One pixel at a time.
                const float fx = float(xBegin) + 0.5f - t.x0;
                const float fy = float(y) + 0.5f - t.y0;
                float u = t.uq.at + t.uq.dx * fx + t.uq.dy * fy;
                float v = t.vq.at + t.vq.dx * fx + t.vq.dy * fy;
                float q = t.q.at + t.q.dx * fx + t.q.dy * fy;
                std::vector<uint32_t> expected(1024, 0xDEADBEEF);
                for (int x = xBegin; x < xEnd; ++x) {
                    const float w = t.affine ? 1.0f : 1.0f / q;
                    expected[size_t(x)] = texels.at(u * w, v * w);
                    u += t.uq.dx;
                    v += t.vq.dx;
                    q += t.q.dx;
                }
                for (const bool bAvx2 : loops) {
                    std::vector<uint32_t> row(1024, 0xDEADBEEF);
                    rm::shadeSmoothSpan(t, y, xBegin, xEnd, row.data(), bAvx2);
                    const auto differs = std::mismatch(row.begin(), row.end(), expected.begin());
                    EXPECT_EQ(differs.first, row.end())
                        << c.name << (bAvx2 ? ", AVX2" : ", SSE2") << ": row " << y << " span "
                        << xBegin << ".." << xEnd << " differs at pixel "
                        << differs.first - row.begin();
                }
            }
        }
    }
}
