// How near the face comes to the model: both drawn from the front in every shape, and the
// face turned as the player sways it. The figures are the import's own measure of itself;
// the picture lets a user see what they got.

#include "GridRaster.h"
#include "ImportSteps.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace faceimport {

namespace {

using Rgb = std::array<double, 3>; // sRGB 0..255; black where nothing is drawn

double Distance(const Rgb& p, const Rgb& q) {
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                     (p[2] - q[2]) * (p[2] - q[2]));
}

double Luma(const Rgb& c) {
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

struct Picture {
    std::vector<Rgb> rgb;
    std::vector<bool> covered;
};

Picture ModelAt(ModelPictures& pictures, size_t shape) {
    const ModelPicture& m = pictures[shape];
    Picture p;
    p.rgb.assign(m.colour.size(), Rgb{0, 0, 0});
    p.covered = m.covered;
    for (size_t i = 0; i < m.colour.size(); ++i) {
        if (m.covered[i]) {
            p.rgb[i] = {SrgbByte(m.colour[i][0]), SrgbByte(m.colour[i][1]),
                        SrgbByte(m.colour[i][2])};
        }
    }
    return p;
}

Picture FaceAt(const FaceContents& face, const std::vector<std::array<uint32_t, 3>>& triangles,
               size_t shape) {
    std::vector<int> texel;
    std::vector<float> depth;
    DrawFaceFront(face.shapes, triangles, shape, &texel, &depth);
    Picture p;
    p.rgb.assign(texel.size(), Rgb{0, 0, 0});
    p.covered.assign(texel.size(), false);
    for (size_t i = 0; i < texel.size(); ++i) {
        if (texel[i] >= 0) {
            const auto& c = face.palette[face.texture[size_t(texel[i])]];
            p.rgb[i] = {double(c[0]), double(c[1]), double(c[2])};
            p.covered[i] = true;
        }
    }
    return p;
}

// The face in one shape turned as the player turns it (about y, then about x, round the
// grid's centre at depth 0), drawn on a canvas larger than the grid: per pixel its texel or
// -1.
constexpr int kCanvas = 384, kCanvasOffset = 64;
std::vector<int> TurnedFace(const FaceContents& face,
                            const std::vector<std::array<uint32_t, 3>>& triangles, size_t shape,
                            double turnY, double turnX) {
    std::vector<int> texel(size_t(kCanvas) * kCanvas, -1);
    std::vector<float> depth(texel.size(), -std::numeric_limits<float>::infinity());
    auto turned = [&](const std::array<uint8_t, 3>& b) {
        // Model space: x right, y up, z away from the camera.
        const double x = b[0] - 128.0, y = 128.0 - b[1], z = -double(b[2]);
        const double x1 = x * std::cos(turnY) + z * std::sin(turnY);
        const double z1 = -x * std::sin(turnY) + z * std::cos(turnY);
        const double y2 = y * std::cos(turnX) - z1 * std::sin(turnX);
        const double z2 = y * std::sin(turnX) + z1 * std::cos(turnX);
        return Vec3{float(x1 + 128 + kCanvasOffset), float(128 - y2 + kCanvasOffset), float(-z2)};
    };
    for (const auto& t : triangles) {
        const Vec3 a = turned(face.shapes[shape][t[0]]), b = turned(face.shapes[shape][t[1]]),
                   c = turned(face.shapes[shape][t[2]]);
        const auto &ra = face.shapes[0][t[0]], &rb = face.shapes[0][t[1]],
                   &rc = face.shapes[0][t[2]];
        ScanGridTriangle(a, b, c, kCanvas, 1, [&](int x, int y, float w0, float w1, float w2) {
            const float z = w0 * a[2] + w1 * b[2] + w2 * c[2];
            const size_t i = size_t(y) * kCanvas + size_t(x);
            if (z <= depth[i]) {
                return;
            }
            depth[i] = z;
            const int u = std::clamp(int(w0 * ra[0] + w1 * rb[0] + w2 * rc[0]), 0, 255);
            const int v = std::clamp(int(w0 * ra[1] + w1 * rb[1] + w2 * rc[1]), 0, 255);
            texel[i] = v * 256 + u;
        });
    }
    return texel;
}

// Background pixels that cannot reach the canvas's border without crossing the face. The
// search runs round the face's bounding box only: everything outside it reaches the border.
std::vector<uint8_t> EnclosedBackground(const std::vector<int>& texel) {
    int x0 = kCanvas, y0 = kCanvas, x1 = -1, y1 = -1;
    for (int y = 0; y < kCanvas; ++y) {
        for (int x = 0; x < kCanvas; ++x) {
            if (texel[size_t(y) * kCanvas + size_t(x)] >= 0) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    std::vector<uint8_t> enclosed(texel.size(), 0);
    if (x1 < 0) {
        return enclosed;
    }
    // One pixel round the box, clamped to the canvas: its background is outside.
    x0 = std::max(0, x0 - 1);
    y0 = std::max(0, y0 - 1);
    x1 = std::min(kCanvas - 1, x1 + 1);
    y1 = std::min(kCanvas - 1, y1 + 1);
    std::vector<uint8_t> outside(texel.size(), 0);
    std::vector<size_t> stack;
    auto seed = [&](int x, int y) {
        const size_t i = size_t(y) * kCanvas + size_t(x);
        if (texel[i] < 0 && !outside[i]) {
            outside[i] = 1;
            stack.push_back(i);
        }
    };
    for (int x = x0; x <= x1; ++x) {
        seed(x, y0);
        seed(x, y1);
    }
    for (int y = y0; y <= y1; ++y) {
        seed(x0, y);
        seed(x1, y);
    }
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const int x = int(i % kCanvas), y = int(i / kCanvas);
        const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
            const int nx = x + dx[k], ny = y + dy[k];
            if (nx < x0 || ny < y0 || nx > x1 || ny > y1) {
                continue;
            }
            const size_t n = size_t(ny) * kCanvas + size_t(nx);
            if (texel[n] < 0 && !outside[n]) {
                outside[n] = 1;
                stack.push_back(n);
            }
        }
    }
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const size_t i = size_t(y) * kCanvas + size_t(x);
            enclosed[i] = texel[i] < 0 && !outside[i];
        }
    }
    return enclosed;
}

} // namespace

double SrgbByte(float linear) {
    const float c = std::clamp(linear, 0.0f, 1.0f);
    return std::round(255.0 *
                      (c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f));
}

bool WriteRgbPng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (png && info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < height; ++y) {
            png_write_row(png, &rgb[size_t(y) * size_t(width) * 3]);
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

namespace {

// The turns the sway reaches: its extremes and the way between them.
constexpr double kTurns[] = {-0.5, -0.25, 0, 0.25, 0.49};

struct SwayPose {
    std::vector<int> texel;     // per pixel of the canvas: the texel drawn, or -1
    std::vector<uint8_t> holes; // background the face encloses
};

// The face turned through the sway in the shapes the player shows (the rest, the mouth's
// and the blink's): the largest share of background it encloses, in percent of what it
// draws; *pExtremes, when given, gets the rest at the four extremes.
double SwayHoles(const FaceContents& face, const std::vector<std::array<uint32_t, 3>>& triangles,
                 std::vector<SwayPose>* pExtremes) {
    double largest = 0;
    for (size_t s = 0; s < face.shapes.size() && s <= size_t(kTargetEyesClosed); ++s) {
        for (double ty : kTurns) {
            for (double tx : kTurns) {
                SwayPose pose{TurnedFace(face, triangles, s, ty, tx), {}};
                pose.holes = EnclosedBackground(pose.texel);
                const size_t drawn = size_t(std::count_if(pose.texel.begin(), pose.texel.end(),
                                                          [](int t) { return t >= 0; }));
                const size_t holes = size_t(std::count(pose.holes.begin(), pose.holes.end(), 1));
                if (drawn > 0) {
                    largest = std::max(largest, 100.0 * double(holes) / double(drawn));
                }
                if (pExtremes && s == 0 && std::fabs(ty) > 0.4 && std::fabs(tx) > 0.4) {
                    pExtremes->push_back(std::move(pose));
                }
            }
        }
    }
    return largest;
}

std::vector<std::array<uint32_t, 3>> Triangles(const FaceContents& face) {
    std::vector<std::array<uint32_t, 3>> triangles;
    for (const auto& f : face.faces) {
        triangles.push_back({f[0], f[1], f[2]});
    }
    return triangles;
}

} // namespace

double SwayHolePercent(const FaceContents& face) {
    return SwayHoles(face, Triangles(face), nullptr);
}

namespace {

double MeanDistance(const Picture& a, const Picture& b) {
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        if (a.covered[i] || b.covered[i]) {
            sum += Distance(a.rgb[i], b.rgb[i]);
            ++count;
        }
    }
    return count ? sum / double(count) : 0;
}

} // namespace

double DistanceFromModel(ModelPictures& pictures, const FaceContents& face) {
    const auto triangles = Triangles(face);
    const size_t shapes = std::min(pictures.size(), face.shapes.size());
    if (shapes == 0) {
        return 0;
    }
    const double rest = MeanDistance(FaceAt(face, triangles, 0), ModelAt(pictures, 0));
    double targets = 0;
    for (size_t s = 1; s < shapes; ++s) {
        targets += MeanDistance(FaceAt(face, triangles, s), ModelAt(pictures, s));
    }
    return rest + targets;
}

FaceLikeness CompareWithModel(ModelPictures& pictures, const FaceContents& face, size_t mouthShape,
                              double holePercent, const std::string& comparePath) {
    FaceLikeness out;
    const auto triangles = Triangles(face);
    const size_t shapes = std::min(pictures.size(), face.shapes.size());
    std::vector<Picture> models, faces;
    for (size_t s = 0; s < shapes; ++s) {
        models.push_back(ModelAt(pictures, s));
        faces.push_back(FaceAt(face, triangles, s));
    }
    if (shapes == 0) {
        return out;
    }
    const size_t n = models[0].rgb.size();
    double sum = 0;
    size_t count = 0;
    size_t faceArea = 0;
    for (size_t i = 0; i < n; ++i) {
        if (faces[0].covered[i] || models[0].covered[i]) {
            sum += Distance(faces[0].rgb[i], models[0].rgb[i]);
            ++count;
        }
        faceArea += faces[0].covered[i];
    }
    out.rest = count ? sum / double(count) : 0;
    // The player's view: 294 x 230 pixels, its smaller side one unit of the model, a grid
    // step 0.0036303 units.
    const double pixelsPerStep = 230 * 0.0036303;
    out.coverage = double(faceArea) * pixelsPerStep * pixelsPerStep / (294.0 * 230.0);

    for (size_t s = 1; s < shapes; ++s) {
        double change = 0, miss = 0;
        for (size_t i = 0; i < n; ++i) {
            const Rgb& m0 = models[0].rgb[i];
            const Rgb& ms = models[s].rgb[i];
            const Rgb& f0 = faces[0].rgb[i];
            const Rgb& fs = faces[s].rgb[i];
            change += Distance(ms, m0);
            const Rgb d = {(fs[0] - f0[0]) - (ms[0] - m0[0]), (fs[1] - f0[1]) - (ms[1] - m0[1]),
                           (fs[2] - f0[2]) - (ms[2] - m0[2])};
            miss += Distance(d, Rgb{0, 0, 0});
        }
        out.achieved.push_back(change > 0 ? 1 - miss / change : 0);
    }

    // The open mouth's dark inside: darker than half the face's skin, taken as the
    // brightness three quarters of the head's pixels at rest stay below (hair and beards
    // are darker, highlights rarer).
    if (mouthShape > 0 && mouthShape < shapes) {
        const Picture& m0 = models[0];
        const Picture& m1 = models[mouthShape];
        std::vector<double> skin;
        for (size_t i = 0; i < n; ++i) {
            if (m0.covered[i]) {
                skin.push_back(Luma(m0.rgb[i]));
            }
        }
        if (!skin.empty()) {
            const size_t q = skin.size() * 3 / 4;
            std::nth_element(skin.begin(), skin.begin() + long(q), skin.end());
            const double dark = 0.5 * skin[q];
            size_t inside = 0, shown = 0;
            for (size_t i = 0; i < n; ++i) {
                if (Distance(m1.rgb[i], m0.rgb[i]) > 30 && Luma(m1.rgb[i]) < dark &&
                    Luma(m0.rgb[i]) >= dark) {
                    ++inside;
                    shown += faces[mouthShape].covered[i] && Luma(faces[mouthShape].rgb[i]) < dark;
                }
            }
            if (inside > 0) {
                out.darkMouth = double(shown) / double(inside);
            }
        }
    }

    // Holes while swaying, as measured when the mesh was chosen. The picture shows the rest
    // at the four extremes, with any hole red.
    out.holePercent = holePercent;
    std::vector<SwayPose> extremes;
    if (!comparePath.empty()) {
        SwayHoles(face, triangles, &extremes);
    }

    if (!comparePath.empty()) {
        // Each shape a row, the model left and the face right; then the sway's extremes, two
        // by two, over green.
        const int width = 2 * kCanvas, height = 256 * int(shapes) + 2 * kCanvas;
        std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3, 0);
        auto put = [&](int x, int y, const std::array<uint8_t, 3>& c) {
            std::copy(c.begin(), c.end(), &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]);
        };
        for (size_t s = 0; s < shapes; ++s) {
            for (int y = 0; y < 256; ++y) {
                for (int x = 0; x < 256; ++x) {
                    const size_t i = size_t(y) * 256 + size_t(x);
                    for (int side = 0; side < 2; ++side) {
                        const Rgb& c = side == 0 ? models[s].rgb[i] : faces[s].rgb[i];
                        put(256 * side + x, 256 * int(s) + y,
                            {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
                    }
                }
            }
        }
        for (size_t e = 0; e < extremes.size() && e < 4; ++e) {
            const int ox = kCanvas * int(e % 2), oy = 256 * int(shapes) + kCanvas * int(e / 2);
            for (int y = 0; y < kCanvas; ++y) {
                for (int x = 0; x < kCanvas; ++x) {
                    const size_t i = size_t(y) * kCanvas + size_t(x);
                    const int t = extremes[e].texel[i];
                    put(ox + x, oy + y,
                        t >= 0                 ? face.palette[face.texture[size_t(t)]]
                        : extremes[e].holes[i] ? std::array<uint8_t, 3>{255, 0, 0}
                                               : std::array<uint8_t, 3>{0, 255, 0});
                }
            }
        }
        out.compareWritten = WriteRgbPng(comparePath, width, height, rgb);
    }
    return out;
}

namespace {

struct P3 {
    double x, y, z;
};
P3 Sub(const P3& a, const P3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
double Dot(const P3& a, const P3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Distance from p to the triangle a, b, c (Ericson, Real-Time Collision Detection 5.1.5).
double PointTriangleDistance(const P3& p, const P3& a, const P3& b, const P3& c) {
    const P3 ab = Sub(b, a), ac = Sub(c, a), ap = Sub(p, a);
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    auto dist = [&p](const P3& q) {
        const P3 d = Sub(p, q);
        return std::sqrt(Dot(d, d));
    };
    if (d1 <= 0 && d2 <= 0) {
        return dist(a);
    }
    const P3 bp = Sub(p, b);
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        return dist(b);
    }
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        const double v = d1 / (d1 - d3);
        return dist({a.x + v * ab.x, a.y + v * ab.y, a.z + v * ab.z});
    }
    const P3 cp = Sub(p, c);
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        return dist(c);
    }
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        const double w = d2 / (d2 - d6);
        return dist({a.x + w * ac.x, a.y + w * ac.y, a.z + w * ac.z});
    }
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        return dist({b.x + w * (c.x - b.x), b.y + w * (c.y - b.y), b.z + w * (c.z - b.z)});
    }
    const double denom = 1.0 / (va + vb + vc);
    const double v = vb * denom, w = vc * denom;
    return dist({a.x + ab.x * v + ac.x * w, a.y + ab.y * v + ac.y * w, a.z + ab.z * v + ac.z * w});
}

} // namespace

void MeasureGeometricError(const GridHead& head, const FaceContents& face, ImportReport* pReport) {
    // Each vertex of the head the camera sees, to the face's rest surface, as a share of the
    // head's height.
    double maxError = 0, sumError = 0;
    std::vector<std::array<P3, 3>> tris;
    for (const auto& f : face.faces) {
        std::array<P3, 3> t;
        for (int k = 0; k < 3; ++k) {
            const auto& b = face.shapes[0][f[size_t(k)]];
            t[size_t(k)] = {double(b[0]), double(b[1]), double(b[2])};
        }
        tris.push_back(t);
    }
    std::vector<bool> seen(head.shapes[0].size(), false);
    for (size_t t = 0; t < head.triangles.size(); ++t) {
        for (uint32_t v : head.triangles[t]) {
            seen[v] = seen[v] || head.visible[t];
        }
    }
    for (size_t v = 0; v < head.shapes[0].size(); ++v) {
        if (!seen[v]) {
            continue;
        }
        const Vec3& p = head.shapes[0][v];
        const P3 q = {p[0], p[1], p[2]};
        double best = INFINITY;
        for (const auto& t : tris) {
            best = std::min(best, PointTriangleDistance(q, t[0], t[1], t[2]));
        }
        if (std::isfinite(best)) {
            maxError = std::max(maxError, best);
            sumError += best;
        }
    }
    const double height = std::max(1.0f, head.heightSteps);
    pReport->maxErrorPercent = 100.0 * maxError / height;
    pReport->meanErrorPercent =
        head.shapes[0].empty() ? 0 : 100.0 * sumError / double(head.shapes[0].size()) / height;
}

} // namespace faceimport
