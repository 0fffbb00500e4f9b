// The texture: the model drawn from the front, unlit, into 256 x 256 texels on the face's
// grid with the player's own rasterizer, four samples a texel. Opaque and alpha-masked
// triangles are depth-tested; alpha-blended ones (eyelashes, hair cards) are blended over
// them from back to front. Texels no triangle covers take their nearest covered colour, so
// that edges sampled a little outside the head show the head's colour, not black.
//
// What opens and closes: the face's triangles that show mostly in another shape (the slit
// between the lips, the lid bands) take their texels from the model drawn in that shape,
// squeezed into their rest place; the player stretches them back out as the shape comes.

#include "GridRaster.h"
#include "ImportSteps.h"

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

float SrgbToLinear(float c) {
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float LinearToSrgb(float c) {
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
}

float Luminance(const std::array<float, 3>& c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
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

} // namespace

ModelPicture DrawModelPicture(const SourceModel& model, const GridHead& head, size_t shape) {
    ModelPicture picture;
    Downsample(DrawModel(model, head, shape), &picture.colour, &picture.covered);
    return picture;
}

BakedTexture BakeTexture(ModelPictures& pictures, const FaceMesh& mesh,
                         const std::vector<std::vector<std::array<uint8_t, 3>>>& byteShapes,
                         size_t mouthShape) {
    const ModelPicture& rest = pictures[0];
    std::vector<std::array<float, 3>> colour = rest.colour;
    FillUncovered(&colour, rest.covered);
    const std::vector<std::array<float, 3>> restFilled = colour;

    // Triangles that show mostly in another shape take their texels from the model's
    // picture in that shape: each texel of the triangle at rest gets the colour at the
    // same barycentric place of the triangle in that shape.
    auto grid = [&](size_t shape, uint32_t v) {
        const auto& b = byteShapes[shape][v];
        return Vec3{float(b[0]), float(b[1]), float(b[2])};
    };
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        const size_t shape = mesh.bakeShape[t];
        if (shape == 0 || shape >= pictures.size() || shape >= byteShapes.size()) {
            continue;
        }
        const ModelPicture& there = pictures[shape];
        const auto& tri = mesh.triangles[t];
        const Vec3 r0 = grid(0, tri[0]), r1 = grid(0, tri[1]), r2 = grid(0, tri[2]);
        const Vec3 s0 = grid(shape, tri[0]), s1 = grid(shape, tri[1]), s2 = grid(shape, tri[2]);
        // Each texel averages the points of the shape that its square at rest stretches
        // over (4 x 4 of them), so that a few texels hold a whole opening's colours.
        const float area = (r1[0] - r0[0]) * (r2[1] - r0[1]) - (r2[0] - r0[0]) * (r1[1] - r0[1]);
        if (!(std::fabs(area) > 1e-6f)) {
            continue;
        }
        ScanGridTriangle(r0, r1, r2, kSide, 1, [&](int x, int y, float, float, float) {
            std::array<std::array<float, 3>, 16> samples{};
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    const float px = float(x) + (float(sx) + 0.5f) / 4;
                    const float py = float(y) + (float(sy) + 0.5f) / 4;
                    float w0 = ((r1[0] - px) * (r2[1] - py) - (r2[0] - px) * (r1[1] - py)) / area;
                    float w1 = ((r2[0] - px) * (r0[1] - py) - (r0[0] - px) * (r2[1] - py)) / area;
                    w0 = std::clamp(w0, 0.0f, 1.0f);
                    w1 = std::clamp(w1, 0.0f, 1.0f - w0);
                    const float w2 = 1 - w0 - w1;
                    const float qx = w0 * s0[0] + w1 * s1[0] + w2 * s2[0];
                    const float qy = w0 * s0[1] + w1 * s1[1] + w2 * s2[1];
                    const int ox = std::clamp(int(std::floor(qx)), 0, kSide - 1);
                    const int oy = std::clamp(int(std::floor(qy)), 0, kSide - 1);
                    const size_t oi = size_t(oy) * kSide + size_t(ox);
                    // Nothing of the model there: the inside of a mouth without one, else
                    // the rest's colour.
                    const std::array<float, 3>& c = there.covered[oi] ? there.colour[oi]
                                                    : shape == mouthShape
                                                        ? kMouthInside
                                                        : restFilled[size_t(y) * kSide + size_t(x)];
                    samples[size_t(sy * 4 + sx)] = c;
                }
            }
            // The sample of middle brightness rather than the mean: a texel that stands for
            // an opening's dark inside stays as dark as most of what it covers, not greyed by
            // a tooth's edge.
            std::nth_element(
                samples.begin(), samples.begin() + 8, samples.end(),
                [](const auto& a, const auto& b) { return Luminance(a) < Luminance(b); });
            colour[size_t(y) * kSide + size_t(x)] = samples[8];
        });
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

void DrawFaceTriangle(const std::vector<std::vector<std::array<uint8_t, 3>>>& shapes,
                      const std::array<uint32_t, 3>& t, size_t shape, const rm::PixelRect& clip,
                      std::vector<int>* pTexel, std::vector<float>* pDepth) {
    auto grid = [](const std::array<uint8_t, 3>& b) {
        return Vec3{float(b[0]), float(b[1]), float(b[2])};
    };
    const Vec3 a = grid(shapes[shape][t[0]]), b = grid(shapes[shape][t[1]]),
               c = grid(shapes[shape][t[2]]);
    const Vec3 ra = grid(shapes[0][t[0]]), rb = grid(shapes[0][t[1]]), rc = grid(shapes[0][t[2]]);
    ScanGridTriangle(
        a, b, c, kSide, 1,
        [&](int x, int y, float w0, float w1, float w2) {
            const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
            const size_t i = size_t(y) * kSide + size_t(x);
            if (z <= (*pDepth)[i]) {
                return;
            }
            (*pDepth)[i] = z;
            const int u = std::clamp(int(w0 * ra[0] + w1 * rb[0] + w2 * rc[0]), 0, kSide - 1);
            const int v = std::clamp(int(w0 * ra[1] + w1 * rb[1] + w2 * rc[1]), 0, kSide - 1);
            (*pTexel)[i] = v * kSide + u;
        },
        &clip);
}

void DrawFaceFront(const std::vector<std::vector<std::array<uint8_t, 3>>>& shapes,
                   const std::vector<std::array<uint32_t, 3>>& triangles, size_t shape,
                   std::vector<int>* pTexel, std::vector<float>* pDepth) {
    pTexel->assign(size_t(kSide) * kSide, -1);
    pDepth->assign(size_t(kSide) * kSide, -std::numeric_limits<float>::infinity());
    for (const auto& t : triangles) {
        DrawFaceTriangle(shapes, t, shape, rm::PixelRect{0, 0, kSide, kSide}, pTexel, pDepth);
    }
}

} // namespace faceimport
