// The texture: the model drawn from the front, unlit, into 256 x 256 texels on the face's
// grid with the player's own rasterizer, four samples a texel. Opaque and alpha-masked
// triangles are depth-tested; alpha-blended ones (eyelashes, hair cards) are blended over
// them from back to front. Texels no triangle covers take their nearest covered colour, so
// that edges sampled a little outside the head show the head's colour, not black.
//
// The mouth: where the open mouth shows a gap, the player stretches the texels along the
// lips' seam over it. Every triangle of the reduced face that opens wide with target 1 from
// (almost) nothing at rest gets the colour the model shows there with its mouth open (dark
// where the model has nothing inside its mouth), painted over the texels along its rest
// position.

#include "FaceImport.h"
#include "GridRaster.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace faceimport {

namespace {

constexpr int kSide = 256;
constexpr int kSuper = 2;                // samples per texel along each axis
constexpr int kSamples = kSide * kSuper; // 512
constexpr float kAmbient = 0.35f; // the light a plain colour gets where the front light misses
// The inside of a mouth where the model has nothing to show: a dark red-brown.
constexpr std::array<float, 3> kMouthInside = {0.02f, 0.005f, 0.005f};
// The most rest area (in texels) a triangle of the mouth's gap may have: the texels of a
// larger one show on the closed face, where the inside's colour would be a dark streak.
constexpr float kSeamArea = 8;

float SrgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float LinearToSrgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

struct Rgba {
    float r = 0, g = 0, b = 0, a = 0;
};

// Bilinear, repeating at the edges, in linear light.
Rgba SampleImage(const RgbaImage& image, float u, float v, const std::vector<float>& toLinear) {
    if (image.width <= 0 || image.height <= 0 || !std::isfinite(u) || !std::isfinite(v)) {
        return {1, 1, 1, 1};
    }
    const float x = u * float(image.width) - 0.5f;
    const float y = v * float(image.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float tx = x - fx, ty = y - fy;
    auto wrap = [](long i, int n) { return size_t(((i % n) + n) % n); };
    Rgba out;
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            const float w = (dx ? tx : 1 - tx) * (dy ? ty : 1 - ty);
            const size_t px = wrap(long(fx) + dx, image.width);
            const size_t py = wrap(long(fy) + dy, image.height);
            const uint8_t* p = &image.rgba[(py * size_t(image.width) + px) * 4];
            out.r += w * toLinear[p[0]];
            out.g += w * toLinear[p[1]];
            out.b += w * toLinear[p[2]];
            out.a += w * (p[3] / 255.0f);
        }
    }
    return out;
}

struct Picture {
    std::vector<Rgba> colour; // kSamples x kSamples, linear light
    std::vector<float> depth; // larger is nearer
};

// The head in one shape, drawn at kSuper samples per texel.
Picture DrawModel(const SourceModel& model, const GridHead& head, size_t shape) {
    std::vector<float> toLinear(256);
    for (int i = 0; i < 256; ++i) {
        toLinear[size_t(i)] = SrgbToLinear(i / 255.0f);
    }
    Picture pic;
    pic.colour.assign(size_t(kSamples) * kSamples, Rgba{});
    pic.depth.assign(size_t(kSamples) * kSamples, -std::numeric_limits<float>::infinity());
    const std::vector<Vec3>& pos = head.shapes[shape];
    // Vertex normals of this shape (area-weighted), for the light on plain colours.
    std::vector<Vec3> normals(pos.size(), Vec3{0, 0, 0});
    for (const auto& tri : head.triangles) {
        const Vec3 &a = pos[tri[0]], &b = pos[tri[1]], &c = pos[tri[2]];
        const Vec3 e1 = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const Vec3 e2 = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const Vec3 n = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
        for (uint32_t v : tri) {
            for (int k = 0; k < 3; ++k) {
                normals[v][size_t(k)] += n[size_t(k)];
            }
        }
    }
    auto shade = [&](size_t t, float w0, float w1, float w2) {
        const auto [m, mt] = head.source[t];
        const SourceMesh& mesh = model.meshes[size_t(m)];
        const int material = mesh.triangleMaterial[size_t(mt)];
        const SourceMaterial* mat = material >= 0 ? &model.materials[size_t(material)] : nullptr;
        const float w[3] = {w0, w1, w2};
        Rgba c{1, 1, 1, 1};
        if (mat) {
            c = {mat->baseColour[0], mat->baseColour[1], mat->baseColour[2], mat->baseColour[3]};
        }
        const auto& corners = head.corners[t];
        if (!mesh.cornerColour.empty()) {
            Rgba vc;
            for (int k = 0; k < 3; ++k) {
                const float* p = &mesh.cornerColour[(size_t(mt) * 3 + corners[size_t(k)]) * 4];
                vc.r += w[k] * p[0];
                vc.g += w[k] * p[1];
                vc.b += w[k] * p[2];
                vc.a += w[k] * p[3];
            }
            c = {c.r * vc.r, c.g * vc.g, c.b * vc.b, c.a * vc.a};
        }
        if (mat && mat->image >= 0 && size_t(mat->image) < model.images.size() &&
            !mesh.cornerUv.empty()) {
            float u = 0, v = 0;
            for (int k = 0; k < 3; ++k) {
                const float* p = &mesh.cornerUv[(size_t(mt) * 3 + corners[size_t(k)]) * 2];
                u += w[k] * p[0];
                v += w[k] * p[1];
            }
            u = u * mat->uvScale[0] + mat->uvOffset[0];
            v = v * mat->uvScale[1] + mat->uvOffset[1];
            const Rgba tex = SampleImage(model.images[size_t(mat->image)], u, v, toLinear);
            c = {c.r * tex.r, c.g * tex.g, c.b * tex.b, c.a * tex.a};
        } else if (mesh.cornerColour.empty()) {
            // A plain colour, as scanned heads come: unlit it would show one flat shape
            // with no face in it, so it gets a soft light from the front and a little above.
            Vec3 n = {0, 0, 0};
            const auto& tri = head.triangles[t];
            for (int k = 0; k < 3; ++k) {
                for (int i = 0; i < 3; ++i) {
                    n[size_t(i)] += w[k] * normals[tri[size_t(k)]][size_t(i)];
                }
            }
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Light direction (grid: y down, z towards the camera): 0.3 up, 0.95 forward.
            const float lambert =
                len > 0 ? std::max(0.0f, (-0.3f * n[1] + 0.954f * n[2]) / len) : 1.0f;
            const float light = kAmbient + (1 - kAmbient) * lambert;
            c = {c.r * light, c.g * light, c.b * light, c.a};
        }
        return std::make_pair(c, mat ? mat->alphaMode : AlphaMode::Opaque);
    };
    auto cutoff = [&](size_t t) {
        const auto [m, mt] = head.source[t];
        const int material = model.meshes[size_t(m)].triangleMaterial[size_t(mt)];
        return material >= 0 ? model.materials[size_t(material)].alphaCutoff : 0.5f;
    };
    auto isBlend = [&](size_t t) {
        const auto [m, mt] = head.source[t];
        const int material = model.meshes[size_t(m)].triangleMaterial[size_t(mt)];
        return material >= 0 && model.materials[size_t(material)].alphaMode == AlphaMode::Blend;
    };
    std::vector<size_t> blended;
    for (size_t t = 0; t < head.triangles.size(); ++t) {
        if (isBlend(t)) {
            blended.push_back(t);
            continue;
        }
        const auto& tri = head.triangles[t];
        const Vec3 &a = pos[tri[0]], &b = pos[tri[1]], &c = pos[tri[2]];
        ScanGridTriangle(a, b, c, kSamples, kSuper,
                         [&](int x, int y, float w0, float w1, float w2) {
                             const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
                             const size_t i = size_t(y) * kSamples + size_t(x);
                             if (z <= pic.depth[i]) {
                                 return;
                             }
                             const auto [colour, mode] = shade(t, w0, w1, w2);
                             if (mode == AlphaMode::Mask && colour.a < cutoff(t)) {
                                 return;
                             }
                             pic.depth[i] = z;
                             pic.colour[i] = {colour.r, colour.g, colour.b, 1};
                         });
    }
    // Blended triangles from the farthest to the nearest, over what is behind them.
    std::stable_sort(blended.begin(), blended.end(), [&](size_t p, size_t q) {
        auto mid = [&](size_t t) {
            const auto& tri = head.triangles[t];
            return pos[tri[0]][2] + pos[tri[1]][2] + pos[tri[2]][2];
        };
        return mid(p) < mid(q);
    });
    for (size_t t : blended) {
        const auto& tri = head.triangles[t];
        const Vec3 &a = pos[tri[0]], &b = pos[tri[1]], &c = pos[tri[2]];
        ScanGridTriangle(
            a, b, c, kSamples, kSuper, [&](int x, int y, float w0, float w1, float w2) {
                const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
                const size_t i = size_t(y) * kSamples + size_t(x);
                if (z <= pic.depth[i]) {
                    return;
                }
                const Rgba colour = shade(t, w0, w1, w2).first;
                const float al = std::clamp(colour.a, 0.0f, 1.0f);
                Rgba& dst = pic.colour[i];
                dst = {colour.r * al + dst.r * (1 - al), colour.g * al + dst.g * (1 - al),
                       colour.b * al + dst.b * (1 - al), std::max(dst.a, al)};
            });
    }
    return pic;
}

// Averages each texel's samples; returns linear colours and whether anything covered it.
void Downsample(const Picture& pic, std::vector<std::array<float, 3>>* pColour,
                std::vector<bool>* pCovered) {
    pColour->assign(size_t(kSide) * kSide, {0, 0, 0});
    pCovered->assign(size_t(kSide) * kSide, false);
    for (int r = 0; r < kSide; ++r) {
        for (int c = 0; c < kSide; ++c) {
            float sum[3] = {0, 0, 0};
            float weight = 0;
            for (int dy = 0; dy < kSuper; ++dy) {
                for (int dx = 0; dx < kSuper; ++dx) {
                    const Rgba& s =
                        pic.colour[size_t(r * kSuper + dy) * kSamples + size_t(c * kSuper + dx)];
                    if (s.a > 0) {
                        sum[0] += s.r * s.a;
                        sum[1] += s.g * s.a;
                        sum[2] += s.b * s.a;
                        weight += s.a;
                    }
                }
            }
            if (weight > 0) {
                (*pColour)[size_t(r) * kSide + size_t(c)] = {sum[0] / weight, sum[1] / weight,
                                                             sum[2] / weight};
                (*pCovered)[size_t(r) * kSide + size_t(c)] = true;
            }
        }
    }
}

// Each uncovered texel takes the colour of a nearest covered one (breadth first).
void FillUncovered(std::vector<std::array<float, 3>>* pColour, const std::vector<bool>& covered) {
    std::vector<int> from(covered.size(), -1);
    std::vector<size_t> queue;
    for (size_t i = 0; i < covered.size(); ++i) {
        if (covered[i]) {
            from[i] = int(i);
            queue.push_back(i);
        }
    }
    for (size_t q = 0; q < queue.size(); ++q) {
        const size_t i = queue[q];
        const int r = int(i) / kSide, c = int(i) % kSide;
        const int dr[4] = {-1, 1, 0, 0}, dc[4] = {0, 0, -1, 1};
        for (int k = 0; k < 4; ++k) {
            const int nr = r + dr[k], nc = c + dc[k];
            if (nr < 0 || nr >= kSide || nc < 0 || nc >= kSide) {
                continue;
            }
            const size_t n = size_t(nr) * kSide + size_t(nc);
            if (from[n] < 0) {
                from[n] = from[i];
                (*pColour)[n] = (*pColour)[size_t(from[i])];
                queue.push_back(n);
            }
        }
    }
}

float TriangleArea2D(const std::array<float, 2>& a, const std::array<float, 2>& b,
                     const std::array<float, 2>& c) {
    return 0.5f * std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
}

bool InsideTriangle(const std::array<float, 2>& p, const std::array<float, 2>& a,
                    const std::array<float, 2>& b, const std::array<float, 2>& c) {
    auto side = [](const std::array<float, 2>& o, const std::array<float, 2>& e,
                   const std::array<float, 2>& q) {
        return (e[0] - o[0]) * (q[1] - o[1]) - (e[1] - o[1]) * (q[0] - o[0]);
    };
    const float s0 = side(a, b, p), s1 = side(b, c, p), s2 = side(c, a, p);
    return (s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0);
}

float Luminance(const std::array<float, 3>& c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// Barycentric weights of the point of triangle a, b, c nearest to p; on an edge when p is
// outside or the triangle has no area (a closed seam).
std::array<float, 3> ClosestBarycentric(const std::array<float, 2>& p,
                                        const std::array<float, 2>& a,
                                        const std::array<float, 2>& b,
                                        const std::array<float, 2>& c) {
    const float area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
    if (std::fabs(area) > 1e-3f && InsideTriangle(p, a, b, c)) {
        const float w0 = ((b[0] - p[0]) * (c[1] - p[1]) - (c[0] - p[0]) * (b[1] - p[1])) / area;
        const float w1 = ((c[0] - p[0]) * (a[1] - p[1]) - (a[0] - p[0]) * (c[1] - p[1])) / area;
        return {w0, w1, 1 - w0 - w1};
    }
    std::array<float, 3> best = {1, 0, 0};
    float bestDistance = INFINITY;
    const std::array<float, 2>* corner[3] = {&a, &b, &c};
    for (int e = 0; e < 3; ++e) {
        const std::array<float, 2>& u = *corner[e];
        const std::array<float, 2>& v = *corner[(e + 1) % 3];
        const float dx = v[0] - u[0], dy = v[1] - u[1];
        const float len2 = dx * dx + dy * dy;
        const float t =
            len2 > 0 ? std::clamp(((p[0] - u[0]) * dx + (p[1] - u[1]) * dy) / len2, 0.0f, 1.0f) : 0;
        const float d = std::hypot(u[0] + t * dx - p[0], u[1] + t * dy - p[1]);
        if (d < bestDistance) {
            bestDistance = d;
            best = {0, 0, 0};
            best[size_t(e)] = 1 - t;
            best[size_t((e + 1) % 3)] = t;
        }
    }
    return best;
}

} // namespace

BakedTexture BakeTexture(const SourceModel& model, const GridHead& head, const ReducedHead& reduced,
                         const std::vector<std::vector<std::array<uint8_t, 3>>>& byteShapes) {
    std::vector<std::array<float, 3>> colour;
    std::vector<bool> covered;
    Downsample(DrawModel(model, head, 0), &colour, &covered);
    FillUncovered(&colour, covered);

    // The mouth's inside, from the model drawn with its mouth open.
    if (byteShapes.size() > 1 && head.shapes.size() > 1) {
        std::vector<std::array<float, 3>> open;
        std::vector<bool> openCovered;
        Downsample(DrawModel(model, head, 1), &open, &openCovered);
        auto at = [&](size_t shape, uint32_t v) {
            // A byte vertex on the texture: texel (c, r) spans x from c to c + 1, y from r to r
            // + 1.
            return std::array<float, 2>{float(byteShapes[shape][v][0]),
                                        float(byteShapes[shape][v][1])};
        };
        const std::vector<std::array<float, 3>> rest = colour;
        for (const auto& tri : reduced.triangles) {
            const auto r0 = at(0, tri[0]), r1 = at(0, tri[1]), r2 = at(0, tri[2]);
            const auto o0 = at(1, tri[0]), o1 = at(1, tri[1]), o2 = at(1, tri[2]);
            const float restArea = TriangleArea2D(r0, r1, r2);
            const float openArea = TriangleArea2D(o0, o1, o2);
            if (!(openArea > 2 * restArea + 4) || restArea > kSeamArea) {
                continue;
            }
            // Each texel along the triangle's rest position (its seam included) shows, with
            // the mouth open, the point of the open triangle at the same barycentric place:
            // it takes the model's colour there when that is darker than the skin, as the
            // inside of a mouth is. A sliver of cheek that stretches as the jaw drops keeps
            // its own colour.
            const int rx0 = std::max(0, int(std::floor(std::min({r0[0], r1[0], r2[0]}))) - 1);
            const int rx1 =
                std::min(kSide - 1, int(std::ceil(std::max({r0[0], r1[0], r2[0]}))) + 1);
            const int ry0 = std::max(0, int(std::floor(std::min({r0[1], r1[1], r2[1]}))) - 1);
            const int ry1 =
                std::min(kSide - 1, int(std::ceil(std::max({r0[1], r1[1], r2[1]}))) + 1);
            for (int y = ry0; y <= ry1; ++y) {
                for (int x = rx0; x <= rx1; ++x) {
                    const std::array<float, 2> p = {x + 0.5f, y + 0.5f};
                    const std::array<float, 3> b = ClosestBarycentric(p, r0, r1, r2);
                    const std::array<float, 2> near = {b[0] * r0[0] + b[1] * r1[0] + b[2] * r2[0],
                                                       b[0] * r0[1] + b[1] * r1[1] + b[2] * r2[1]};
                    if (std::hypot(near[0] - p[0], near[1] - p[1]) > 0.5f) {
                        continue;
                    }
                    const float qx = b[0] * o0[0] + b[1] * o1[0] + b[2] * o2[0];
                    const float qy = b[0] * o0[1] + b[1] * o1[1] + b[2] * o2[1];
                    const int ox = std::clamp(int(qx), 0, kSide - 1),
                              oy = std::clamp(int(qy), 0, kSide - 1);
                    const size_t oi = size_t(oy) * kSide + size_t(ox);
                    const std::array<float, 3>& inside = openCovered[oi] ? open[oi] : kMouthInside;
                    const size_t ri = size_t(y) * kSide + size_t(x);
                    if (Luminance(inside) < 0.6f * Luminance(rest[ri])) {
                        colour[ri] = inside;
                    }
                }
            }
        }
    }

    BakedTexture out;
    out.rgb.resize(size_t(kSide) * kSide * 3);
    for (size_t i = 0; i < colour.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            out.rgb[i * 3 + size_t(k)] =
                uint8_t(std::lround(LinearToSrgb(colour[i][size_t(k)]) * 255.0f));
        }
    }
    return out;
}

std::vector<std::array<uint8_t, 3>> DrawModelFront(const SourceModel& model, const GridHead& head,
                                                   size_t shape, std::vector<bool>* pCovered) {
    std::vector<std::array<float, 3>> colour;
    Downsample(DrawModel(model, head, shape), &colour, pCovered);
    std::vector<std::array<uint8_t, 3>> out(colour.size(), {0, 0, 0});
    for (size_t i = 0; i < colour.size(); ++i) {
        if ((*pCovered)[i]) {
            for (size_t k = 0; k < 3; ++k) {
                out[i][k] = uint8_t(std::lround(LinearToSrgb(colour[i][k]) * 255.0f));
            }
        }
    }
    return out;
}

void DrawFaceFront(const std::vector<std::vector<std::array<uint8_t, 3>>>& shapes,
                   const std::vector<std::array<uint32_t, 3>>& triangles, size_t shape,
                   std::vector<int>* pTexel, std::vector<float>* pDepth) {
    pTexel->assign(size_t(kSide) * kSide, -1);
    pDepth->assign(size_t(kSide) * kSide, -std::numeric_limits<float>::infinity());
    auto grid = [](const std::array<uint8_t, 3>& b) {
        return Vec3{float(b[0]), float(b[1]), float(b[2])};
    };
    for (const auto& t : triangles) {
        const Vec3 a = grid(shapes[shape][t[0]]), b = grid(shapes[shape][t[1]]),
                   c = grid(shapes[shape][t[2]]);
        const Vec3 ra = grid(shapes[0][t[0]]), rb = grid(shapes[0][t[1]]),
                   rc = grid(shapes[0][t[2]]);
        ScanGridTriangle(a, b, c, kSide, 1, [&](int x, int y, float w0, float w1, float w2) {
            const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
            const size_t i = size_t(y) * kSide + size_t(x);
            if (z <= (*pDepth)[i]) {
                return;
            }
            (*pDepth)[i] = z;
            const int u = std::clamp(int(w0 * ra[0] + w1 * rb[0] + w2 * rc[0]), 0, kSide - 1);
            const int v = std::clamp(int(w0 * ra[1] + w1 * rb[1] + w2 * rc[1]), 0, kSide - 1);
            (*pTexel)[i] = v * kSide + u;
        });
    }
}

std::vector<double> CompareWithModel(const SourceModel& model, const GridHead& head,
                                     const FaceContents& face) {
    using Rgb = std::array<double, 3>; // sRGB 0..255; black where nothing is drawn
    auto distance = [](const Rgb& p, const Rgb& q) {
        return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                         (p[2] - q[2]) * (p[2] - q[2]));
    };
    std::vector<std::array<uint32_t, 3>> triangles;
    for (const auto& f : face.faces) {
        triangles.push_back({f[0], f[1], f[2]});
    }
    std::vector<Rgb> modelRest, faceRest;
    std::vector<bool> covered(size_t(kSide) * kSide, false); // by either at rest
    std::vector<double> out;
    for (size_t shape = 0; shape < head.shapes.size() && shape < face.shapes.size(); ++shape) {
        std::vector<std::array<float, 3>> wanted;
        std::vector<bool> wantedCovered;
        Downsample(DrawModel(model, head, shape), &wanted, &wantedCovered);
        std::vector<Rgb> modelPic(wanted.size(), Rgb{0, 0, 0});
        for (size_t i = 0; i < wanted.size(); ++i) {
            if (wantedCovered[i]) {
                for (size_t k = 0; k < 3; ++k) {
                    modelPic[i][k] = std::round(LinearToSrgb(wanted[i][k]) * 255.0f);
                }
            }
        }
        // The face as the player draws it.
        std::vector<int> texel;
        std::vector<float> depth;
        DrawFaceFront(face.shapes, triangles, shape, &texel, &depth);
        std::vector<Rgb> facePic(texel.size(), Rgb{0, 0, 0});
        std::vector<bool> faceCovered(texel.size(), false);
        for (size_t i = 0; i < texel.size(); ++i) {
            if (texel[i] >= 0) {
                const auto& p = face.palette[face.texture[size_t(texel[i])]];
                facePic[i] = {double(p[0]), double(p[1]), double(p[2])};
                faceCovered[i] = true;
            }
        }
        // At rest, over everything either draws; in a target, over what changes from the
        // rest in either (the mouth's opening, the closing lids), so that a target that
        // does too little or too much shows in its figure.
        double sum = 0;
        size_t count = 0;
        for (size_t i = 0; i < facePic.size(); ++i) {
            const bool counted = shape == 0 ? (faceCovered[i] || wantedCovered[i])
                                            : (distance(modelPic[i], modelRest[i]) > 30 ||
                                               distance(facePic[i], faceRest[i]) > 30);
            if (counted) {
                sum += distance(facePic[i], modelPic[i]);
                ++count;
            }
        }
        out.push_back(count ? sum / double(count) : 0.0);
        if (const char* dump = std::getenv("MIMLET_IMPORT_COMPARE")) {
            // For looking at the comparison: PREFIX<shape>.ppm, the model left, the face right.
            if (FILE* f = std::fopen((dump + std::to_string(shape) + ".ppm").c_str(), "wb")) {
                std::fprintf(f, "P6 %d %d 255\n", 2 * kSide, kSide);
                for (size_t row = 0; row < size_t(kSide); ++row) {
                    for (const std::vector<Rgb>* pic : {&modelPic, &facePic}) {
                        for (size_t x = 0; x < size_t(kSide); ++x) {
                            for (double c : (*pic)[row * size_t(kSide) + x]) {
                                std::fputc(int(c), f);
                            }
                        }
                    }
                }
                std::fclose(f);
            }
        }
        if (shape == 0) {
            modelRest = modelPic;
            faceRest = facePic;
        }
    }
    return out;
}

} // namespace faceimport
